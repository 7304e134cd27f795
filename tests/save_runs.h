#ifndef COBALT_TESTS_SAVE_RUNS_H
#define COBALT_TESTS_SAVE_RUNS_H

// Saves run as separate programs under the preloaded fault library
// (faultfs/): what a save is, how one runs, and what a folder holds before
// and after. Shared by the fault sweeps and the tests of what a save promises
// when it is killed, raced or made where it cannot stage.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fbx/FbxExportDriver.h"
#include "fixtures/g1a_demo.h"
#include "fixtures/g1m_builder.h"
#include "fixtures/run_program.h"
#include "temp_dir.h"

namespace saveruns {

using Snapshot = std::map<std::string, std::string>;

// TempDir::Snapshot, except that an entry that is neither a file, a folder
// nor a link is recorded as "<special>" without being opened (a FIFO would
// block the reader).
inline Snapshot SafeSnapshot(const std::string &p)
{
    Snapshot out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(p, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    {
        const std::string rel = it->path().lexically_relative(p).string();
        const auto status = it->symlink_status();
        if (std::filesystem::is_symlink(status))
            out[rel] = "-> " + std::filesystem::read_symlink(it->path()).string();
        else if (std::filesystem::is_directory(status))
            out[rel] = "<dir>";
        else if (std::filesystem::is_regular_file(status))
            out[rel] = TempDir::Slurp(it->path().string());
        else
            out[rel] = "<special>";
    }
    return out;
}

// Lays a snapshot out in an empty folder.
inline void Restore(const std::string &dir, const Snapshot &snap)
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

// Who runs a save: as we are, or (only when we are root) as another user.
struct User
{
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    bool other() const { return uid != static_cast<uid_t>(-1); }
};

// Test users without an entry in /etc/passwd: plain ids.
constexpr uid_t kUserA = 40001;
constexpr uid_t kUserB = 40002;

inline User AsUser(uid_t id)
{
    User u;
    u.uid = id;
    u.gid = static_cast<gid_t>(id);
    return u;
}

// Gives a folder (and what is in it) to a user.
inline void ChownTree(const std::string &path, const User &user)
{
    if (lchown(path.c_str(), user.uid, user.gid) != 0)
        ADD_FAILURE() << "chown " << path;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path)))
        for (const auto &e : std::filesystem::recursive_directory_iterator(path))
            if (lchown(e.path().c_str(), user.uid, user.gid) != 0)
                ADD_FAILURE() << "chown " << e.path();
}

// --- Programs another user can run ------------------------------------------------
//
// A save run as another user needs that user to reach the program and the
// libraries preloaded into it. A build tree inside a folder only we may enter
// (a private home, a `mktemp -d` folder) is out of its reach: such files are
// then copied into a folder of ours that everyone may enter and run from
// there. The folder goes when the test program ends.

// Whether `user` may access `path` in `mode` (access(2)'s R_OK, X_OK...),
// asked of a child that has become the user.
inline bool UserReaches(const std::string &path, const User &user, int mode)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)
            _exit(2);
        _exit(access(path.c_str(), mode) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ReachableCopies
{
public:
    static ReachableCopies &Get()
    {
        static ReachableCopies copies;
        return copies;
    }
    ReachableCopies() = default;
    ReachableCopies(const ReachableCopies &) = delete;
    ReachableCopies &operator=(const ReachableCopies &) = delete;
    ~ReachableCopies()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }

    // `path` where `user` can access it in `mode` (R_OK for a library, also
    // X_OK for a program): the file itself, or our copy of it; empty when the
    // user can reach neither.
    std::string For(const std::string &path, const User &user, int mode)
    {
        if (!user.other() || UserReaches(path, user, mode))
            return path;
        const std::string key = std::to_string(user.uid) + ":" + path;
        auto known = copies.find(key);
        if (known != copies.end())
            return known->second;
        if (!FolderFor(user))
            return std::string();
        // Numbered: files of different folders may share a name.
        const std::filesystem::path from(path);
        const std::string copy = dir + "/" + std::to_string(copies.size()) + "-" + from.filename().string();
        std::error_code ec;
        std::filesystem::copy_file(from, copy, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec || chmod(copy.c_str(), 0755) != 0 || !UserReaches(copy, user, mode))
            return std::string();
        copies[key] = copy;
        return copy;
    }

private:
    // A fresh folder that `user` can enter, on a file system that lets
    // programs run: in the temporary folder, or one of the usual others.
    bool FolderFor(const User &user)
    {
        if (!dir.empty())
            return UserReaches(dir, user, X_OK);
        std::error_code ec;
        std::vector<std::string> bases = {std::filesystem::temp_directory_path(ec).string(), "/tmp", "/var/tmp",
                                          "/dev/shm"};
        for (const std::string &base : bases)
        {
            std::string pattern = base + "/cobalt-programs-XXXXXX";
            std::vector<char> buf(pattern.begin(), pattern.end());
            buf.push_back(0);
            if (base.empty() || !mkdtemp(buf.data()))
                continue;
            const std::string made = buf.data();
            struct statvfs fs;
            if (chmod(made.c_str(), 0755) == 0 && statvfs(made.c_str(), &fs) == 0 && !(fs.f_flag & ST_NOEXEC) &&
                UserReaches(made, user, X_OK))
            {
                dir = made;
                return true;
            }
            std::filesystem::remove_all(made, ec);
        }
        return false;
    }

    std::string dir;
    std::map<std::string, std::string> copies; // "uid:path" -> the copy
};

// A program as `user` can run it (see ReachableCopies); empty when it cannot.
inline std::string Reachable(const std::string &program, const User &user)
{
    return ReachableCopies::Get().For(program, user, R_OK | X_OK);
}

