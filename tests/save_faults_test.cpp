// Saves made to fail at each of their write-side file operations in turn
// (the preloaded library of faultfs/), once and as a disk that stays full,
// over an earlier save: afterwards the folder holds exactly the earlier files
// or exactly the new ones, the exit code says which, a failure has a message,
// and no temporary file is left.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "save_runs.h"

namespace {

using namespace saveruns;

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
    for (const Save &s : ProgramSaves())
    {
        SCOPED_TRACE(s.name);
        const int runs = Sweep(s);
        std::printf("[ faults   ] %s: %d faulted runs\n", s.name.c_str(), runs);
    }
}

} // namespace
