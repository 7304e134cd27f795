// Saves made to fail at each of their write-side file operations in turn
// (the preloaded library of faultfs/), once and as a disk that stays full,
// over an earlier save: afterwards the folder holds exactly the earlier files
// or exactly the new ones, the exit code says which, a failure has a message,
// and no temporary file is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fbx/FbxExportDriver.h"
#include "fixtures/g1a_demo.h"
#include "fixtures/g1m_builder.h"
#include "fixtures/run_program.h"
#include "temp_dir.h"

namespace {

using Snapshot = std::map<std::string, std::string>;

// Lays a snapshot out in an empty folder.
void Restore(const std::string &dir, const Snapshot &snap)
{
    for (const auto &[rel, content] : snap)
    {
        const std::string path = dir + "/" + rel;
        if (content == "<dir>")
            std::filesystem::create_directories(path);
        else if (content.rfind("-> ", 0) == 0)
            std::filesystem::create_symlink(content.substr(3), path);
        else
        {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path, std::ios::binary) << content;
        }
    }
}

struct FaultRun
{
    ProgramResult result;
    long calls = 0;      // write-side calls counted
    long failed_at = 0;  // the call that failed (0: none)
};

// A save under test: the program, its arguments and typed input in the
// folder `dir`, the exit code of a save that succeeded, and whether the
// program arms the fault library itself (after preparing its files).
struct Save
{
    std::string name;
    std::function<void(const TempDir &dir)> setup; // the inputs and the earlier save
    std::string program;
    std::function<std::vector<std::string>(const std::string &dir)> args;
    std::string input;
    int saved_code;
    bool arms_itself = false;
};

FaultRun Run(const Save &save, const std::string &dir, long at, const char *mode)
{
    TempDir logs;
    const std::string log = logs / "log";
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + COBALT_FAULT_PRELOAD,
                                    "COBALT_FAULT_AT=" + std::to_string(at), std::string("COBALT_FAULT_MODE=") + mode,
                                    "COBALT_FAULT_LOG=" + log};
    if (save.arms_itself)
        env.push_back("COBALT_FAULT_WAIT=1");
    FaultRun run;
    run.result = RunProgram(save.program, save.args(dir), save.input, dir, false, env);
    std::ifstream in(log);
    std::string word;
    while (in >> word)
    {
        if (word == "calls")
            in >> run.calls;
        else if (word == "failed")
            in >> run.failed_at >> word;
    }
    return run;
}

// A run that left some files new: the message must name each file that
// differs from the earlier state, and each "kept as" copy must hold the
// earlier content of its file.
void ExpectLeftFilesNamed(const std::string &dir, const Snapshot &earlier, const Snapshot &now, const std::string &err)
{
    EXPECT_NE(err.find("could not be undone completely"), std::string::npos) << err;
    for (const auto &[rel, content] : now)
    {
        auto it = earlier.find(rel);
        if (content != "<dir>" && (it == earlier.end() || it->second != content))
        {
            EXPECT_NE(err.find(rel), std::string::npos) << rel << " is not named:\n" << err;
        }
    }
    const std::string kept = "\" is new; the old file is kept as \"";
    for (size_t at = err.find(kept); at != std::string::npos; at = err.find(kept, at + 1))
    {
        const size_t start = err.rfind('"', at - 1) + 1;
        const std::string file = err.substr(start, at - start);
        const size_t copy_start = at + kept.size();
        const std::string copy = err.substr(copy_start, err.find('"', copy_start) - copy_start);
        const std::string rel = std::filesystem::relative(file, dir).string();
        ASSERT_EQ(earlier.count(rel), 1u) << rel;
        EXPECT_EQ(TempDir::Slurp(copy), earlier.at(rel)) << copy;
    }
}

// Fails every write-side call of the save in turn, in both modes (and,
// with stuck, as a disk that refuses even renames from then on); returns
// the number of faulted runs.
int Sweep(const Save &save, bool stuck = false)
{
    TempDir base;
    save.setup(base);
    const Snapshot earlier = TempDir::Snapshot(base.path());

    TempDir clean;
    Restore(clean.path(), earlier);
    const FaultRun plain = Run(save, clean.path(), 0, "once");
    EXPECT_EQ(plain.result.exit_code, save.saved_code) << plain.result.err;
    const Snapshot saved = TempDir::Snapshot(clean.path());
    EXPECT_NE(saved, earlier) << "the save changes nothing";
    EXPECT_GT(plain.calls, 0) << "the fault library counted nothing";

    int runs = 0;
    std::vector<const char *> modes = {"once", "full"};
    if (stuck)
        modes.push_back("stuck");
    for (const char *mode : modes)
        for (long at = 1; at <= plain.calls; at++)
        {
            SCOPED_TRACE(std::string(mode) + " fault at call " + std::to_string(at));
            TempDir dir;
            Restore(dir.path(), earlier);
            const FaultRun run = Run(save, dir.path(), at, mode);
            runs++;
            EXPECT_EQ(run.failed_at, at);
            const Snapshot now = TempDir::Snapshot(dir.path());
            if (run.result.exit_code == save.saved_code)
            {
                EXPECT_EQ(now, saved);
            }
            else if (std::string(mode) == "stuck" && now != earlier)
                ExpectLeftFilesNamed(dir.path(), earlier, now, run.result.err);
            else
            {
                EXPECT_EQ(now, earlier) << run.result.err;
                EXPECT_FALSE(run.result.err.empty());
            }
            if (::testing::Test::HasFailure())
                return runs;
        }
    return runs;
}