// The preloaded libraries (a space-separated list) as `user` can load them;
// empty when one cannot be reached.
inline std::string ReachablePreload(const std::string &preload, const User &user)
{
    std::istringstream in(preload);
    std::string library, out;
    while (in >> library)
    {
        const std::string reachable = ReachableCopies::Get().For(library, user, R_OK);
        if (reachable.empty())
            return std::string();
        out += (out.empty() ? "" : " ") + reachable;
    }
    return out;
}

// The state folder of a user for the saves run here (never the real home):
// one per user, in a folder all may pass through.
inline std::string StateHomeOf(const User &user)
{
    static TempDir states;
    chmod(states.path().c_str(), 0711);
    const std::string dir = states / ("user-" + std::to_string(user.other() ? user.uid : geteuid()));
    if (!std::filesystem::exists(dir))
    {
        std::filesystem::create_directory(dir);
        if (user.other() && lchown(dir.c_str(), user.uid, user.gid) != 0)
            ADD_FAILURE() << "chown " << dir;
    }
    return dir;
}

struct FaultRun
{
    ProgramResult result;
    long calls = 0;      // write-side calls counted
    long steps = 0;      // placing steps counted (renames, links, removals)
    long syncs = 0;      // calls that wait for the disk or start its writeback
    std::string kinds;   // one letter per counted call ("w": a write)
    long failed_at = 0;  // the call that failed (0: none)
    bool swapped = false; // the library swapped a link in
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

// Runs a save in `dir` with the fault library preloaded and `env` added
// ("COBALT_...=..." settings), as `user`, its time limited to `timeout`
// seconds when not 0.
inline FaultRun RunWith(const Save &save, const std::string &dir, std::vector<std::string> env,
                        const User &user = User(), double timeout = 0)
{
    TempDir logs;
    const std::string log = logs / "log";
    if (user.other())
        ChownTree(logs.path(), user);
    env.push_back("LD_PRELOAD=" + ReachablePreload(COBALT_FAULT_PRELOAD, user));
    env.push_back("COBALT_FAULT_LOG=" + log);
    if (save.arms_itself)
        env.push_back("COBALT_FAULT_WAIT=1");
    bool state_given = false;
    for (const std::string &e : env)
        state_given = state_given || e.rfind("XDG_STATE_HOME=", 0) == 0;
    if (user.other() && !state_given)
        env.push_back("XDG_STATE_HOME=" + StateHomeOf(user));
    RunOptions options;
    options.input = save.input;
    options.cwd = dir;
    options.env = env;
    options.uid = user.uid;
    options.gid = user.gid;
    options.timeout_seconds = timeout;
    FaultRun run;
    run.result = RunProgram(Reachable(save.program, user), save.args(dir), options);
    std::ifstream in(log);
    std::string word;
    while (in >> word)
    {
        if (word == "calls")
            in >> run.calls;
        else if (word == "steps")
            in >> run.steps;
        else if (word == "syncs")
            in >> run.syncs;
        else if (word == "kinds")
            in >> run.kinds;
        else if (word == "failed")
            in >> run.failed_at >> word;
        else if (word == "swapped")
            run.swapped = true;
    }
    return run;
}

inline FaultRun Run(const Save &save, const std::string &dir, long at, const char *mode, const User &user = User())
{
    return RunWith(save, dir, {"COBALT_FAULT_AT=" + std::to_string(at), std::string("COBALT_FAULT_MODE=") + mode},
                   user);
}

// The copies named by a "could not be undone completely" message, by path.
inline std::vector<std::string> KeptCopies(const std::string &err)
{
    std::vector<std::string> copies;
    const std::string kept = "\" is new; the old file is kept as \"";
    for (size_t at = err.find(kept); at != std::string::npos; at = err.find(kept, at + 1))
    {
        const size_t copy_start = at + kept.size();
        copies.push_back(err.substr(copy_start, err.find('"', copy_start) - copy_start));
    }
    return copies;
}

// A run that left some files new: the message must name each file that
// differs from the earlier state, and each "kept as" copy must hold the
// earlier content of its file.
inline void ExpectLeftFilesNamed(const std::string &dir, const Snapshot &earlier, const Snapshot &now,
                                 const std::string &err)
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

inline std::string Text(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

inline std::string SaveModel()
{
    return std::string(COBALT_BINARY_DIR) + "/tests/save_model";
}

// The driver's earlier save (variant 0) is made without faults; the faulted
// one saves variant 1 over it.
inline Save DriverSave(const std::string &mode)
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

// The saves of the four programs, each over an earlier output (Shrike: over
// its own input).
inline std::vector<Save> ProgramSaves()
{
    g1mfix::SkinnedOptions opt;
    opt.two_submeshes = true;
    const std::string model = Text(g1mfix::MakeSkinnedModel(opt));
    const std::string anim = Text(g1a_fixture::MakeDemoAnimation());

    std::vector<Save> saves;
    Save kestrel;
    kestrel.name = "Kestrel";
    kestrel.program = ToolPath("Kestrel");
    kestrel.setup = [model](const TempDir &dir) {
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
    harrier.setup = [model, anim](const TempDir &dir) {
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
    goshawk.setup = [model, anim](const TempDir &dir) {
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
    shrike.setup = [model](const TempDir &dir) { dir.Put("model.g1m", model); };
    shrike.args = [](const std::string &dir) { return std::vector<std::string>{dir + "/model.g1m"}; };
    shrike.input = "1\n\n";
    shrike.saved_code = 1;
    saves.push_back(shrike);
    return saves;
}

} // namespace saveruns

#endif