std::string Text(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string SaveModel()
{
    return std::string(COBALT_BINARY_DIR) + "/tests/save_model";
}

// The driver's earlier save (variant 0) is made without faults; the faulted
// one saves variant 1 over it.
Save DriverSave(const std::string &mode)
{
    Save s;
    s.name = mode;
    s.program = SaveModel();
    s.setup = [mode](const TempDir &dir) {
        ProgramResult r = RunProgram(SaveModel(), {mode, dir.path(), "0"}, "", dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
    };
    s.args = [mode](const std::string &dir) { return std::vector<std::string>{mode, dir, "1"}; };
    s.saved_code = 0;
    s.arms_itself = true;
    return s;
}

TEST(SaveFaults, XmlDocumentWithItsBufferFolder)
{
    std::printf("[ faults   ] SmartSave to .xml: %d faulted runs\n", Sweep(DriverSave("xml"), true));
}

TEST(SaveFaults, DecompileWithABufferFolder)
{
    std::printf("[ faults   ] Decompile with bin_dir: %d faulted runs\n", Sweep(DriverSave("bins")));
}

TEST(SaveFaults, SubmeshDumpsAfterAnImportThatWidenedAnIndexBuffer)
{
    std::printf("[ faults   ] ExportTo3DM: %d faulted runs\n", Sweep(DriverSave("dumps")));
}

TEST(SaveFaults, ProgramSavesKeepTheOlderFileOrWriteTheNewOne)
{
    g1mfix::SkinnedOptions opt;
    opt.two_submeshes = true;
    const std::string model = Text(g1mfix::MakeSkinnedModel(opt));
    const std::string anim = Text(g1a_fixture::MakeDemoAnimation());

    std::vector<Save> saves;
    Save kestrel;
    kestrel.name = "Kestrel";
    kestrel.program = ToolPath("Kestrel");
    kestrel.setup = [&](const TempDir &dir) {
        dir.Put("model.g1m", model);
        dir.Put("model.fbx", "an earlier conversion");
    };
    kestrel.args = [](const std::string &dir) { return std::vector<std::string>{dir + "/model.g1m"}; };
    kestrel.input = "\n";
    kestrel.saved_code = 1;
    saves.push_back(kestrel);

    Save harrier;
    harrier.name = "Harrier";
    harrier.program = ToolPath("Harrier");
    harrier.setup = [&](const TempDir &dir) {
        dir.Put("model.g1m", model);
        dir.Put("run.g1a", anim);
        dir.Put("run.fbx", "an earlier conversion");
    };
    harrier.args = [](const std::string &dir) { return std::vector<std::string>{dir + "/run.g1a", dir + "/model.g1m"}; };
    harrier.input = "2\ny\n\n";
    harrier.saved_code = 0;
    saves.push_back(harrier);

    Save goshawk;
    goshawk.name = "Goshawk";
    goshawk.program = ToolPath("Goshawk");
    goshawk.setup = [&](const TempDir &dir) {
        dir.Put("model.g1m", model);
        const std::string g1a = dir.Put("source.g1a", anim);
        ASSERT_TRUE(convert_to_fbx(dir / "model.g1m", dir / "walk.fbx", g1a, false, false));
        std::filesystem::remove(g1a);
        dir.Put("walk.g1a", "an earlier import");
    };
    goshawk.args = [](const std::string &dir) { return std::vector<std::string>{dir + "/walk.fbx", dir + "/model.g1m"}; };
    goshawk.saved_code = 0;
    saves.push_back(goshawk);

    Save shrike;
    shrike.name = "Shrike";
    shrike.program = ToolPath("Shrike");
    shrike.setup = [&](const TempDir &dir) { dir.Put("model.g1m", model); };
    shrike.args = [](const std::string &dir) { return std::vector<std::string>{dir + "/model.g1m"}; };
    shrike.input = "1\n\n";
    shrike.saved_code = 1;
    saves.push_back(shrike);

    for (const Save &s : saves)
    {
        SCOPED_TRACE(s.name);
        const int runs = Sweep(s);
        std::printf("[ faults   ] %s: %d faulted runs\n", s.name.c_str(), runs);
    }
}

} // namespace
