// What a save promises off the clean path: run by a user who may write the
// files but not add files to their folders, killed at each step of putting
// its files in place, run twice at once or while a compile reads the folder,
// killed in a folder that cannot be listed, met by a link swapped in at the
// last moment, by a FIFO under a file's name, in a shared sticky folder, over
// hard links and over a link among the dumps.
//
// The saves run as separate programs with the fault library of faultfs/
// preloaded; the tests that run them as other users need root and are
// skipped otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <sys/file.h>
#include <grp.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Utils.h"
#include "UtilsSaveJournal.h"
#include "g1/G1mFile.h"
#include "save_runs.h"

namespace {

using namespace saveruns;
namespace fs = std::filesystem;

#define SKIP_UNLESS_ROOT()                                                                                   \
    if (geteuid() != 0)                                                                                      \
    GTEST_SKIP() << "runs saves as other users, which needs root"

// A folder of ours that another user may enter (TempDir makes it private).
void OpenToAll(const std::string &dir)
{
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0) << dir;
}

// A $TMPDIR for `user`.
void GiveTo(const TempDir &dir, const User &user)
{
    ChownTree(dir.path(), user);
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
}

// save_model where `user` can run it: the built program, or a copy.
std::string SaveModelAs(const User &user)
{
    return Reachable(SaveModel(), user);
}

// The user can start our programs with the preloaded library, from where
// they were built or from copies. Skips the test, with one line, only when
// they cannot be put anywhere the user can reach.
void ExpectRunnableBy(const User &user)
{
    const std::string program = Reachable(SaveModel(), user);
    const std::string preload = ReachablePreload(COBALT_FAULT_PRELOAD, user);
    if (program.empty() || preload.empty())
        GTEST_SKIP() << "our programs cannot be put anywhere user " << user.uid << " may run them";
    RunOptions options;
    options.uid = user.uid;
    options.gid = user.gid;
    options.env = {"LD_PRELOAD=" + preload};
    const ProgramResult r = RunProgram(program, {}, options);
    ASSERT_EQ(r.exit_code, 2) << program << " does not start as user " << user.uid << ":\n" << r.err;
    ASSERT_NE(r.err.find("usage"), std::string::npos) << r.err;
}

// An assertion in a test step that returns why it was skipped.
#define ASSERT_EQ_OR(a, b)                                                                                   \
    do                                                                                                       \
    {                                                                                                        \
        const bool equal_ = (a) == (b);                                                                      \
        EXPECT_TRUE(equal_) << #a " != " #b;                                                                 \
        if (!equal_)                                                                                         \
            return std::string();                                                                            \
    } while (0)

#define ASSERT_RUNNABLE_BY(user)                                                                             \
    ASSERT_NO_FATAL_FAILURE(ExpectRunnableBy(user));                                                         \
    if (::testing::Test::IsSkipped())                                                                        \
    return

// The folders of a save as root's (mode 0755), its files the user's: the
// user may write them but not add files beside them.
void LockFoldersOf(const std::string &dir, const User &user)
{
    OpenToAll(dir);
    for (const auto &e : fs::recursive_directory_iterator(dir))
    {
        const auto st = e.symlink_status();
        if (fs::is_directory(st))
            ASSERT_EQ(chmod(e.path().c_str(), 0755), 0);
        else if (fs::is_regular_file(st))
        {
            ASSERT_EQ(lchown(e.path().c_str(), user.uid, user.gid), 0);
            ASSERT_EQ(chmod(e.path().c_str(), 0644), 0);
        }
    }
}

// Whether `user` could remove `path` (what the folder's mode allows).
bool UserCanRemove(const std::string &path, const User &user)
{
    struct stat folder, file;
    const std::string parent = fs::path(path).parent_path().string();
    if (stat(parent.c_str(), &folder) != 0 || lstat(path.c_str(), &file) != 0)
        return false;
    const bool writable = folder.st_uid == user.uid ? (folder.st_mode & S_IWUSR) != 0
                          : folder.st_gid == user.gid ? (folder.st_mode & S_IWGRP) != 0
                                                      : (folder.st_mode & S_IWOTH) != 0;
    const bool sticky_blocks = (folder.st_mode & S_ISVTX) && folder.st_uid != user.uid && file.st_uid != user.uid;
    return writable && !sticky_blocks;
}

// The paths of a folder's entries, for leftovers in $TMPDIR.
std::set<std::string> Paths(const std::string &dir)
{
    std::set<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        out.insert(e.path().string());
    return out;
}

// Failures the running test has recorded so far: a sweep stops at its own
// first failure, and the next save of the same test still gets its own.
int FailuresSoFar()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// Which calls of a run to fail: every call that is not a data write, and a
// few of the writes (the first, the last and some between).
std::vector<long> Picks(const std::string &kinds, long calls)
{
    std::vector<long> writes, picks;
    for (long at = 1; at <= calls; at++)
    {
        const char kind = static_cast<size_t>(at) <= kinds.size() ? kinds[at - 1] : 'w';
        (kind == 'w' ? writes : picks).push_back(at);
    }
    const size_t every = writes.size() / 5 + 1;
    for (size_t i = 0; i < writes.size(); i++)
        if (i % every == 0 || i + 1 == writes.size())
            picks.push_back(writes[i]);
    std::sort(picks.begin(), picks.end());
    return picks;
}

// --- Faults where the save cannot stage beside its files --------------------------

// Fails the save's calls in turn (see Picks), once and as a full disk, as a
// user who may not add files to the save's folders: afterwards the old files
// or the whole new set; on a full disk also the message naming what is new
// with kept copies of the old bytes, kept where the user can remove them.
// Returns the number of faulted runs.
int SweepWhereNothingCanBeAdded(const Save &save)
{
    const int failures = FailuresSoFar();
    const User user = AsUser(kUserA);
    TempDir base;
    save.setup(base);
    const Snapshot earlier = TempDir::Snapshot(base.path());

    TempDir clean, clean_tmp;
    Restore(clean.path(), earlier);
    LockFoldersOf(clean.path(), user);
    GiveTo(clean_tmp, user);
    {
        // The user's first save makes the user's key: the runs counted are
        // later ones.
        TempDir first;
        Restore(first.path(), earlier);
        LockFoldersOf(first.path(), user);
        RunWith(save, first.path(), {"TMPDIR=" + clean_tmp.path()}, user);
    }
    const FaultRun plain =
        RunWith(save, clean.path(), {"COBALT_FAULT_AT=0", "TMPDIR=" + clean_tmp.path()}, user);
    EXPECT_EQ(plain.result.exit_code, save.saved_code) << plain.result.err;
    const Snapshot saved = TempDir::Snapshot(clean.path());
    EXPECT_NE(saved, earlier) << "the save changes nothing";
    EXPECT_GT(plain.calls, 0) << "the fault library counted nothing";
    EXPECT_TRUE(Paths(clean_tmp.path()).empty()) << "a save left files in $TMPDIR";
    if (FailuresSoFar() != failures)
        return 0;

    int runs = 0;
    for (const std::string mode : {"once", "full"})
        for (long at : Picks(plain.kinds, plain.calls))
        {
            SCOPED_TRACE(mode + " fault at call " + std::to_string(at) + " of " + plain.kinds);
            TempDir dir, tmp;
            Restore(dir.path(), earlier);
            LockFoldersOf(dir.path(), user);
            GiveTo(tmp, user);
            const FaultRun run = RunWith(
                save, dir.path(),
                {"COBALT_FAULT_AT=" + std::to_string(at), "COBALT_FAULT_MODE=" + mode, "TMPDIR=" + tmp.path()}, user);
            runs++;
            EXPECT_EQ(run.failed_at, at);
            const Snapshot now = TempDir::Snapshot(dir.path());
            const std::vector<std::string> copies = KeptCopies(run.result.err);
            if (run.result.exit_code == save.saved_code)
                EXPECT_EQ(now, saved);
            else if (mode == "full" && now != earlier)
            {
                ExpectLeftFilesNamed(dir.path(), earlier, now, run.result.err);
                for (const std::string &copy : copies)
                    EXPECT_TRUE(UserCanRemove(copy, user)) << copy << " cannot be removed by its user";
            }
            else
            {
                EXPECT_EQ(now, earlier) << run.result.err;
                EXPECT_FALSE(run.result.err.empty());
            }
            // What the save leaves in $TMPDIR, the message names; a save not
            // undone completely may also leave its journal for the next one.
            const bool undone = run.result.err.find("could not be undone completely") == std::string::npos;
            for (const std::string &left : Paths(tmp.path()))
            {
                if (undone || fs::path(left).filename().string().rfind("cobalt-save-", 0) != 0)
                {
                    EXPECT_NE(run.result.err.find("\"" + left + "\""), std::string::npos)
                        << left << " is left in $TMPDIR and not named:\n"
                        << run.result.err;
                }
            }
            if (FailuresSoFar() != failures)
                return runs;
        }
    return runs;
}

TEST(SavePromises, FaultsWhereNothingCanBeAdded_XmlDocument)
{
    SKIP_UNLESS_ROOT();
    ASSERT_RUNNABLE_BY(AsUser(kUserA));
    std::printf("[ faults   ] SmartSave to .xml where nothing can be added: %d faulted runs\n",
                SweepWhereNothingCanBeAdded(DriverSave("xml")));
}

TEST(SavePromises, FaultsWhereNothingCanBeAdded_Dumps)
{
    SKIP_UNLESS_ROOT();
    ASSERT_RUNNABLE_BY(AsUser(kUserA));
    std::printf("[ faults   ] ExportTo3DM where nothing can be added: %d faulted runs\n",
                SweepWhereNothingCanBeAdded(DriverSave("dumps")));
}

TEST(SavePromises, FaultsWhereNothingCanBeAdded_Programs)
{
    SKIP_UNLESS_ROOT();
    ASSERT_RUNNABLE_BY(AsUser(kUserA));
    for (const Save &s : ProgramSaves())
    {
        SCOPED_TRACE(s.name);
        std::printf("[ faults   ] %s where nothing can be added: %d faulted runs\n", s.name.c_str(),
                    SweepWhereNothingCanBeAdded(s));
    }
}

// --- Killed saves -----------------------------------------------------------------

// The entries of a snapshot a user sees: without the save's own (its
// temporary files, kept copies and journal all have names that start with a
// dot; the saves' files do not).
Snapshot Visible(const Snapshot &snap)
{
    Snapshot out;
    for (const auto &[rel, content] : snap)
        if (fs::path(rel).filename().string()[0] != '.')
            out.emplace(rel, content);
    return out;
}

// Kills the save just before each of its placing steps in turn (renames,
// links, removals), and just before each call that waits for the disk or
// starts its writeback, over the earlier save; with `at_calls`, before each
// of its writes, truncations and syncs instead (its journal's among them).
// After each kill `check` looks at the folder; a kill at a sync, which never
// falls between two placing steps, must leave the earlier files or the whole
// new set. Then the same save run again must leave exactly what an unkilled
// save leaves. Returns the number of killed runs.
int KillSweep(const Save &save, const std::function<void(const std::string &dir)> &check, bool at_calls = false)
{
    const int failures = FailuresSoFar();
    TempDir base;
    save.setup(base);
    const Snapshot earlier = TempDir::Snapshot(base.path());

    TempDir clean;
    Restore(clean.path(), earlier);
    const FaultRun plain = RunWith(save, clean.path(), {});
    EXPECT_EQ(plain.result.exit_code, save.saved_code) << plain.result.err;
    const Snapshot saved = TempDir::Snapshot(clean.path());
    EXPECT_NE(saved, earlier) << "the save changes nothing";
    EXPECT_GT(plain.steps, 0) << "the fault library counted no placing step";
    EXPECT_GT(plain.syncs, 0) << "the fault library counted no sync";
    if (FailuresSoFar() != failures)
        return 0;

    struct Point
    {
        const char *setting, *point;
        long at, of;
    };
    std::vector<Point> points;
    if (at_calls)
    {
        for (long at = 1; at <= plain.calls; at++)
            if (static_cast<size_t>(at) <= plain.kinds.size() &&
                (plain.kinds[at - 1] == 'w' || plain.kinds[at - 1] == 's'))
                points.push_back({"COBALT_KILL_CALL", "call", at, plain.calls});
        EXPECT_FALSE(points.empty()) << "no write or sync counted: " << plain.kinds;
    }
    else
    {
        for (long at = 1; at <= plain.steps; at++)
            points.push_back({"COBALT_KILL_AT", "placing step", at, plain.steps});
        for (long at = 1; at <= plain.syncs; at++)
            points.push_back({"COBALT_KILL_SYNC_AT", "sync", at, plain.syncs});
    }
    int runs = 0;
    for (const Point &point : points)
    {
        SCOPED_TRACE(std::string("killed before ") + point.point + " " + std::to_string(point.at) + " of " +
                     std::to_string(point.of) + (at_calls ? " (" + plain.kinds + ")" : std::string()));
        TempDir dir;
        Restore(dir.path(), earlier);
        const FaultRun run = RunWith(save, dir.path(), {std::string(point.setting) + "=" + std::to_string(point.at)});
        runs++;
        EXPECT_EQ(run.result.term_signal, SIGKILL) << "not killed (exit " << run.result.exit_code << ")\n"
                                                   << run.result.err;

        // Under its own name, each file is whole: the old one or the new one.
        const Snapshot now = TempDir::Snapshot(dir.path());
        for (const auto &[rel, content] : now)
        {
            const auto old_it = earlier.find(rel), new_it = saved.find(rel);
            if ((old_it != earlier.end() || new_it != saved.end()) && content != "<dir>")
            {
                EXPECT_TRUE((old_it != earlier.end() && old_it->second == content) ||
                            (new_it != saved.end() && new_it->second == content))
                    << rel << " is neither its old nor its new content";
            }
        }
        if (std::string(point.point) == "sync")
        {
            const Snapshot seen = Visible(now);
            EXPECT_TRUE(seen == Visible(earlier) || seen == Visible(saved))
                << "a kill at a sync left some files old and some new";
        }
        check(dir.path());

        const ProgramResult again = RunProgram(save.program, save.args(dir.path()), save.input, dir.path());
        EXPECT_EQ(again.exit_code, save.saved_code) << "the save after the kill:\n" << again.err;
        EXPECT_EQ(TempDir::Snapshot(dir.path()), saved) << "the save after the kill leaves other files";
        if (FailuresSoFar() != failures)
            return runs;
    }
    return runs;
}

// How a program runs as `user` (User(): as we are) in `cwd`, `env` added.
RunOptions RunAs(const User &user, const std::string &cwd, const std::vector<std::string> &env)
{
    RunOptions options;
    options.cwd = cwd;
    options.uid = user.uid;
    options.gid = user.gid;
    options.env = env;
    return options;
}

// The compile of a folder's document gives one of the two variants, or says
// that a save was interrupted; a model that is neither is a mix. Returns the
// variant ("0\n", "1\n") or "" when it refused.
std::string ExpectCompilesWhole(const std::string &dir, const User &user = User(),
                                const std::vector<std::string> &env = {})
{
    const ProgramResult r = RunProgram(SaveModelAs(user), {"compile", dir}, RunAs(user, dir, env));
    if (r.exit_code == 0)
    {
        EXPECT_TRUE(r.out == "0\n" || r.out == "1\n") << r.out;
        return r.out;
    }
    if (r.exit_code == 1)
        EXPECT_NE(r.err.find("was interrupted"), std::string::npos) << r.err;
    else
        ADD_FAILURE() << "the compile gives a model that neither save made (exit " << r.exit_code << "):\n"
                      << r.out << r.err;
    return std::string();
}

// What a folder holds after the xml save of variant 0 and of variant 1.
void XmlVariants(Snapshot variant[2])
{
    for (int v = 0; v < 2; v++)
    {
        TempDir dir;
        const ProgramResult r = RunProgram(SaveModel(), {"xml", dir.path(), std::to_string(v)}, "", dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        variant[v] = TempDir::Snapshot(dir.path());
    }
}

TEST(SavePromises, CompileModeTellsTheVariantsApartAndFindsAMix)
{
    TempDir a, b, mix;
    for (const auto &[dir, variant] : {std::pair<const TempDir *, const char *>{&a, "0"}, {&b, "1"}})
    {
        const ProgramResult r = RunProgram(SaveModel(), {"xml", dir->path(), variant}, "", dir->path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const ProgramResult c = RunProgram(SaveModel(), {"compile", dir->path()}, "", dir->path());
        EXPECT_EQ(c.exit_code, 0) << c.err;
        EXPECT_EQ(c.out, std::string(variant) + "\n");
    }
    // Variant 0's document with one buffer file of variant 1: what a save
    // killed half-way used to leave.
    Restore(mix.path(), TempDir::Snapshot(a.path()));
    fs::copy_file(b / "m/VB_0.bin", mix / "m/VB_0.bin", fs::copy_options::overwrite_existing);
    const ProgramResult c = RunProgram(SaveModel(), {"compile", mix.path()}, "", mix.path());
    EXPECT_EQ(c.exit_code, 3) << c.err;
    EXPECT_EQ(c.out, "neither\n");
}

TEST(SavePromises, KilledAtAnyStep_XmlDocument)
{
    std::printf("[ faults   ] SmartSave to .xml: %d killed runs\n",
                KillSweep(DriverSave("xml"), [](const std::string &dir) { ExpectCompilesWhole(dir); }));
}

TEST(SavePromises, KilledAtAnyWriteOrSync_XmlDocument)
{
    std::printf("[ faults   ] SmartSave to .xml: %d runs killed at a write or sync\n",
                KillSweep(DriverSave("xml"), [](const std::string &dir) { ExpectCompilesWhole(dir); }, true));
}

TEST(SavePromises, KilledAtAnyStep_Dumps)
{
    std::printf("[ faults   ] ExportTo3DM: %d killed runs\n", KillSweep(DriverSave("dumps"), [](const std::string &) {}));
}

TEST(SavePromises, KilledAtAnyStep_Programs)
{
    for (const Save &s : ProgramSaves())
        if (s.name == "Kestrel" || s.name == "Goshawk")
        {
            SCOPED_TRACE(s.name);
            std::printf("[ faults   ] %s: %d killed runs\n", s.name.c_str(), KillSweep(s, [](const std::string &) {}));
        }
}

// The machinery itself: a kill comes exactly before the step asked for.
TEST(SavePromises, KillModeKillsBeforeTheStepAskedFor)
{
    {
        TempDir dir;
        dir.Put("a", "x");
        const std::vector<std::string> env = {std::string("LD_PRELOAD=") + COBALT_FAULT_PRELOAD, "COBALT_KILL_AT=1"};
        const ProgramResult r = RunProgram("/bin/mv", {"a", "b"}, "", dir.path(), false, env);
        EXPECT_EQ(r.term_signal, SIGKILL);
        EXPECT_EQ(TempDir::Entries(dir.path()), std::vector<std::string>{"a"}) << "the rename was made";
    }
    {
        // sync with a file syncs that file; with -f, its filesystem.
        TempDir dir;
        dir.Put("a", "x");
        for (const std::vector<std::string> &args : {std::vector<std::string>{"a"}, {"-f", "a"}})
        {
            const std::vector<std::string> env = {std::string("LD_PRELOAD=") + COBALT_FAULT_PRELOAD,
                                                  "COBALT_KILL_SYNC_AT=1"};
            const ProgramResult r = RunProgram("/bin/sync", args, "", dir.path(), false, env);
            EXPECT_EQ(r.term_signal, SIGKILL) << args.front();
        }
    }
    TempDir dir;
    const Save save = DriverSave("xml");
    save.setup(dir);
    const FaultRun plain = RunWith(save, dir.path(), {});
    ASSERT_EQ(plain.result.exit_code, 0) << plain.result.err;
    ASSERT_GT(plain.steps, 0);
    ASSERT_GT(plain.syncs, 0);
    const FaultRun past = RunWith(save, dir.path(),
                                  {"COBALT_KILL_AT=" + std::to_string(plain.steps + 1),
                                   "COBALT_KILL_SYNC_AT=" + std::to_string(plain.syncs + 1)});
    EXPECT_EQ(past.result.exit_code, 0) << "a kill beyond the last step must not happen";
    EXPECT_EQ(past.steps, plain.steps);
    EXPECT_EQ(past.syncs, plain.syncs);
}

// --- Two saves at once -------------------------------------------------------------

TEST(SavePromises, TwoSavesOfOneDocumentAtOnceEndAsOneWholeSave)
{
    Snapshot variant[2];
    ASSERT_NO_FATAL_FAILURE(XmlVariants(variant));
    // The first save waits before each placing step, so that it takes about
    // a second to put its files in place; the second, started a little later
    // each round, runs at full speed and would overtake it half-way.
    RunOptions slow, fast;
    slow.env = {std::string("LD_PRELOAD=") + COBALT_FAULT_PRELOAD, "COBALT_FAULT_WAIT=1", "COBALT_STEP_DELAY_MS=40"};
    slow.timeout_seconds = fast.timeout_seconds = 120;
    for (int round = 0; round < 10; round++)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        Restore(dir.path(), variant[0]);
        slow.cwd = fast.cwd = dir.path();
        const int first_variant = round % 2;
        StartedProgram first = StartProgram(SaveModel(), {"xml", dir.path(), std::to_string(first_variant)}, slow);
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 90 * round));
        StartedProgram second = StartProgram(SaveModel(), {"xml", dir.path(), std::to_string(1 - first_variant)}, fast);
        const ProgramResult results[] = {FinishProgram(first), FinishProgram(second)};
        for (const ProgramResult &r : results)
        {
            EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << "exit " << r.exit_code << "\n" << r.err;
            if (r.exit_code != 0)
            {
                // The only reason to fail here: it waited too long for the other.
                EXPECT_NE(r.err.find("Another process holds a lock on the folder"), std::string::npos) << r.err;
            }
        }
        const Snapshot now = TempDir::Snapshot(dir.path());
        EXPECT_TRUE(now == variant[0] || now == variant[1]) << "the folder is a mix of the two saves";
        if (::testing::Test::HasFailure())
            return;
    }
}

// --- A compile and a save at once ------------------------------------------------------

TEST(SavePromises, ACompileThatOverlapsASaveReadsOneSave)
{
    Snapshot variant[2];
    ASSERT_NO_FATAL_FAILURE(XmlVariants(variant));
    long buffers = 0;
    for (const auto &[rel, content] : variant[0])
        buffers += rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".bin") == 0;
    ASSERT_GT(buffers, 2);

    // Either the compile starts first and is held before one of its buffer
    // files while the save of variant 1 starts, or the save starts first,
    // slowed down, and the compile comes while it puts its files in place.
    struct Case
    {
        long held_before;   // buffer file; 0: the save starts first
        int compile_after_ms;
    };
    std::vector<Case> cases;
    for (long k = 1; k <= buffers; k++)
        cases.push_back({k, 0});
    for (int ms : {150, 400, 700})
        cases.push_back({0, ms});

    const std::string preload = std::string("LD_PRELOAD=") + COBALT_FAULT_PRELOAD;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.held_before ? "compile held before buffer file " + std::to_string(c.held_before)
                                   : "compile " + std::to_string(c.compile_after_ms) + " ms into the save");
        TempDir dir, signal;
        Restore(dir.path(), variant[0]);
        const std::string held = signal / "held";
        RunOptions compile_options, save_options;
        compile_options.cwd = save_options.cwd = dir.path();
        compile_options.timeout_seconds = save_options.timeout_seconds = 120;
        StartedProgram compile, save;
        if (c.held_before)
        {
            compile_options.env = {preload, "COBALT_HOLD_SUFFIX=.bin",
                                   "COBALT_HOLD_AT=" + std::to_string(c.held_before), "COBALT_HOLD_FILE=" + held};
            compile = StartProgram(SaveModel(), {"compile", dir.path()}, compile_options);
            for (int i = 0; i < 3000 && !fs::exists(held); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(fs::exists(held)) << "the compile was not held";
            save = StartProgram(SaveModel(), {"xml", dir.path(), "1"}, save_options);
            // Unhindered, the save is over well within this.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            fs::remove(held);
        }
        else
        {
            save_options.env = {preload, "COBALT_FAULT_WAIT=1", "COBALT_STEP_DELAY_MS=40"};
            save = StartProgram(SaveModel(), {"xml", dir.path(), "1"}, save_options);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.compile_after_ms));
            compile = StartProgram(SaveModel(), {"compile", dir.path()}, compile_options);
        }
        const ProgramResult compiled = FinishProgram(compile), saved = FinishProgram(save);
        EXPECT_EQ(saved.exit_code, 0) << saved.err;
        EXPECT_EQ(TempDir::Snapshot(dir.path()), variant[1]);
        // No save was interrupted: a refusal would be untrue.
        EXPECT_EQ(compiled.exit_code, 0) << compiled.out << compiled.err;
        if (c.held_before)
            EXPECT_EQ(compiled.out, "0\n") << "the save did not wait for the compile";
        else
            EXPECT_TRUE(compiled.out == "0\n" || compiled.out == "1\n") << compiled.out;
        if (::testing::Test::HasFailure())
            return;
    }
}

// --- A folder that can be written but not listed -----------------------------------------

// Lays `content` out in `dir` for `user`, the folder and its buffer folder
// made writable and enterable but not listable (mode 0300).
void MakeUnlistable(const std::string &dir, const Snapshot &content, const User &user)
{
    Restore(dir, content);
    ChownTree(dir, user);
    for (const std::string &d : {dir, dir + "/m"})
        ASSERT_EQ(chmod(d.c_str(), 0300), 0);
}

// Saves and compiles run by user A in a folder of A's that A may write and
// enter but not list.
class UnlistableFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SKIP_UNLESS_ROOT();
        ASSERT_NO_FATAL_FAILURE(ExpectRunnableBy(a));
        ASSERT_NO_FATAL_FAILURE(XmlVariants(variant));
    }
    const User a = AsUser(kUserA);
    Snapshot variant[2];
};

// A save killed at each step in a folder its user may write and enter but
// not list (mode 0300): the next save there sees to it, as anywhere else,
// and no later save puts back what the killed one had replaced.
TEST_F(UnlistableFolder, IsLockedAndAKilledSaveInItSeenTo)
{
    const Save save = DriverSave("xml");

    struct Setting
    {
        TempDir dir, home;
        std::vector<std::string> env;
    };
    // The folders the user's, variant 0 in them, mode 0300; a private
    // state folder and $TMPDIR of the user's.
    auto prepare = [&](Setting &s) {
        s.home.Put("tmp/.keep");
        std::filesystem::create_directories(s.home / "state");
        GiveTo(s.home, a);
        MakeUnlistable(s.dir.path(), variant[0], a);
        s.env = {"XDG_STATE_HOME=" + s.home / "state", "TMPDIR=" + s.home / "tmp"};
    };
    auto save_as_a = [&](Setting &s, const char *v) {
        return RunProgram(SaveModelAs(a), {"xml", s.dir.path(), v}, RunAs(a, s.dir.path(), s.env));
    };
    // The model's own files (the killed save's temporary files aside).
    auto named = [](const Snapshot &snap) {
        Snapshot out;
        for (const auto &[rel, content] : snap)
            if (fs::path(rel).filename().string()[0] != '.')
                out[rel] = content;
        return out;
    };
    auto journals = [](const std::string &dir) {
        std::vector<std::string> out;
        for (const auto &[rel, content] : TempDir::Snapshot(dir))
            if (fs::path(rel).filename().string().rfind(".cobalt-save", 0) == 0)
                out.push_back(rel);
        return out;
    };

    Setting plain;
    ASSERT_NO_FATAL_FAILURE(prepare(plain));
    const FaultRun first = RunWith(save, plain.dir.path(), plain.env, a);
    ASSERT_EQ(first.result.exit_code, 0) << first.result.err;
    ASSERT_EQ(TempDir::Snapshot(plain.dir.path()), variant[1]);
    ASSERT_GT(first.steps, 0);

    for (long at = 1; at <= first.steps; at++)
    {
        SCOPED_TRACE("killed before placing step " + std::to_string(at) + " of " + std::to_string(first.steps));
        Setting s;
        ASSERT_NO_FATAL_FAILURE(prepare(s));
        std::vector<std::string> env = s.env;
        env.push_back("COBALT_KILL_AT=" + std::to_string(at));
        const FaultRun killed = RunWith(save, s.dir.path(), env, a);
        EXPECT_EQ(killed.result.term_signal, SIGKILL) << killed.result.err;
        ExpectCompilesWhole(s.dir.path(), a, s.env);

        // The next save, still where nothing can be listed, finishes or
        // undoes the killed one before its own.
        const ProgramResult older = save_as_a(s, "0");
        EXPECT_EQ(older.exit_code, 0) << older.err;
        EXPECT_EQ(journals(s.dir.path()), std::vector<std::string>()) << "the killed save's journal is left";
        const ProgramResult newer = save_as_a(s, "1");
        EXPECT_EQ(newer.exit_code, 0) << newer.err;

        // Listable again, the newest files stay.
        for (const std::string &d : {s.dir.path(), s.dir / "m"})
            ASSERT_EQ(chmod(d.c_str(), 0700), 0);
        EXPECT_EQ(ExpectCompilesWhole(s.dir.path(), a, s.env), "1\n");
        const ProgramResult again = save_as_a(s, "1");
        EXPECT_EQ(again.exit_code, 0) << again.err;
        EXPECT_EQ(named(TempDir::Snapshot(s.dir.path())), named(variant[1]));
        EXPECT_EQ(ExpectCompilesWhole(s.dir.path(), a, s.env), "1\n");
        EXPECT_EQ(journals(s.dir.path()), std::vector<std::string>());
        if (::testing::Test::HasFailure())
            return;
    }
}

// Where such a folder's lock file cannot be had (something else is under
// its name), a compile still reads it and a save refuses, saying why.
TEST_F(UnlistableFolder, WhereItsLockFileCannotBeHadIsReadButNotSaved)
{
    TempDir dir, home;
    Snapshot content = variant[0];
    content[".cobalt-lock"] = "<dir>";
    ASSERT_NO_FATAL_FAILURE(MakeUnlistable(dir.path(), content, a));
    fs::create_directories(home / "state");
    GiveTo(home, a);
    const RunOptions options = RunAs(a, dir.path(), {"XDG_STATE_HOME=" + home / "state", "TMPDIR=" + home.path()});

    const ProgramResult compiled = RunProgram(SaveModelAs(a), {"compile", dir.path()}, options);
    EXPECT_EQ(compiled.exit_code, 0) << compiled.err;
    EXPECT_EQ(compiled.out, "0\n");
    const ProgramResult saved = RunProgram(SaveModelAs(a), {"xml", dir.path(), "1"}, options);
    EXPECT_EQ(saved.exit_code, 1) << saved.err;
    EXPECT_NE(saved.err.find("so its saves take turns through the file \".cobalt-lock\" in it, and that file "
                             "cannot be had"),
              std::string::npos)
        << saved.err;
    for (const std::string &d : {dir.path(), dir / "m"})
        ASSERT_EQ(chmod(d.c_str(), 0700), 0);
    EXPECT_EQ(TempDir::Snapshot(dir.path()), content);
}

// --- Links and special files under the names a save writes -----------------------------

TEST(SavePromises, ALinkSwappedInBeforeAnInPlaceWriteIsNotWrittenThrough)
{
    const Save save = DriverSave("xml");
    TempDir dir, elsewhere, clean;
    save.setup(dir);
    Restore(clean.path(), TempDir::Snapshot(dir.path()));
    ASSERT_EQ(RunProgram(save.program, save.args(clean.path()), "", clean.path()).exit_code, 0);
    const Snapshot saved = TempDir::Snapshot(clean.path());

    // A second name makes the buffer file one to write in place.
    const std::string second = elsewhere / "deployed_VB_0.bin";
    fs::create_hard_link(dir / "m/VB_0.bin", second);
    const std::string old_bytes = TempDir::Slurp(second);
    const std::string secret = elsewhere.Put("secret", "the user's private file");
    Snapshot earlier = TempDir::Snapshot(dir.path());

    const FaultRun run =
        RunWith(save, dir.path(), {"COBALT_SWAP_NAME=VB_0.bin", "COBALT_SWAP_TO=" + secret});
    ASSERT_TRUE(run.swapped) << "the hard-linked buffer file was not opened to be written in place:\n"
                             << run.result.err;
    EXPECT_EQ(TempDir::Slurp(secret), "the user's private file") << "the save wrote through the link";
    const Snapshot now = TempDir::Snapshot(dir.path());
    if (run.result.exit_code == 0)
        EXPECT_EQ(now, saved);
    else
    {
        EXPECT_EQ(run.result.exit_code, 1) << run.result.err;
        EXPECT_NE(run.result.err.find("VB_0.bin"), std::string::npos) << run.result.err;
        // The swapped-in link stays, or the old file is put back over it.
        Snapshot with_link = earlier;
        with_link["m/VB_0.bin"] = "-> " + secret;
        EXPECT_TRUE(now == earlier || now == with_link) << "the folder is not as it was";
        EXPECT_EQ(TempDir::Slurp(second), old_bytes);
    }
}

// The machinery itself: the swap really puts a link there, so that a plain
// in-place writer would write through it.
TEST(SavePromises, SwapActionPutsALinkUnderTheNameBeforeTheOpen)
{
    TempDir dir;
    const std::string target = dir.Put("target", "outside");
    dir.Put("in/name.bin", "inside");
    const ProgramResult r = RunProgram(
        "/bin/sh", {"-c", "printf new 1<> in/name.bin"}, "", dir.path(), false,
        {std::string("LD_PRELOAD=") + COBALT_FAULT_PRELOAD, "COBALT_SWAP_NAME=name.bin", "COBALT_SWAP_TO=" + target});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(fs::read_symlink(dir / "in/name.bin"), target);
    EXPECT_EQ(TempDir::Slurp(target), "newside");
    EXPECT_EQ(TempDir::Entries(dir / "in"), std::vector<std::string>{"name.bin"});
}

TEST(SavePromises, SpecialFilesUnderABufferNameAreNeverOpened)
{
    const Save save = DriverSave("xml");
    TempDir base, clean;
    save.setup(base);
    Restore(clean.path(), TempDir::Snapshot(base.path()));
    ASSERT_EQ(RunProgram(save.program, save.args(clean.path()), "", clean.path()).exit_code, 0);
    const Snapshot saved = TempDir::Snapshot(clean.path());

    for (const std::string kind : {"FIFO", "socket"})
    {
        SCOPED_TRACE(kind);
        TempDir dir;
        Restore(dir.path(), TempDir::Snapshot(base.path()));
        const std::string name = dir / "m/VB_1.bin";
        fs::remove(name);
        if (kind == "FIFO")
            ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
        else
        {
            const int s = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr = {};
            addr.sun_family = AF_UNIX;
            ASSERT_LT(name.size(), sizeof(addr.sun_path));
            name.copy(addr.sun_path, name.size());
            ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
            close(s);
        }
        const Snapshot earlier = SafeSnapshot(dir.path());

        RunOptions options;
        options.cwd = dir.path();
        options.timeout_seconds = 20;
        const ProgramResult r = RunProgram(save.program, save.args(dir.path()), options);
        ASSERT_FALSE(r.timed_out) << "the save blocked on the " << kind;
        if (r.exit_code == 0)
            EXPECT_EQ(SafeSnapshot(dir.path()), saved);
        else
        {
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_NE(r.err.find("VB_1.bin"), std::string::npos) << r.err;
            EXPECT_EQ(SafeSnapshot(dir.path()), earlier);
        }
    }
}

TEST(SavePromises, ExportTo3DMReplacesALinkAmongTheDumpsOrRefuses)
{
    const Save save = DriverSave("dumps");
    TempDir dir, clean, elsewhere;
    save.setup(dir);
    Restore(clean.path(), TempDir::Snapshot(dir.path()));
    ASSERT_EQ(RunProgram(save.program, save.args(clean.path()), "", clean.path()).exit_code, 0);
    const Snapshot saved = TempDir::Snapshot(clean.path());

    const std::string outside = elsewhere.Put("file", "a file elsewhere");
    fs::remove(dir / "0.vb");
    fs::create_symlink(outside, dir / "0.vb");
    const Snapshot earlier = TempDir::Snapshot(dir.path());

    const ProgramResult r = RunProgram(save.program, save.args(dir.path()), "", dir.path());
    EXPECT_EQ(TempDir::Slurp(outside), "a file elsewhere") << "the export wrote through the link";
    if (r.exit_code == 0)
    {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "0.vb")));
        EXPECT_EQ(TempDir::Snapshot(dir.path()), saved);
    }
    else
    {
        EXPECT_NE(r.err.find("0.vb"), std::string::npos) << r.err;
        EXPECT_EQ(TempDir::Snapshot(dir.path()), earlier);
    }
}

// --- Files of other users, and files of several names --------------------------------

TEST(SavePromises, ASharedStickyFolderWhoseFilesBelongToAnotherUserIsSaved)
{
    SKIP_UNLESS_ROOT();
    const User a = AsUser(kUserA), b = AsUser(kUserB);
    ASSERT_RUNNABLE_BY(b);
    const Save save = DriverSave("xml");
    TempDir shared, clean, tmp;
    save.setup(shared);
    Restore(clean.path(), TempDir::Snapshot(shared.path()));
    ASSERT_EQ(RunProgram(save.program, save.args(clean.path()), "", clean.path()).exit_code, 0);
    const Snapshot saved = TempDir::Snapshot(clean.path());

    ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
    for (const auto &e : fs::recursive_directory_iterator(shared.path()))
    {
        if (e.is_directory())
            ASSERT_EQ(chmod(e.path().c_str(), 01777), 0);
        else
        {
            ASSERT_EQ(lchown(e.path().c_str(), a.uid, a.gid), 0);
            ASSERT_EQ(chmod(e.path().c_str(), 0666), 0);
        }
    }
    GiveTo(tmp, b);

    RunOptions options;
    options.cwd = shared.path();
    options.uid = b.uid;
    options.gid = b.gid;
    options.env = {"TMPDIR=" + tmp.path(), "XDG_STATE_HOME=" + StateHomeOf(b)};
    const ProgramResult r = RunProgram(Reachable(save.program, b), save.args(shared.path()), options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(TempDir::Snapshot(shared.path()), saved);
    EXPECT_TRUE(Paths(tmp.path()).empty()) << "the save left files in $TMPDIR";
}

// A file with two names (a mod manager's deployed copy is often a hard link
// to its staged one): each program's save is seen under both.
TEST(SavePromises, EveryNameOfAHardLinkedFileSeesTheSave)
{
    const std::map<std::string, std::string> output = {
        {"Kestrel", "model.fbx"}, {"Harrier", "run.fbx"}, {"Goshawk", "walk.g1a"}, {"Shrike", "model.g1m"}};
    for (const Save &save : ProgramSaves())
    {
        SCOPED_TRACE(save.name);
        const std::string file = output.at(save.name);
        TempDir reference, dir, elsewhere;
        save.setup(reference);
        const ProgramResult plain = RunProgram(save.program, save.args(reference.path()), save.input, reference.path());
        ASSERT_EQ(plain.exit_code, save.saved_code) << plain.err;
        const std::string want = TempDir::Slurp(reference / file);

        save.setup(dir);
        const std::string second = elsewhere / "deployed";
        fs::create_hard_link(dir / file, second);
        const std::string before = TempDir::Slurp(second);
        ASSERT_NE(before, want) << "the save changes nothing";
        const ProgramResult r = RunProgram(save.program, save.args(dir.path()), save.input, dir.path());
        EXPECT_EQ(r.exit_code, save.saved_code) << r.err;
        EXPECT_EQ(TempDir::Slurp(dir / file), want);
        EXPECT_EQ(TempDir::Slurp(second), want) << "the other name keeps the old file";
        EXPECT_EQ(fs::hard_link_count(second), 2u);
    }
}

// A file written in place (it has a second name) that grows past what the
// copy moves at once: a kill between the pieces leaves a length that is
// neither the old file's nor the new one's, and the next save into the
// folder must still see that the killed save left it, and finish it.
TEST(SavePromises, AFileKilledHalfWrittenInPlaceIsMadeWholeByTheNextSave)
{
    Save save;
    save.name = "big";
    save.program = SaveModel();
    save.args = [](const std::string &dir) { return std::vector<std::string>{"big", dir, "1"}; };
    save.saved_code = 0;
    save.arms_itself = true;
    auto prepare = [](const TempDir &dir) {
        const ProgramResult first = RunProgram(SaveModel(), {"big", dir.path(), "0"}, "", dir.path());
        EXPECT_EQ(first.exit_code, 0) << first.err;
        fs::create_directory(dir / "other");
        fs::create_hard_link(dir / "big.bin", dir / "other/big.bin");
        return TempDir::Slurp(dir / "big.bin");
    };

    TempDir clean;
    const std::string old_bytes = prepare(clean);
    const FaultRun plain = RunWith(save, clean.path(), {});
    ASSERT_EQ(plain.result.exit_code, 0) << plain.result.err;
    const std::string new_bytes = TempDir::Slurp(clean / "big.bin");
    ASSERT_EQ(TempDir::Slurp(clean / "other/big.bin"), new_bytes) << "not written in place";
    ASSERT_GT(new_bytes.size(), 2 * old_bytes.size());

    int killed = 0;
    for (long at = 1; at <= plain.calls && static_cast<size_t>(at) <= plain.kinds.size(); at++)
    {
        if (plain.kinds[at - 1] != 'w')
            continue;
        SCOPED_TRACE("killed before call " + std::to_string(at) + " (" + plain.kinds + ")");
        TempDir dir;
        prepare(dir);
        const FaultRun run = RunWith(save, dir.path(), {"COBALT_KILL_CALL=" + std::to_string(at)});
        ASSERT_EQ(run.result.term_signal, SIGKILL) << run.result.err;
        killed++;
        const ProgramResult next = RunProgram(SaveModel(), {"note", dir.path()}, "", dir.path());
        EXPECT_EQ(next.exit_code, 0) << next.err;
        const std::string now = TempDir::Slurp(dir / "big.bin");
        EXPECT_TRUE(now == old_bytes || now == new_bytes) << "big.bin is neither whole file (" << now.size()
                                                          << " bytes)";
        EXPECT_EQ(TempDir::Slurp(dir / "other/big.bin"), now);
        for (const auto &[rel, content] : TempDir::Snapshot(dir.path()))
            EXPECT_NE(fs::path(rel).filename().string()[0], '.') << rel << " is left behind";
    }
    EXPECT_GT(killed, 2);
}

// --- What a killed save leaves, and who may act on it ---------------------------

// Runs save_model with `args` as `user` (with that user's state folder), in
// `dir`, with `env` added.
ProgramResult ModelRun(const std::vector<std::string> &args, const std::string &dir, const User &user,
                       std::vector<std::string> env = {})
{
    RunOptions options;
    options.cwd = dir;
    options.uid = user.uid;
    options.gid = user.gid;
    if (user.other())
        env.push_back("XDG_STATE_HOME=" + StateHomeOf(user));
    options.env = env;
    return RunProgram(SaveModelAs(user), args, options);
}

// The compile of the folder's document as `user`: one of the two variants,
// or a refusal that says a save was interrupted. The variant, or -1.
int CompileWhole(const std::string &dir, const User &user, std::vector<std::string> env = {},
                 std::string *err = nullptr)
{
    const ProgramResult r = ModelRun({"compile", dir}, dir, user, env);
    if (err)
        *err = r.err;
    if (r.exit_code == 0 && (r.out == "0\n" || r.out == "1\n"))
        return r.out[0] - '0';
    EXPECT_EQ(r.exit_code, 1) << "the compile gives a model that neither save made:\n" << r.out << r.err;
    EXPECT_NE(r.err.find("was interrupted"), std::string::npos) << r.err;
    return -1;
}

// Hidden entries of a folder tree (what a save may leave behind).
std::vector<std::string> HiddenIn(const std::string &dir)
{
    std::vector<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string()[0] == '.')
            out.push_back(e.path().string());
    return out;
}

void RemoveContents(const std::string &dir)
{
    for (const auto &e : fs::directory_iterator(dir))
        fs::remove_all(e.path());
}

// A table of cases run in turn; one that runs saves as other users is left
// out, with one line, when we are not root.
struct TableCase
{
    const char *name;
    bool needs_root;
    void (*run)();
};

void RunTable(const std::vector<TableCase> &cases)
{
    for (const TableCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0)
        {
            std::printf("[ skipped  ] %s: runs saves as other users, which needs root\n", c.name);
            continue;
        }
        c.run();
    }
}

// Journals that came in an archive (one crafted, naming a folder elsewhere
// and a decoy; one made by this program on another machine, with another
// key): the save saves and nothing they name changes.
void JournalsFromAnArchive()
{
    namespace jr = Utils::save::journal;
    TempDir dir, outside;
    DriverSave("xml").setup(dir);
    outside.Put("notes.backup", "mine");
    dir.Put("report.txt", "the report");
    dir.Put("readme.md", "a decoy");
    dir.Put(".report.txt.backup-old", "a decoy");
    auto name = [](const std::string &n) { return std::to_string(n.size()) + ":" + n; };
    dir.Put(".cobalt-save", "cobalt-save 1 " + name("backup") + "\nstate placing\nfolder " + name(outside.path() + "/") +
                                "\nfile R 1 0 0 0 0 1 " + name("report.txt") + " 1 " + name("readme.md") + " 1 " +
                                name("readme.md") + "\nend\n");
    fs::create_directory(dir / ".cobalt-save-3");
    struct stat dir_st, report_st;
    ASSERT_EQ(stat(dir.path().c_str(), &dir_st), 0);
    ASSERT_EQ(stat((dir / "report.txt").c_str(), &report_st), 0);
    Utils::save::Entry e;
    e.had_old = true;
    e.target = {0, "report.txt"};
    e.staged = {0, ".report.txt.backup"};
    e.old = {0, ".report.txt.backup-old"};
    e.staged_dev = report_st.st_dev;
    e.staged_ino = report_st.st_ino;
    jr::Folder base;
    base.index = 0;
    base.kind = jr::Folder::BASE;
    uint8_t other_key[jr::KEY_SIZE];
    memset(other_key, 0x5a, sizeof other_key);
    const int dir_fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    jr::Writer w;
    ASSERT_TRUE(w.Create(dir_fd,
                         {jr::SaveRecord("backup"), jr::FolderRecord(base), jr::FileRecord(e),
                          jr::StateRecord(jr::PLACING)},
                         true, other_key));
    w.Close();
    close(dir_fd);
    ASSERT_TRUE(fs::exists(dir / ".cobalt-save-2"));
    const Snapshot outside_before = TempDir::Snapshot(outside.path());
    Snapshot shipped;
    for (const std::string n : {"report.txt", "readme.md", ".report.txt.backup-old", ".cobalt-save", ".cobalt-save-2"})
        shipped[n] = TempDir::Slurp(dir / n);

    const ProgramResult r = ModelRun({"xml", dir.path(), "1"}, dir.path(), User());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(CompileWhole(dir.path(), User()), 1);
    EXPECT_EQ(TempDir::Snapshot(outside.path()), outside_before);
    for (const auto &[n, content] : shipped)
        EXPECT_EQ(TempDir::Slurp(dir / n), content) << n;
    EXPECT_TRUE(fs::is_directory(dir / ".cobalt-save-3"));
}

// Things another user put under the journal's names, in a shared sticky
// folder and in a shared $TMPDIR: the save saves and leaves them be.
void PlantedByAnotherUser()
{
    const User a = AsUser(kUserA), b = AsUser(kUserB);
    TempDir dir, tmp;
    DriverSave("xml").setup(dir);
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
    for (const auto &e : fs::recursive_directory_iterator(dir.path()))
        ASSERT_EQ(lchown(e.path().c_str(), a.uid, a.gid), 0);
    ASSERT_EQ(chmod((dir / "m").c_str(), 0755), 0);
    struct stat st;
    ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
    for (const std::string &where : {dir.path(), tmp.path()})
    {
        fs::create_symlink("/etc/passwd", where + "/.cobalt-save");
        ASSERT_EQ(mkfifo((where + "/.cobalt-save-2").c_str(), 0600), 0);
        fs::create_directory(where + "/.cobalt-save-3");
        ASSERT_EQ(close(open((where + "/.cobalt-save-4").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
        const std::string old_kind = "/cobalt-save-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
        ASSERT_EQ(mkfifo((where + old_kind).c_str(), 0600), 0);
        fs::create_directory(where + "/cobalt-" + std::to_string(a.uid));
        for (const auto &e : fs::directory_iterator(where))
            if (e.path().filename().string().find("cobalt") != std::string::npos)
            {
                ASSERT_EQ(lchown(e.path().c_str(), b.uid, b.gid), 0);
            }
    }
    const Snapshot before = SafeSnapshot(tmp.path());
    const ProgramResult r = ModelRun({"xml", dir.path(), "1"}, dir.path(), a, {"TMPDIR=" + tmp.path()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(CompileWhole(dir.path(), a), 1);
    EXPECT_EQ(SafeSnapshot(tmp.path()), before);
    for (const std::string n : {".cobalt-save", ".cobalt-save-2", ".cobalt-save-3", ".cobalt-save-4"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / n))) << n;
}

// Killed while writing in place, in a folder that takes no new files, with
// one $TMPDIR; that $TMPDIR then wiped and the next runs made with another:
// no silent mix, the next save gives back a whole model, and nothing undoes
// it later.
void KilledInPlaceThenAnotherTmpdir()
{
    const User a = AsUser(kUserA);
    const Save save = DriverSave("xml");
    TempDir base;
    save.setup(base);
    const Snapshot earlier = TempDir::Snapshot(base.path());
    TempDir clean, clean_tmp;
    Restore(clean.path(), earlier);
    LockFoldersOf(clean.path(), a);
    GiveTo(clean_tmp, a);
    const FaultRun plain = RunWith(save, clean.path(), {"TMPDIR=" + clean_tmp.path()}, a);
    ASSERT_EQ(plain.result.exit_code, 0) << plain.result.err;
    const std::vector<long> picks = Picks(plain.kinds, plain.calls);
    ASSERT_FALSE(picks.empty());
    for (size_t i = 0; i < picks.size(); i += std::max<size_t>(1, picks.size() / 6))
    {
        const long at = picks[i];
        SCOPED_TRACE("killed at call " + std::to_string(at) + " of " + plain.kinds);
        TempDir dir, ta, tb;
        Restore(dir.path(), earlier);
        LockFoldersOf(dir.path(), a);
        GiveTo(ta, a);
        GiveTo(tb, a);
        const FaultRun run =
            RunWith(save, dir.path(), {"COBALT_KILL_CALL=" + std::to_string(at), "TMPDIR=" + ta.path()}, a);
        EXPECT_EQ(run.result.term_signal, SIGKILL) << run.result.err;
        RemoveContents(ta.path());
        CompileWhole(dir.path(), a, {"TMPDIR=" + tb.path()});
        const ProgramResult again = ModelRun({"xml", dir.path(), "1"}, dir.path(), a, {"TMPDIR=" + tb.path()});
        EXPECT_EQ(again.exit_code, 0) << again.err;
        EXPECT_EQ(CompileWhole(dir.path(), a, {"TMPDIR=" + ta.path()}), 1);
        const ProgramResult later = ModelRun({"bins", dir.path(), "1"}, dir.path(), a, {"TMPDIR=" + ta.path()});
        EXPECT_EQ(later.exit_code, 0) << later.err;
        EXPECT_EQ(CompileWhole(dir.path(), a, {"TMPDIR=" + tb.path()}), 1);
        EXPECT_EQ(TempDir::Snapshot(dir.path()), TempDir::Snapshot(clean.path()));
        for (const std::string &left : Paths(ta.path()))
            ADD_FAILURE() << left << " is left in $TMPDIR";
        for (const std::string &left : Paths(tb.path()))
            ADD_FAILURE() << left << " is left in $TMPDIR";
        if (::testing::Test::HasFailure())
            return;
    }
}

// A group folder (setgid, 2775) of two users: A's save is killed half-way;
// B's compile refuses and names A; B's save saves; A's next save into the
// folder keeps B's files and leaves nothing of the killed save.
void GroupFolder()
{
    const gid_t group = 40100;
    const User a{kUserA, group}, b{kUserB, group};
    const Save save = DriverSave("xml");
    TempDir dir, probe;
    ASSERT_EQ(chown(dir.path().c_str(), 0, group), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 02775), 0);
    const mode_t old_mask = umask(002);
    struct Restorer
    {
        mode_t mask;
        ~Restorer() { umask(mask); }
    } restore{old_mask};
    TempDir first;
    ASSERT_EQ(RunProgram(SaveModel(), {"xml", first.path(), "0"}, "", first.path()).exit_code, 0);
    Restore(probe.path(), TempDir::Snapshot(first.path()));
    const FaultRun plain = RunWith(save, probe.path(), {}, User());
    ASSERT_GT(plain.steps, 2);

    // The first step at which the killed save leaves files of two saves.
    bool mixed = false;
    for (long at = 1; at <= plain.steps && !mixed; at++)
    {
        SCOPED_TRACE("killed before placing step " + std::to_string(at));
        RemoveContents(dir.path());
        ASSERT_EQ(ModelRun({"xml", dir.path(), "0"}, dir.path(), a).exit_code, 0);
        const FaultRun killed = RunWith(save, dir.path(), {"COBALT_KILL_AT=" + std::to_string(at)}, a);
        EXPECT_EQ(killed.result.term_signal, SIGKILL) << killed.result.err;
        std::string err;
        if (CompileWhole(dir.path(), b, {}, &err) >= 0)
            continue;
        mixed = true;
        EXPECT_NE(err.find("40001"), std::string::npos) << err;

        const ProgramResult saved = ModelRun({"xml", dir.path(), "1"}, dir.path(), b);
        EXPECT_EQ(saved.exit_code, 0) << saved.err;
        EXPECT_EQ(CompileWhole(dir.path(), b), 1);

        // B's save changed the files A's killed save left: A's next save of
        // another file places nothing of it and keeps both versions, until
        // A saves the document again.
        const ProgramResult note = ModelRun({"note", dir.path()}, dir.path(), a);
        EXPECT_EQ(note.exit_code, 0) << note.err;
        EXPECT_EQ(CompileWhole(dir.path(), a), 1);
        const ProgramResult again = ModelRun({"xml", dir.path(), "0"}, dir.path(), a);
        EXPECT_EQ(again.exit_code, 0) << again.err;
        EXPECT_EQ(CompileWhole(dir.path(), a), 0);
        EXPECT_EQ(HiddenIn(dir.path()), std::vector<std::string>());
    }
    EXPECT_TRUE(mixed) << "no kill left files of two saves";
}

TEST(SavePromises, WhatAKilledSaveLeavesIsActedOnOnlyByItsOwnUser)
{
    RunTable({
        {"journals from an archive", false, JournalsFromAnArchive},
        {"planted by another user", true, PlantedByAnotherUser},
        {"killed in place, then another $TMPDIR", true, KilledInPlaceThenAnotherTmpdir},
        {"a group folder", true, GroupFolder},
    });
}

// --- What others, archives and the system leave ---------------------------------

namespace jr = Utils::save::journal;

// save_model as `user` in `dir`, with `env` as the only settings of ours
// (a bare "NAME" unsets NAME).
ProgramResult RunModel(const std::vector<std::string> &args, const std::string &dir, const User &user,
                       const std::vector<std::string> &env)
{
    return RunProgram(SaveModelAs(user), args, RunAs(user, dir, env));
}

// Variant 0 of the xml save in `dir`, its files and folders `user`'s.
void EarlierFor(const TempDir &dir, const User &user)
{
    DriverSave("xml").setup(dir);
    if (user.other())
        ChownTree(dir.path(), user);
}

// A folder made for `user`, mode 0700 (or `mode`).
std::string FolderFor(const std::string &path, const User &user, mode_t mode = 0700)
{
    fs::create_directories(path);
    if (user.other())
    {
        EXPECT_EQ(lchown(path.c_str(), user.uid, user.gid), 0) << path;
    }
    EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
    return path;
}

void WriteBytes(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

struct stat StatOf(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The best of three wall-clock times of `run`, in seconds.
double BestTime(const std::function<void()> &run)
{
    double best = 1e30;
    for (int i = 0; i < 3; i++)
    {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// A journal-shaped file of another user: a first record, then `count`
// folder records, with digests of zeros.
std::string ManyRecords(size_t count, dev_t dev, ino_t ino)
{
    const std::string zeros(40, '0');
    auto record = [&](const std::string &body) { return "r " + std::to_string(body.size()) + " " + body + " " + zeros + "\n"; };
    std::string out = record("save 6:ABCDEF 40002 " + std::to_string(dev) + " " + std::to_string(ino));
    out.reserve(count * 64);
    for (size_t i = 0; i < count; i++)
        out += record("folder " + std::to_string(i) + " " + std::to_string(dev) + " " + std::to_string(i) + " apart");
    return out;
}

void EightNamesFromAnArchive()
{
    TempDir dir;
    EarlierFor(dir, User());
    Snapshot shipped;
    for (int slot = 0; slot < jr::SLOTS; slot++)
    {
        shipped[jr::Name(slot)] = "came with the archive " + std::to_string(slot);
        dir.Put(jr::Name(slot), shipped[jr::Name(slot)]);
    }
    const ProgramResult r = RunModel({"xml", dir.path(), "1"}, dir.path(), User(), {});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(CompileWhole(dir.path(), User()), 1);
    // Killed half-way, with its journal in the state folder: the next save
    // sees to it.
    const Save save = DriverSave("xml");
    const FaultRun plain = RunWith(save, dir.path(), {});
    ASSERT_EQ(plain.result.exit_code, 0) << plain.result.err;
    const FaultRun killed = RunWith(save, dir.path(), {"COBALT_KILL_AT=" + std::to_string(plain.steps / 2 + 1)});
    EXPECT_EQ(killed.result.term_signal, SIGKILL) << killed.result.err;
    const ProgramResult note = RunModel({"note", dir.path()}, dir.path(), User(), {});
    EXPECT_EQ(note.exit_code, 0) << note.err;
    EXPECT_EQ(CompileWhole(dir.path(), User()), 1);
    for (const auto &[name, content] : shipped)
        EXPECT_EQ(TempDir::Slurp(dir / name), content) << name;
    EXPECT_EQ(HiddenIn(dir.path()).size(), shipped.size());
    EXPECT_FALSE(fs::exists(jr::StoreRoot(false) + jr::StoreName(dir.path() + "/")))
        << "the journal's store is left";
}

void EightEmptyFilesOfAnotherUser()
{
    const User a = AsUser(kUserA), b = AsUser(kUserB);
    TempDir dir;
    EarlierFor(dir, a);
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    for (int slot = 0; slot < jr::SLOTS; slot++)
    {
        const std::string path = dir.Put(jr::Name(slot));
        ASSERT_EQ(lchown(path.c_str(), b.uid, b.gid), 0);
    }
    const ProgramResult r = ModelRun({"xml", dir.path(), "1"}, dir.path(), a);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(CompileWhole(dir.path(), a), 1);
    for (int slot = 0; slot < jr::SLOTS; slot++)
        EXPECT_EQ(StatOf(dir / jr::Name(slot)).st_size, 0) << jr::Name(slot);
}

void HugeAndManyRecordJournalsOfAnotherUser()
{
    const User a = AsUser(kUserA), b = AsUser(kUserB);
    TempDir clean, hostile;
    for (const TempDir *d : {&clean, &hostile})
    {
        EarlierFor(*d, a);
        ASSERT_EQ(chmod(d->path().c_str(), 01777), 0);
    }
    const struct stat st = StatOf(hostile.path());
    for (int slot = 0; slot + 1 < jr::SLOTS; slot++)
    {
        const std::string path = hostile.Put(jr::Name(slot), "r 5 ");
        ASSERT_EQ(truncate(path.c_str(), 256 << 20), 0);
        ASSERT_EQ(lchown(path.c_str(), b.uid, b.gid), 0);
    }
    const std::string many = hostile.Put(jr::Name(jr::SLOTS - 1), ManyRecords(256000, st.st_dev, st.st_ino));
    ASSERT_EQ(lchown(many.c_str(), b.uid, b.gid), 0);
    ASSERT_GT(fs::file_size(many), 8u << 20);

    double time[2][2];
    for (int i = 0; i < 2; i++)
    {
        const std::string dir = (i == 0 ? clean : hostile).path();
        time[i][0] = BestTime([&] {
            const ProgramResult r = ModelRun({"xml", dir, "1"}, dir, a);
            EXPECT_EQ(r.exit_code, 0) << r.err;
        });
        time[i][1] = BestTime([&] { EXPECT_EQ(CompileWhole(dir, a), 1); });
    }
    std::printf("[ timing   ] save %.3f s clean, %.3f s beside the journals; compile %.3f s, %.3f s\n", time[0][0],
                time[1][0], time[0][1], time[1][1]);
    EXPECT_LT(time[1][0], 4 * time[0][0]) << "the save";
    EXPECT_LT(time[1][1], 4 * time[0][1]) << "the compile";
}

void OwnJournalReadInLinearTime()
{
    TempDir dir;
    const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    double time[2];
    const size_t counts[2] = {32000, 128000};
    for (int i = 0; i < 2; i++)
    {
        std::vector<std::string> records = {jr::SaveRecord("ABCDEF")};
        for (size_t k = 0; k < counts[i]; k++)
        {
            jr::Folder f;
            f.index = static_cast<int>(k);
            records.push_back(jr::FolderRecord(f));
        }
        jr::Writer w;
        ASSERT_TRUE(w.Create(fd, records, false)) << strerror(errno);
        const std::string name = w.FileName();
        w.Close();
        jr::Journal j;
        time[i] = BestTime([&] { EXPECT_EQ(jr::Read(fd, name, j), jr::Found::OURS); });
        EXPECT_EQ(j.folders.size(), counts[i]);
        unlinkat(fd, name.c_str(), 0);
    }
    close(fd);
    std::printf("[ timing   ] our journal of %zu records read in %.3f s, of %zu in %.3f s\n", counts[0], time[0],
                counts[1], time[1]);
    EXPECT_LT(time[1], 8 * time[0]) << "four times the records";
}

void SquattedTemporaryFallback()
{
    const User a = AsUser(kUserA), b = AsUser(kUserB);
    TempDir dir, tmp;
    EarlierFor(dir, User());
    LockFoldersOf(dir.path(), a);   // the save needs a store
    ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
    const std::string squat = FolderFor(tmp / ("cobalt-" + std::to_string(a.uid)), b, 0777);
    const std::vector<std::string> env = {"XDG_STATE_HOME", "HOME=/nonexistent-home-" + std::to_string(a.uid),
                                          "TMPDIR=" + tmp.path()};
    const ProgramResult r = RunModel({"xml", dir.path(), "1"}, dir.path(), a, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(CompileWhole(dir.path(), a, env), 1);
    EXPECT_TRUE(fs::is_empty(squat));
    const struct stat own = StatOf(squat + "-2");
    EXPECT_EQ(own.st_uid, a.uid);
    EXPECT_EQ(own.st_mode & 07777, 0700u);
}

void StateFolderUnusable()
{
    const User a = AsUser(kUserA);
    TempDir base;
    OpenToAll(base.path());
    const std::string mine = FolderFor(base / "mine", a, 0755);
    const std::string root_owned = base.Put("root/.keep");
    OpenToAll(base / "root");
    FolderFor(base / "tmp", a);
    struct Case
    {
        const char *name;
        std::vector<std::string> env;
    };
    std::vector<Case> cases = {
        {"the parent of HOME belongs to root", {"XDG_STATE_HOME", "HOME=" + base / "root/home", "TMPDIR=" + base / "tmp"}},
        {"no home and TMPDIR relative", {"XDG_STATE_HOME", "HOME", "TMPDIR=relative/tmp"}},
    };
    // A full file system under the state folder, where one can be mounted.
    const std::string full = FolderFor(base / "full", a, 0755);
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k,mode=0755,uid=40001,gid=40001") == 0)
    {
        const std::string filler = full + "/filler";
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'x');
        while (fd >= 0 && write(fd, block.data(), block.size()) > 0)
        {
        }
        close(fd);
        cases.push_back({"its file system full", {"XDG_STATE_HOME=" + full + "/state", "TMPDIR=" + base / "tmp"}});
    }
    else
        std::printf("[ skipped  ] the state folder on a full file system: no file system can be mounted here\n");
    (void)mine;
    (void)root_owned;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EarlierFor(dir, a);
        const ProgramResult r = RunModel({"xml", dir.path(), "1"}, dir.path(), a, c.env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(CompileWhole(dir.path(), a, c.env), 1);
        const ProgramResult d = RunModel({"dumps", dir.path(), "0"}, dir.path(), a, c.env);
        EXPECT_EQ(d.exit_code, 0) << d.err;
        EXPECT_EQ(HiddenIn(dir.path()), std::vector<std::string>());
    }
    EXPECT_FALSE(fs::exists(base / "root/home")) << "a home was made";
    umount2(full.c_str(), MNT_DETACH);
}

void DamagedKey()
{
    const User a = AsUser(kUserA), b = AsUser(kUserB);
    struct Case
    {
        const char *name;
        std::function<void(const std::string &key)> damage;
    } cases[] = {
        {"three bytes", [&](const std::string &key) { WriteBytes(key, "abc"); ChownTree(key, a); chmod(key.c_str(), 0600); }},
        {"a folder", [&](const std::string &key) { fs::create_directories(key + "/inside"); ChownTree(key, a); }},
        {"a link", [&](const std::string &key) { fs::create_symlink("/etc/hostname", key); ChownTree(key, a); }},
        {"mode 0644", [&](const std::string &key) { WriteBytes(key, std::string(32, 'k')); ChownTree(key, a); chmod(key.c_str(), 0644); }},
        {"another user's", [&](const std::string &key) { WriteBytes(key, std::string(32, 'k')); ChownTree(key, b); chmod(key.c_str(), 0600); }},
    };
    for (const Case &c : cases)
        for (bool store : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (store ? ", a folder that takes no new files" : ""));
            TempDir dir, state;
            EarlierFor(dir, store ? User() : a);
            if (store)
                LockFoldersOf(dir.path(), a);
            OpenToAll(state.path());
            const std::string folder = FolderFor(state / "cobalt", a);
            c.damage(folder + "/key");
            const std::vector<std::string> env = {"XDG_STATE_HOME=" + state.path()};
            const ProgramResult r = RunModel({"xml", dir.path(), "1"}, dir.path(), a, env);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err.find("Success"), std::string::npos) << r.err;
            EXPECT_EQ(CompileWhole(dir.path(), a, env), 1);
            const struct stat key = StatOf(folder + "/key");
            EXPECT_TRUE(S_ISREG(key.st_mode));
            EXPECT_EQ(key.st_uid, a.uid);
            EXPECT_EQ(key.st_mode & 0777, 0600u);
            EXPECT_EQ(key.st_size, 32);
            for (const auto &e : fs::directory_iterator(folder))
                EXPECT_TRUE(e.path().filename().string().rfind("key", 0) == 0) << e.path() << " is left";
        }
}

void CannotKeepItsJournal()
{
    const User a = AsUser(kUserA), b = AsUser(kUserB);
    TempDir dir, closed, tmp;
    EarlierFor(dir, User());
    LockFoldersOf(dir.path(), a);
    const Snapshot before = TempDir::Snapshot(dir.path());
    OpenToAll(closed.path());
    ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
    for (int n = 1; n <= 16; n++)
        FolderFor(tmp / ("cobalt-" + std::to_string(a.uid) + (n == 1 ? "" : "-" + std::to_string(n))), b);
    const ProgramResult r = RunModel({"xml", dir.path(), "1"}, dir.path(), a,
                                     {"XDG_STATE_HOME=" + closed / "state", "HOME", "TMPDIR=" + tmp.path()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("state folder \"" + closed / "state/cobalt/\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_TRUE(TempDir::Snapshot(dir.path()) == before) << "the folder changed";
    EXPECT_TRUE(fs::is_empty(closed.path()));
}

void NothingMadeThatIsNotNeeded()
{
    const User a = AsUser(kUserA);
    TempDir base, dir, root_tmp;
    OpenToAll(base.path());
    EarlierFor(dir, a);
    {
        SCOPED_TRACE("a compile");
        const std::string fresh = FolderFor(base / "fresh", a);
        FolderFor(fresh + "/tmp", a);
        EXPECT_EQ(CompileWhole(dir.path(), a, {"XDG_STATE_HOME=" + fresh + "/state", "TMPDIR=" + fresh + "/tmp"}), 0);
        EXPECT_EQ(fs::directory_iterator(fresh)->path().filename(), "tmp");
        EXPECT_TRUE(fs::is_empty(fresh + "/tmp"));
        EXPECT_FALSE(fs::exists(fresh + "/state"));
    }
    {
        SCOPED_TRACE("a state folder that others may write");
        const std::string loose = FolderFor(base / "loose", a);
        FolderFor(loose + "/cobalt", a, 0777);
        FolderFor(base / "tmp", a);
        const ProgramResult r = RunModel({"xml", dir.path(), "1"}, dir.path(), a,
                                         {"XDG_STATE_HOME=" + loose, "TMPDIR=" + base / "tmp"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(StatOf(loose + "/cobalt").st_mode & 07777, 0777u);
        EXPECT_TRUE(fs::is_empty(loose + "/cobalt"));
    }
    {
        SCOPED_TRACE("root with another user's HOME");
        const std::string home = FolderFor(base / "home", a, 0755);
        TempDir own;
        EarlierFor(own, User());
        for (const std::string &xdg : {std::string("XDG_STATE_HOME"), "XDG_STATE_HOME=" + home + "/.local/state"})
        {
            const ProgramResult r = RunModel({"xml", own.path(), "1"}, own.path(), User(),
                                             {xdg, "HOME=" + home, "TMPDIR=" + root_tmp.path()});
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_TRUE(fs::is_empty(home)) << "root made folders in the user's home (" << xdg << ")";
        }
    }
}

// The words of the system in every program's message when it may not
// write where it writes, and where a name is a device, too long, or the
// disk is full.
void MessagesNameTheCause()
{
    const User a = AsUser(kUserA);
    const std::map<std::string, std::string> output = {
        {"Kestrel", "model.fbx"}, {"Harrier", "run.fbx"}, {"Goshawk", "walk.g1a"}, {"Shrike", "model.g1m"}};
    auto expect_reason = [](const ProgramResult &r, const char *reason) {
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("No such file or directory"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(": Success"), std::string::npos) << r.err;
    };
    for (const Save &save : ProgramSaves())
    {
        SCOPED_TRACE(save.name + " in a folder its user may not write");
        TempDir dir;
        save.setup(dir);
        if (save.name != "Shrike")
            fs::remove(dir / output.at(save.name));
        OpenToAll(dir.path());
        const ProgramResult r = RunProgram(Reachable(save.program, a), save.args(dir.path()),
                                           [&] { RunOptions o = RunAs(a, dir.path(), {"XDG_STATE_HOME=" + StateHomeOf(a)}); o.input = save.input; return o; }());
        expect_reason(r, "Permission denied");
    }
    {
        SCOPED_TRACE("Kestrel over a folder whose FBX folder is read-only");
        TempDir dir;
        ProgramSaves()[0].setup(dir);
        fs::remove(dir / "model.fbx");
        ChownTree(dir.path(), a);
        OpenToAll(dir.path());
        FolderFor(dir / "FBX", User(), 0755);
        RunOptions o = RunAs(a, dir.path(), {"XDG_STATE_HOME=" + StateHomeOf(a)});
        o.input = "\n";
        const ProgramResult r = RunProgram(Reachable(ToolPath("Kestrel"), a), {dir.path()}, o);
        expect_reason(r, "Permission denied");
    }
    {
        SCOPED_TRACE("a document named by a link to a device");
        TempDir dir;
        fs::create_symlink("/dev/null", dir / "m.g1m.xml");
        const ProgramResult r = RunModel({"xml", dir.path(), "1"}, dir.path(), User(), {});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("is a device"), std::string::npos) << r.err;
    }
    {
        SCOPED_TRACE("a document name too long");
        TempDir dir;
        const std::vector<uint8_t> bytes = g1mfix::MakeSkinnedModel();
        G1mFile model;
        ASSERT_TRUE(model.Load(bytes.data(), bytes.size()));
        model.SetDefaultBoneNames();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(model.SmartSave(dir / (std::string(300, 'n') + ".g1m.xml")));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("File name too long"), std::string::npos) << err;
    }
    for (const char *mode : {"xml", "dumps"})
    {
        SCOPED_TRACE(std::string(mode) + " on a full disk");
        const Save save = DriverSave(mode);
        TempDir probe;
        save.setup(probe);
        const FaultRun plain = RunWith(save, probe.path(), {});
        ASSERT_EQ(plain.result.exit_code, 0) << plain.result.err;
        int full = 0;
        for (long at : Picks(plain.kinds, plain.calls))
        {
            TempDir dir;
            save.setup(dir);
            const FaultRun run = RunWith(save, dir.path(), {"COBALT_FAULT_AT=" + std::to_string(at), "COBALT_FAULT_MODE=full"});
            if (run.result.exit_code == 0)
                continue;
            EXPECT_NE(run.result.err.find("Error given by the system: "), std::string::npos)
                << "call " << at << ":\n" << run.result.err;
            full += run.result.err.find("No space left on device") != std::string::npos;
        }
        EXPECT_GT(full, 0);
    }
}

// Every save saves, or fails with a message naming the cause, whatever
// another user, an archive or the environment left in its way; and such
// leftovers cost a save or a compile little.
TEST(SavePromises, WhatOthersArchivesAndTheSystemLeaveNeverStopsASave)
{
    RunTable({
        {"all journal names taken by an archive's files", false, EightNamesFromAnArchive},
        {"all journal names taken by another user's empty files", true, EightEmptyFilesOfAnotherUser},
        {"another user's huge and many-record journals", true, HugeAndManyRecordJournalsOfAnotherUser},
        {"our own journal of many records", false, OwnJournalReadInLinearTime},
        {"the temporary fallback made by another user first", true, SquattedTemporaryFallback},
        {"no usable state folder where none is needed", true, StateFolderUnusable},
        {"a damaged key", true, DamagedKey},
        {"no place at all for a journal that needs one", true, CannotKeepItsJournal},
        {"nothing made that the save does not need", true, NothingMadeThatIsNotNeeded},
        {"messages name the cause", true, MessagesNameTheCause},
    });
}

// --- What the next run does after a killed save suits the files as they are now -------

// The kill points of a save (each placing step, each sync), as env settings,
// counted on a run in a copy of what `setup` lays out.
std::vector<std::string> KillPoints(const Save &save)
{
    TempDir dir;
    if (save.setup)
        save.setup(dir);
    const FaultRun plain = RunWith(save, dir.path(), {});
    EXPECT_EQ(plain.result.exit_code, save.saved_code) << plain.result.err;
    std::vector<std::string> out;
    for (long at = 1; at <= plain.steps; at++)
        out.push_back("COBALT_KILL_AT=" + std::to_string(at));
    for (long at = 1; at <= plain.syncs; at++)
        out.push_back("COBALT_KILL_SYNC_AT=" + std::to_string(at));
    return out;
}

bool HasJournal(const std::string &dir)
{
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().rfind(".cobalt-save", 0) == 0)
            return true;
    return false;
}

// Writes `bytes` over the start of a file in place (its inode kept), a
// moment later than anything before, as a hex editor or `dd conv=notrunc`.
void PatchInPlace(const std::string &path, const std::string &bytes)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f << bytes;
}

// A save killed once every file was in place, then edited by hand: the
// next save into the folder (`next`) keeps the edits, whatever it saves.
void EditsAfterAKillStay(const Save &save, const std::vector<std::string> &next,
                         const std::vector<std::string> &edited_in_place, const std::string &appended_to)
{
    Snapshot saved;
    {
        TempDir dir;
        if (save.setup)
            save.setup(dir);
        ASSERT_EQ(RunWith(save, dir.path(), {}).result.exit_code, save.saved_code);
        saved = Visible(TempDir::Snapshot(dir.path()));
    }
    int seen = 0;
    for (const std::string &point : KillPoints(save))
    {
        SCOPED_TRACE("killed at " + point);
        TempDir dir;
        if (save.setup)
            save.setup(dir);
        const FaultRun killed = RunWith(save, dir.path(), {point});
        ASSERT_EQ(killed.result.term_signal, SIGKILL) << killed.result.err;
        if (Visible(TempDir::Snapshot(dir.path())) != saved || !HasJournal(dir.path()))
            continue;   // not every file placed yet, or the journal gone already
        seen++;
        for (const std::string &rel : edited_in_place)
            PatchInPlace(dir / rel, "EDIT");
        std::ofstream(dir / appended_to, std::ios::app) << "<!-- a note of the user's -->\n";
        const Snapshot edited = Visible(TempDir::Snapshot(dir.path()));
        const ProgramResult r = RunProgram(SaveModel(), next, "", dir.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        Snapshot now = Visible(TempDir::Snapshot(dir.path()));
        for (const auto &[rel, content] : edited)
            EXPECT_EQ(now[rel], content) << rel << " lost the user's edit";
        // The killed save's files changed since: both versions of each stay
        // until the document is saved again.
        const ProgramResult again = RunProgram(save.program, save.args(dir.path()), "", dir.path());
        EXPECT_EQ(again.exit_code, save.saved_code) << again.err;
        EXPECT_EQ(HiddenIn(dir.path()), std::vector<std::string>());
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_GT(seen, 0) << "no kill came after every file was placed";
}

void XmlSaveKilledThenEdited()
{
    const Save save = DriverSave("xml");
    EditsAfterAKillStay(save, {"dumps", ".", "0"}, {"m/VB_0.bin"}, "m.g1m.xml");
}

void FirstExportKilledThenEdited()
{
    Save save;
    save.name = "first export";
    save.program = SaveModel();
    save.args = [](const std::string &dir) { return std::vector<std::string>{"dumps", dir, "0"}; };
    save.saved_code = 0;
    save.arms_itself = true;
    EditsAfterAKillStay(save, {"note", "."}, {"0.vb"}, "0.fmt");
}

// The (inode, last write) of each file a user sees: a save that rewrites
// one, even with the same bytes, changes it.
std::map<std::string, std::pair<ino_t, long long>> Identities(const std::string &dir)
{
    std::map<std::string, std::pair<ino_t, long long>> out;
    for (const auto &e : fs::recursive_directory_iterator(dir))
    {
        struct stat st;
        if (e.path().filename().string()[0] != '.' && lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out[e.path().string()] = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return out;
}

struct UmaskFor
{
    explicit UmaskFor(mode_t m) : old(umask(m)) {}
    ~UmaskFor() { umask(old); }
    mode_t old;
};

// A shared sticky folder: A's save is killed; B's compile is refused while
// A's files are as A's save left them; B's save writes over A's files in
// place; B's compile then reads B's model, and A's next save of another file
// leaves B's files as they are.
void StickyFolderNewerWorkOfAnotherUser()
{
    const User a = AsUser(kUserA), b = AsUser(kUserB);
    const UmaskFor open_files(0);
    const Save save = DriverSave("xml");
    std::vector<std::string> points;
    for (const std::string &point : KillPoints(save))
        if (point.rfind("COBALT_KILL_AT=", 0) == 0)
            points.push_back(point);
    int refused = 0;
    // Every third placing step: kills before, amid and after the renames.
    for (size_t i = 0; i < points.size(); i += 3)
    {
        const std::string &point = points[i];
        SCOPED_TRACE("killed at " + point);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
        ASSERT_EQ(ModelRun({"xml", dir.path(), "0"}, dir.path(), a).exit_code, 0);
        const FaultRun killed = RunWith(save, dir.path(), {point}, a);
        ASSERT_EQ(killed.result.term_signal, SIGKILL) << killed.result.err;
        std::string err;
        if (CompileWhole(dir.path(), b, {}, &err) < 0)
        {
            refused++;
            EXPECT_NE(err.find("40001"), std::string::npos) << err;
            EXPECT_NE(err.find("or when you save it yourself"), std::string::npos) << err;
        }
        // B saves other bytes than A's earlier files (what a file holds
        // decides: bytes the same as the old ones are the old ones).
        const ProgramResult saved = ModelRun({"xml", dir.path(), "1"}, dir.path(), b);
        ASSERT_EQ(saved.exit_code, 0) << saved.err;
        EXPECT_EQ(CompileWhole(dir.path(), b), 1);
        const auto after_b = Identities(dir.path());
        const Snapshot files_b = Visible(TempDir::Snapshot(dir.path()));
        EXPECT_EQ(ModelRun({"note", dir.path()}, dir.path(), a).exit_code, 0);
        auto now = Identities(dir.path());
        now.erase(dir / "note.txt");
        EXPECT_EQ(now, after_b) << "A's next save rewrote files B saved since";
        Snapshot files_now = Visible(TempDir::Snapshot(dir.path()));
        files_now.erase("note.txt");
        EXPECT_EQ(files_now, files_b);
        EXPECT_EQ(CompileWhole(dir.path(), b), 1);
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_GT(refused, 0) << "no kill left files of two saves";
}

// Two names of one save that are one file (an archive unpacked
// m/VB_1.bin as a hard link of m/VB_0.bin): each gets a file of its own.
void TwoNamesOfOneFileInASave()
{
    Snapshot variant[2];
    ASSERT_NO_FATAL_FAILURE(XmlVariants(variant));
    TempDir dir;
    Restore(dir.path(), variant[0]);
    fs::remove(dir / "m/VB_1.bin");
    fs::create_hard_link(dir / "m/VB_0.bin", dir / "m/VB_1.bin");
    const ProgramResult r = RunProgram(SaveModel(), {"xml", dir.path(), "1"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(TempDir::Snapshot(dir.path()), variant[1]);
    EXPECT_EQ(CompileWhole(dir.path(), User()), 1);
}

// The same where the files can only be written in place (their folders
// take no new files): the save refuses, naming both, and changes nothing.
void TwoNamesOfOneFileWrittenInPlace()
{
    const User a = AsUser(kUserA);
    Snapshot variant[2];
    ASSERT_NO_FATAL_FAILURE(XmlVariants(variant));
    TempDir dir;
    Restore(dir.path(), variant[0]);
    fs::remove(dir / "m/VB_1.bin");
    fs::create_hard_link(dir / "m/VB_0.bin", dir / "m/VB_1.bin");
    LockFoldersOf(dir.path(), a);
    const Snapshot before = TempDir::Snapshot(dir.path());
    const ProgramResult r = ModelRun({"xml", dir.path(), "1"}, dir.path(), a);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("VB_0.bin\" and \"" + dir.path() + "/m/VB_1.bin\" are two names of one file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(TempDir::Snapshot(dir.path()), before);
}

// The document's folder moved away (and another made under its name) after
// the buffer files were staged: the save fails and changes nothing.
void FolderMovedDuringASave()
{
    TempDir top;
    top.Put("D/m/VB_0.bin", "old buffer");
    top.Put("D/m.g1m.xml", "old document");
    const Snapshot before = TempDir::Snapshot(top.path());
    Utils::SafeFileGroup files;
    ASSERT_TRUE(files.Write(top / "D/m/VB_0.bin", "new buffer", 10, false));
    fs::rename(top / "D", top / "D2");
    fs::create_directory(top / "D");
    testing::internal::CaptureStderr();
    const bool staged = files.Write(top / "D/m.g1m.xml", "new document", 12, false);
    const bool committed = staged && files.Commit();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(committed);
    EXPECT_NE(err.find("no longer where the save found them"), std::string::npos) << err;
    files.Discard();
    fs::remove(top / "D");
    fs::rename(top / "D2", top / "D");
    EXPECT_EQ(TempDir::Snapshot(top.path()), before);
}

// A buffer folder named "..", "." or nothing is refused: nothing outside
// the document's own names is written.
void DerivedNamesThatAreNoNames()
{
    TempDir top;
    top.Put("VB_0.bin", "the parent's own file");
    fs::create_directory(top / "x");
    const Snapshot before = TempDir::Snapshot(top.path());
    for (const std::string name : {"x/...g1m.xml", "x/..g1m.xml"})
    {
        SCOPED_TRACE(name);
        G1mFile model;
        model.parse_nuno = false;
        const std::vector<uint8_t> bytes = g1mfix::MakeSkinnedModel(g1mfix::SkinnedOptions());
        ASSERT_TRUE(model.Load(bytes.data(), bytes.size()));
        model.SetDefaultBoneNames();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(model.SmartSave(top / name));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("which is not a folder of its own"), std::string::npos) << err;
        EXPECT_EQ(TempDir::Snapshot(top.path()), before);
        G1mFile back;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(back.SmartLoad(top / name));
        testing::internal::GetCapturedStderr();
    }
}

// Kestrel's folder mode converts an entry named "..\..\pwn.g1m" under its
// own name inside its FBX folder, and the models after it too.
void KestrelKeepsAnEntrysNameWhole()
{
    TempDir top;
    const std::string model = Text(g1mfix::MakeSkinnedModel(g1mfix::SkinnedOptions()));
    const std::string dir = top / "a/b";
    fs::create_directories(dir);
    std::ofstream(dir + "/..\\..\\pwn.g1m", std::ios::binary) << model;
    std::ofstream(dir + "/z.g1m", std::ios::binary) << model;
    RunOptions options;
    options.input = "\n";
    const ProgramResult r = RunProgram(ToolPath("Kestrel"), {dir}, options);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(TempDir::Entries(dir + "/FBX"), (std::vector<std::string>{"..\\..\\pwn.fbx", "z.fbx"}));
    EXPECT_FALSE(fs::exists(top / "FBX")) << "written two folders up";
    EXPECT_EQ(TempDir::Entries(top.path()), std::vector<std::string>{"a"});
}

// `first` saves variant 1 into `dir` (its document and buffer folder m)
// slowly, `second` variant 0 `delay_ms` later at full speed, each with the
// state folder given: both save, the folder ends as one whole save, and no
// lock file is left in it or in either state folder.
void TwoUsersSaveAtOnce(const std::string &dir, const Snapshot variant[2], const User &first,
                        const std::string &first_state, const User &second, const std::string &second_state,
                        int delay_ms)
{
    RunOptions slow = RunAs(first, dir, {"LD_PRELOAD=" + ReachablePreload(COBALT_FAULT_PRELOAD, first),
                                         "COBALT_FAULT_WAIT=1", "COBALT_STEP_DELAY_MS=40",
                                         "XDG_STATE_HOME=" + first_state});
    RunOptions fast = RunAs(second, dir, {"XDG_STATE_HOME=" + second_state});
    slow.timeout_seconds = fast.timeout_seconds = 120;
    StartedProgram one = StartProgram(SaveModelAs(first), {"xml", dir, "1"}, slow);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    StartedProgram two = StartProgram(SaveModelAs(second), {"xml", dir, "0"}, fast);
    const ProgramResult results[] = {FinishProgram(one), FinishProgram(two)};
    for (const ProgramResult &r : results)
        EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const std::string &d : {dir, dir + "/m"})
        ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    const Snapshot now = TempDir::Snapshot(dir);
    EXPECT_TRUE(now == variant[0] || now == variant[1]) << "the folder is a mix of the two saves";
    EXPECT_EQ(HiddenIn(dir), std::vector<std::string>()) << "a lock file is left";
    for (const std::string &state : {first_state, second_state})
        for (const auto &e : fs::recursive_directory_iterator(state))
            EXPECT_EQ(e.path().filename().string().rfind("lock-", 0), std::string::npos) << e.path();
}

// Folders that some who may add files may not list: two users' saves at
// once take turns (whoever runs them, whatever their state folders), and the
// lock file goes with the last of them.
void UnlistableFoldersTakeTurns()
{
    const User a = AsUser(kUserA), b = AsUser(kUserB);
    Snapshot variant[2];
    ASSERT_NO_FATAL_FAILURE(XmlVariants(variant));
    for (const mode_t mode : {mode_t(0300), mode_t(0733)})
    {
        SCOPED_TRACE(mode == 0300 ? "0300, one user with two state folders" : "0733 of another user");
        const User first = a, second = mode == 0300 ? a : b;
        TempDir dir, states;
        OpenToAll(states.path());
        for (const std::string &s : {std::string("one"), std::string("two")})
        {
            fs::create_directory(states / s);
            ChownTree(states / s, s == "one" ? first : second);
        }
        Restore(dir.path(), variant[0]);
        ChownTree(dir.path(), mode == 0300 ? a : b);
        for (const auto &e : fs::recursive_directory_iterator(dir.path()))
            if (e.is_regular_file())
            {
                ASSERT_EQ(chmod(e.path().c_str(), 0666), 0);
            }
        for (const std::string &d : {dir.path(), dir / "m"})
            ASSERT_EQ(chmod(d.c_str(), mode), 0);
        TwoUsersSaveAtOnce(dir.path(), variant, first, states / "one", second, states / "two", 300);
        if (::testing::Test::HasFailure())
            return;
    }
}

// A folder its user may enter but not list and not add files to (0711 of
// another user): a save written in place takes turns through a lock file in
// the user's private folder, and that file goes when the save ends.
void PrivateLockFilesGo()
{
    const User a = AsUser(kUserA);
    TempDir dir;
    ASSERT_EQ(RunProgram(SaveModel(), {"big", dir.path(), "0"}, "", dir.path()).exit_code, 0);
    ASSERT_EQ(lchown((dir / "big.bin").c_str(), a.uid, a.gid), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    const std::string state = StateHomeOf(a);
    const ProgramResult r = ModelRun({"big", dir.path(), "1"}, dir.path(), a);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const auto &e : fs::recursive_directory_iterator(state))
        EXPECT_EQ(e.path().filename().string().rfind("lock-", 0), std::string::npos) << e.path() << " is left";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(TempDir::Entries(dir.path()), std::vector<std::string>{"big.bin"});
}

// After a killed save of a document, a save of it, a one-file save and a
// dump export into its folder start together: each finishes, none waits on
// another.
void SavesAfterAKillTakeLocksInOneOrder()
{
    const Save save = DriverSave("xml");
    const std::vector<std::string> points = KillPoints(save);
    int rounds = 0;
    for (const std::string &point : points)
    {
        if (point.rfind("COBALT_KILL_AT=", 0) != 0)
            continue;
        SCOPED_TRACE("killed at " + point);
        TempDir dir;
        save.setup(dir);
        ASSERT_EQ(RunWith(save, dir.path(), {point}).result.term_signal, SIGKILL);
        if (!HasJournal(dir.path()))
            continue;
        rounds++;
        RunOptions options;
        options.cwd = dir.path();
        options.timeout_seconds = 60;
        StartedProgram xml = StartProgram(SaveModel(), {"xml", dir.path(), "1"}, options);
        StartedProgram note = StartProgram(SaveModel(), {"note", dir.path()}, options);
        StartedProgram dumps = StartProgram(SaveModel(), {"dumps", dir.path(), "0"}, options);
        const ProgramResult results[] = {FinishProgram(xml), FinishProgram(note), FinishProgram(dumps)};
        for (const ProgramResult &r : results)
        {
            EXPECT_FALSE(r.timed_out) << "the saves waited on each other";
            EXPECT_EQ(r.exit_code, 0) << r.err;
        }
        EXPECT_EQ(CompileWhole(dir.path(), User()), 1);
        if (::testing::Test::HasFailure() || rounds == 4)
            return;
    }
}

// --- Saves take turns in one order, through locks nobody else can turn ---------------

// An exclusive flock on a description of `path` of our own, as a save of
// another process of ours holds it.
class OwnHold
{
public:
    explicit OwnHold(const std::string &path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~OwnHold() { close(fd); }
    bool held = false;

private:
    int fd;
};

// Whether a folder's lock is free (taken and let go at once).
bool LockFree(const std::string &path)
{
    OwnHold probe(path);
    return probe.held;
}

// An XML save waits for its document's folder before it takes the buffer
// folder below it, so it never holds that one while it waits.
void AnXmlSaveTakesTheDocumentsFolderFirst()
{
    TempDir dir;
    const Save save = DriverSave("xml");
    save.setup(dir);
    RunOptions options;
    options.cwd = dir.path();
    options.timeout_seconds = 60;
    StartedProgram xml;
    {
        OwnHold document(dir.path());
        ASSERT_TRUE(document.held);
        xml = StartProgram(SaveModel(), {"xml", dir.path(), "1"}, options);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_TRUE(LockFree(dir / "m")) << "the save holds the buffer folder while it waits for the document's";
    }
    const ProgramResult r = FinishProgram(xml);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(CompileWhole(dir.path(), User()), 1);
}

// A process of `user` that holds an exclusive flock on `path` (a folder, or
// a file it makes 0644 when missing) until the object goes.
class HeldBy
{
public:
    HeldBy(const std::string &path, const User &user)
    {
        int ready[2], stop[2];
        if (pipe(ready) != 0 || pipe(stop) != 0)
            return;
        const bool folder = fs::is_directory(fs::symlink_status(path));
        pid = fork();
        if (pid == 0)
        {
            close(ready[0]);
            close(stop[1]);
            if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)
                _exit(2);
            const int fd = folder ? open(path.c_str(), O_RDONLY | O_DIRECTORY)
                                  : open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW, 0644);
            if (fd < 0 || (!folder && fchmod(fd, 0644) != 0) || flock(fd, LOCK_EX) != 0 || write(ready[1], "h", 1) != 1)
                _exit(3);
            char c;
            while (read(stop[0], &c, 1) < 0 && errno == EINTR)
            {
            }
            _exit(0);
        }
        close(ready[1]);
        close(stop[0]);
        stop_fd = stop[1];
        char c;
        held = pid > 0 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~HeldBy()
    {
        close(stop_fd);
        int status = 0;
        if (pid > 0)
            waitpid(pid, &status, 0);
    }
    bool held = false;

private:
    pid_t pid = -1;
    int stop_fd = -1;
};

// A folder for several users' saves: root's, of mode `mode`.
void SharedFolder(const std::string &dir, mode_t mode)
{
    ASSERT_EQ(chmod(dir.c_str(), mode), 0);
}

mode_t ModeOf(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A drop folder (1733) and a folder of another kind, with what another user
// left under the lock file's name, or a lock that user holds: the victim's
// one-file save goes ahead, or fails at once or within 10 seconds saying
// who; no file outside the folder is touched.
void LockFilesOfOthers()
{
    const User victim = AsUser(kUserA), other = AsUser(kUserB);
    ASSERT_RUNNABLE_BY(victim);
    enum class Left
    {
        Private,   // .cobalt-lock of the other user, 0600
        Open,      // .cobalt-lock of the other user, 0666
        HardLink,  // a second name of the victim's team/plan.txt (0660)
        SymLink,   // a link to team/plan.txt
        Held,      // .cobalt-lock the other user holds
        FolderHeld // a folder of mode 0777: the other user holds its lock
    };
    struct Case
    {
        const char *name;
        Left left;
        bool saved;
        const char *said;   // in the message of a save that fails
    };
    const Case cases[] = {
        {"another user's private lock file", Left::Private, false, "belongs to the user with id 40002, and you may not open it"},
        {"another user's lock file open to all", Left::Open, true, ""},
        {"a hard link to a file of the victim", Left::HardLink, true, ""},
        {"a link to a file of the victim", Left::SymLink, false, "cannot be had"},
        {"a lock file another user holds", Left::Held, false,
         "The user with id 40002 (process "},
        {"a folder whose lock another user holds", Left::FolderHeld, false, "The user with id 40002 (process "},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir top;
        OpenToAll(top.path());
        const std::string drop = top / "drop", team = top / "team";
        fs::create_directories(drop);
        fs::create_directories(team);
        ASSERT_NO_FATAL_FAILURE(SharedFolder(drop, c.left == Left::FolderHeld ? 0777 : 01733));
        const std::string plan = team + "/plan.txt", lock = drop + "/.cobalt-lock";
        {
            std::ofstream(plan) << "the plan";
        }
        ASSERT_EQ(lchown(plan.c_str(), victim.uid, victim.gid), 0);
        ASSERT_EQ(chmod(plan.c_str(), 0660), 0);
        if (c.left == Left::Private || c.left == Left::Open)
        {
            std::ofstream(lock) << "";
            ASSERT_EQ(lchown(lock.c_str(), other.uid, other.gid), 0);
            ASSERT_EQ(chmod(lock.c_str(), c.left == Left::Private ? 0600 : 0666), 0);
        }
        else if (c.left == Left::HardLink)
        {
            ASSERT_EQ(link(plan.c_str(), lock.c_str()), 0);
        }
        else if (c.left == Left::SymLink)
        {
            fs::create_symlink(plan, lock);
            ASSERT_EQ(lchown(lock.c_str(), other.uid, other.gid), 0);
        }
        std::unique_ptr<HeldBy> held;
        if (c.left == Left::Held || c.left == Left::FolderHeld)
        {
            held.reset(new HeldBy(c.left == Left::Held ? lock : drop, other));
            ASSERT_TRUE(held->held);
        }
        const Snapshot before = SafeSnapshot(top.path());
        const mode_t lock_mode = ModeOf(lock);

        const auto start = std::chrono::steady_clock::now();
        const ProgramResult r = ModelRun({"note", drop}, drop, victim);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        held.reset();

        EXPECT_EQ(ModeOf(plan), 0660u) << "a file outside the folder was changed";
        EXPECT_EQ(TempDir::Slurp(plan), "the plan");
        if (c.left != Left::Held && c.left != Left::FolderHeld)
        {
            EXPECT_EQ(ModeOf(lock), lock_mode) << "another user's lock file, or one with another name, was changed";
        }
        if (c.saved)
        {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(TempDir::Slurp(drop + "/note.txt"), "a note");
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(SafeSnapshot(top.path()), before);
        if (c.left == Left::Held || c.left == Left::FolderHeld)
        {
            EXPECT_GE(seconds, 9.5);
            EXPECT_LT(seconds, 30.0) << "the wait for another user's lock is not cut short";
            // One line names the user and says how long the save waits.
            size_t named = 0;
            for (size_t at = r.err.find("40002"); at != std::string::npos; at = r.err.find("40002", at + 1))
                named++;
            EXPECT_EQ(named, 1u) << r.err;
            EXPECT_NE(r.err.find("holds the lock of the folder \"" + drop + "/\"; the save waits for it at most "
                                 "10 seconds, then gives up.\n"),
                      std::string::npos)
                << r.err;
        }
        else
        {
            EXPECT_LT(seconds, 5.0) << "the save did not fail at once";
        }
    }
}

// The access list of `path` as the system keeps it (system.posix_acl_access):
// the owner rwx, `user` -wx (may add files, not list), the group and the
// others nothing, the mask rwx. False when the file system keeps none.
bool GiveWriteButNotList(const std::string &path, const User &user)
{
    auto entry = [](std::string &out, uint16_t tag, uint16_t perm, uint32_t id) {
        for (uint32_t v : {uint32_t(tag) | uint32_t(perm) << 16, id})
            for (int i = 0; i < 4; i++)
                out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    std::string acl("\x02\x00\x00\x00", 4);
    entry(acl, 0x01, 7, 0xffffffff);
    entry(acl, 0x02, 3, user.uid);
    entry(acl, 0x04, 0, 0xffffffff);
    entry(acl, 0x10, 7, 0xffffffff);
    entry(acl, 0x20, 0, 0xffffffff);
    return setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

// The owner of a folder and a user its access list lets add files but not
// list save one document at once: they take turns through one lock.
void AccessListWriterAndOwnerTakeTurns()
{
    const User owner = AsUser(kUserA), writer = AsUser(kUserB);
    ASSERT_RUNNABLE_BY(owner);
    ASSERT_RUNNABLE_BY(writer);
    Snapshot variant[2];
    ASSERT_NO_FATAL_FAILURE(XmlVariants(variant));
    for (int round = 0; round < 3; round++)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        Restore(dir.path(), variant[0]);
        ChownTree(dir.path(), owner);
        for (const auto &e : fs::recursive_directory_iterator(dir.path()))
            if (e.is_regular_file())
            {
                ASSERT_EQ(chmod(e.path().c_str(), 0666), 0);
            }
        for (const std::string &d : {dir.path(), dir / "m"})
        {
            ASSERT_EQ(chmod(d.c_str(), 0700), 0);
            if (!GiveWriteButNotList(d, writer))
            {
                std::printf("[ skipped  ] an access-list writer: this file system keeps no access lists (%s)\n",
                            strerror(errno));
                return;
            }
        }
        ASSERT_FALSE(UserReaches(dir.path(), writer, R_OK)) << "the writer may list the folder";
        ASSERT_TRUE(UserReaches(dir.path(), writer, W_OK | X_OK)) << "the writer may not add files";
        TwoUsersSaveAtOnce(dir.path(), variant, owner, StateHomeOf(owner), writer, StateHomeOf(writer),
                           200 + 150 * round);
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(SavePromises, SavesTakeTurnsInOneOrderThroughLocksNobodyElseCanTurn)
{
    RunTable({
        {"an xml save takes the document's folder before the buffer folder", false,
         AnXmlSaveTakesTheDocumentsFolderFirst},
        {"three saves after a kill take locks in one order", false, SavesAfterAKillTakeLocksInOneOrder},
        {"an access-list writer and the owner save at once", true, AccessListWriterAndOwnerTakeTurns},
        {"lock files planted, held and linked by another user", true, LockFilesOfOthers},
    });
}

TEST(SavePromises, RecoverySuitsTheFilesAsTheyAreNow)
{
    RunTable({
        {"an xml save killed once placed, then edited: a dump export keeps the edits", false, XmlSaveKilledThenEdited},
        {"a first export killed once placed, then edited: a one-file save keeps them", false,
         FirstExportKilledThenEdited},
        {"a shared sticky folder: another user's newer work stays", true, StickyFolderNewerWorkOfAnotherUser},
        {"two names of one file in one save get files of their own", false, TwoNamesOfOneFileInASave},
        {"two names of one file that must be written in place: refused", true, TwoNamesOfOneFileWrittenInPlace},
        {"a folder moved during a save", false, FolderMovedDuringASave},
        {"derived buffer folder names that are no names", false, DerivedNamesThatAreNoNames},
        {"Kestrel keeps a folder entry's name whole", false, KestrelKeepsAnEntrysNameWhole},
        {"folders some writers cannot list take turns", true, UnlistableFoldersTakeTurns},
        {"a folder its user cannot list: its private lock file goes", true, PrivateLockFilesGo},
    });
}


// --- Folders whose disk comes back under another number, or that are made again ----------

// A private mount namespace for this test process and the saves it runs;
// false (with the reason) where mounting is not allowed.
bool OwnMounts(std::string *why)
{
    static int done = 0;
    if (done == 0)
        done = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 1 : -1;
    if (done < 0)
        *why = std::string("no mount namespace of our own: ") + strerror(errno);
    return done > 0;
}

bool Mount(const std::vector<std::string> &args, std::string *why)
{
    const ProgramResult r = RunProgram("/bin/mount", args);
    if (r.exit_code != 0)
        *why = "mount " + args.back() + ": " + r.err;
    return r.exit_code == 0;
}

dev_t DevOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

std::string KilledOnALoopDiskAttachedElsewhere(const char *mkfs);

// A save killed on a disk that is then plugged in again under another device
// number (a loop device attached again): its journal is still seen, the
// compile is refused, and the next save finishes it. "" or why it cannot run.
std::string KilledOnADiskThatComesBackElsewhere()
{
    return KilledOnALoopDiskAttachedElsewhere("/usr/sbin/mkfs.ext4");
}

// A save killed in a folder that takes no new files (its journal kept in the
// user's state folder) on a tmpfs; the tmpfs made again (as after a reboot)
// and the folder made again the same way, with the same numbers: the old
// journal does not act on it, and the user's files are read and saved as
// they are. "" or why it cannot run.
std::string KilledInAFolderThatIsMadeAgain()
{
    std::string why;
    const User a = AsUser(kUserA);
    TempDir work;
    const std::string mnt = work / "t", dir = mnt + "/D";
    fs::create_directory(mnt);
    OpenToAll(work.path());
    const Save save = DriverSave("xml");
    TempDir base;
    save.setup(base);
    const Snapshot earlier = TempDir::Snapshot(base.path());
    if (!OwnMounts(&why))
        return why;
    struct stat made[2];
    for (int round = 0; round < 2; round++)
    {
        if (!Mount({"-t", "tmpfs", "-o", "mode=0755", "tmpfs", mnt}, &why))
            return why;
        fs::create_directory(dir);
        Restore(dir, earlier);
        LockFoldersOf(dir, a);
        if (stat(dir.c_str(), &made[round]) != 0)
            return "the folder cannot be made";
        if (round == 0)
        {
            const FaultRun killed = RunWith(save, dir, {"COBALT_KILL_CALL=" + std::to_string(40)}, a);
            EXPECT_EQ(killed.result.term_signal, SIGKILL) << killed.result.err;
            umount(mnt.c_str());
        }
    }
    struct Unmount
    {
        std::string at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{mnt};
    if (made[0].st_ino != made[1].st_ino || made[0].st_dev != made[1].st_dev)
        std::printf("[ note     ] the folder made again has other numbers (%lu:%lu, was %lu:%lu)\n",
                    (unsigned long)made[1].st_dev, (unsigned long)made[1].st_ino, (unsigned long)made[0].st_dev,
                    (unsigned long)made[0].st_ino);
    const Snapshot now = TempDir::Snapshot(dir);
    EXPECT_EQ(CompileWhole(dir, a), 0);
    const ProgramResult next = ModelRun({"bins", dir, "1"}, dir, a);
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(CompileWhole(dir, a), 1);
    EXPECT_EQ(TempDir::Snapshot(dir).size(), now.size());
    return std::string();
}

TEST(SavePromises, AJournalActsOnlyOnTheFolderItWasWrittenFor)
{
    struct Case
    {
        const char *name;
        std::string (*run)();
    } cases[] = {
        {"a disk that comes back under another device number", KilledOnADiskThatComesBackElsewhere},
        {"a folder made again the same way on a new tmpfs", KilledInAFolderThatIsMadeAgain},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        if (geteuid() != 0)
        {
            std::printf("[ skipped  ] %s: mounts disks, which needs root\n", c.name);
            continue;
        }
        const std::string why = c.run();
        if (!why.empty())
            std::printf("[ skipped  ] %s: %s\n", c.name, why.c_str());
    }
}

// --- A killed save is judged by what its files hold -------------------------------------

// The placing steps of the xml save of variant 1 over variant 0, as kill
// settings (counted once).
const std::vector<std::string> &PlacingKills()
{
    static const std::vector<std::string> points = [] {
        std::vector<std::string> out;
        for (const std::string &p : KillPoints(DriverSave("xml")))
            if (p.rfind("COBALT_KILL_AT=", 0) == 0)
                out.push_back(p);
        return out;
    }();
    return points;
}

// Lays out variant 0 in `dir` (by default: emptied, then saved by `user`),
// then kills the save of variant 1 at each placing step in turn (with
// `at_writes`, at each write from the last back, for a save that writes in
// place) until one leaves the document's files of two saves (the user's
// compile refuses it). True when one did. `own_state`: `env` says where the
// user's state folder is (else a private one of the tests').
bool KilledIntoAMix(const std::string &dir, const User &user = User(), const std::vector<std::string> &env = {},
                    const std::function<void()> &fresh = nullptr, bool at_writes = false, bool own_state = false)
{
    const Save save = DriverSave("xml");
    auto run = [&](const std::vector<std::string> &args) {
        return own_state ? RunModel(args, dir, user, env) : ModelRun(args, dir, user, env);
    };
    auto lay_out = [&] {
        if (fresh)
            return fresh();
        RemoveContents(dir);
        const ProgramResult first = run({"xml", dir, "0"});
        EXPECT_EQ(first.exit_code, 0) << first.err;
    };
    std::vector<std::string> points = PlacingKills();
    if (at_writes)
    {
        lay_out();
        const FaultRun plain = RunWith(save, dir, env, user);
        EXPECT_EQ(plain.result.exit_code, 0) << plain.result.err;
        points.clear();
        for (long at = plain.calls; at >= 1; at--)
            if (static_cast<size_t>(at) <= plain.kinds.size() && plain.kinds[at - 1] == 'w')
                points.push_back("COBALT_KILL_CALL=" + std::to_string(at));
    }
    for (const std::string &point : points)
    {
        lay_out();
        std::vector<std::string> settings = env;
        settings.push_back(point);
        const FaultRun killed = RunWith(save, dir, settings, user);
        if (at_writes && killed.result.term_signal != SIGKILL)
            continue;   // the calls of a run vary a little: past its last
        EXPECT_EQ(killed.result.term_signal, SIGKILL) << killed.result.err;
        if (run({"compile", dir}).exit_code == 1)
            return true;
    }
    return false;
}

// The files of the document in `dir` (m.g1m.xml and m/*), by path.
std::vector<std::string> DocumentFiles(const std::string &dir)
{
    std::vector<std::string> out = {dir + "/m.g1m.xml"};
    for (const auto &e : fs::directory_iterator(dir + "/m"))
        if (e.path().filename().string()[0] != '.')
            out.push_back(e.path().string());
    return out;
}

// Detaches the mount at `at` when the test leaves its scope.
struct Unmount
{
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
};

// A save killed into a mix on a filesystem `mount` makes at `mnt` (and
// `again` makes anew, as a disk plugged in again, when given): the mix is
// seen there and after, and the next save into the folder, of another file,
// finishes the killed save. "" or why it cannot run.
std::string KilledOnAMount(const std::string &mnt, const std::function<std::string()> &mount,
                           const std::function<std::string()> &again)
{
    std::string why = mount();
    if (!why.empty())
        return why;
    const Unmount unmount{mnt};
    const std::string dir = mnt + "/D";
    fs::create_directories(dir);
    const ProgramResult probe = ModelRun({"xml", dir, "0"}, dir, User());
    if (probe.exit_code != 0)
        return "a save cannot be made there: " + probe.err;
    EXPECT_TRUE(KilledIntoAMix(dir)) << "no kill left files of two saves";
    if (again)
    {
        const dev_t before = DevOf(dir);
        umount2(mnt.c_str(), MNT_DETACH);
        why = again();
        if (!why.empty())
            return why;
        if (DevOf(dir) == before)
            std::printf("[ note     ] the disk came back under the same device number\n");
        EXPECT_EQ(CompileWhole(dir, User()), -1) << "the killed save is no longer seen";
    }
    const ProgramResult note = ModelRun({"note", dir}, dir, User());
    EXPECT_EQ(note.exit_code, 0) << note.err;
    EXPECT_EQ(CompileWhole(dir, User()), 1);
    EXPECT_EQ(HiddenIn(dir), std::vector<std::string>());
    return std::string();
}

// exFAT with the kernel's driver or with FUSE, every file 0777 or 0755.
std::string KilledOnExfat(bool fuse, const char *umask, bool plugged_in_again)
{
    std::string why;
    if (!OwnMounts(&why))
        return why;
    if (fuse && access("/usr/sbin/mount.exfat-fuse", X_OK) != 0)
        return "mount.exfat-fuse is not installed";
    TempDir work;
    const std::string image = work / "disk.img", other = work / "other.img", mnt = work / "mnt", spare = work / "spare";
    fs::create_directory(mnt);
    fs::create_directory(spare);
    for (const std::string &img : {image, other})
    {
        std::ofstream(img, std::ios::binary).close();
        fs::resize_file(img, 16 << 20);
        if (RunProgram("/usr/sbin/mkfs.exfat", {img}).exit_code != 0)
            return "mkfs.exfat cannot make a disk image (exfatprogs is not installed)";
    }
    const std::string options = std::string("umask=") + umask;
    // FUSE reads a block device: the image on a loop device of its own.
    std::vector<std::string> loops;
    auto attach = [&](const std::string &img) {
        const ProgramResult r = RunProgram("/usr/sbin/losetup", {"-f", "--show", img});
        std::string dev = r.out;
        while (!dev.empty() && dev.back() == '\n')
            dev.pop_back();
        if (r.exit_code == 0)
            loops.push_back(dev);
        return r.exit_code == 0 ? dev : std::string();
    };
    auto mount = [&] {
        std::string device = image;
        if (fuse && (device = attach(image)).empty())
            return std::string("no loop device can be attached");
        const ProgramResult r = fuse ? RunProgram("/usr/sbin/mount.exfat-fuse", {"-o", options, device, mnt})
                                     : RunProgram("/bin/mount", {"-t", "exfat", "-o", "loop," + options, image, mnt});
        return r.exit_code == 0 ? std::string() : "exFAT cannot be mounted here: " + r.err;
    };
    auto again = [&] {
        std::string w;
        if (fuse)
        {
            RunProgram("/usr/sbin/losetup", {"-d", loops.back()});
            loops.pop_back();
            attach(other);   // takes the loop device the disk had
        }
        else if (!Mount({"-t", "exfat", "-o", "loop", other, spare}, &w))
            return w;
        return mount();
    };
    const std::string result = KilledOnAMount(mnt, mount, plugged_in_again ? std::function<std::string()>(again) : nullptr);
    umount2(spare.c_str(), MNT_DETACH);
    for (const std::string &dev : loops)
        RunProgram("/usr/sbin/losetup", {"-d", dev});
    return result;
}

// An overlay whose lower layer holds the document (a container's image): each
// kill starts from the lower layer again.
std::string KilledOnAnOverlay()
{
    std::string why;
    if (!OwnMounts(&why))
        return why;
    TempDir work;
    const std::string lower = work / "lower", upper = work / "upper", scratch = work / "work", mnt = work / "mnt";
    for (const std::string &d : {lower, upper, scratch, mnt})
        fs::create_directory(d);
    fs::create_directory(lower + "/D");
    const ProgramResult first = ModelRun({"xml", lower + "/D", "0"}, lower + "/D", User());
    if (first.exit_code != 0)
        return "no earlier save: " + first.err;
    auto mount = [&] {
        umount2(mnt.c_str(), MNT_DETACH);
        RemoveContents(upper);
        RemoveContents(scratch);
        std::string w;
        Mount({"-t", "overlay", "-o", "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + scratch, "overlay",
               mnt},
              &w);
        return w;
    };
    why = mount();
    if (!why.empty())
        return why;
    const Unmount unmount{mnt};
    const std::string dir = mnt + "/D";
    EXPECT_TRUE(KilledIntoAMix(dir, User(), {}, [&] { mount(); })) << "no kill left files of two saves";
    const ProgramResult note = ModelRun({"note", dir}, dir, User());
    EXPECT_EQ(note.exit_code, 0) << note.err;
    EXPECT_EQ(CompileWhole(dir, User()), 1);
    EXPECT_EQ(HiddenIn(dir), std::vector<std::string>());
    return std::string();
}

// A disk made by `mkfs` on a loop device, killed into a mix, then attached
// again on another loop device.
std::string KilledOnALoopDiskAttachedElsewhere(const char *mkfs)
{
    std::string why;
    if (!OwnMounts(&why))
        return why;
    TempDir work;
    const std::string image = work / "disk.img", other = work / "other.img", mnt = work / "mnt", spare = work / "spare";
    fs::create_directory(mnt);
    fs::create_directory(spare);
    for (const std::string &img : {image, other})
        if (RunProgram(mkfs, {"-q", "-F", img, "8M"}).exit_code != 0)
            return std::string(mkfs) + " cannot make a disk image";
    auto mount = [&] {
        std::string w;
        Mount({"-o", "loop", image, mnt}, &w);
        return w;
    };
    auto again = [&] {
        std::string w;
        if (!Mount({"-o", "loop", other, spare}, &w))
            return w;
        return mount();
    };
    const std::string result = KilledOnAMount(mnt, mount, again);
    umount2(spare.c_str(), MNT_DETACH);
    return result;
}

// The key, or the state folder that keeps it, changes after a kill: the
// journal is no longer obeyed, but the compile still refuses the mix and
// says why; saving the document again ends it.
std::string KeyChangedAfterAKill(const std::function<void(const std::string &state, std::vector<std::string> &env)> &change)
{
    TempDir dir, state, other_state;
    std::vector<std::string> env = {"XDG_STATE_HOME=" + state.path()};
    if (!KilledIntoAMix(dir.path(), User(), env))
        return "no kill left files of two saves";
    change(state.path(), env);
    std::string err;
    EXPECT_EQ(CompileWhole(dir.path(), User(), env, &err), -1) << "the mix compiles once the key changed";
    EXPECT_NE(err.find("not confirmed by your key"), std::string::npos) << err;
    const ProgramResult note = ModelRun({"note", dir.path()}, dir.path(), User(), env);
    EXPECT_EQ(note.exit_code, 0) << note.err;
    EXPECT_EQ(CompileWhole(dir.path(), User(), env), -1) << "a journal the key does not confirm was obeyed";
    const ProgramResult again = ModelRun({"xml", dir.path(), "1"}, dir.path(), User(), env);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(CompileWhole(dir.path(), User(), env), 1);
    EXPECT_EQ(HiddenIn(dir.path()), std::vector<std::string>()) << "saving the document again did not end the "
                                                                    "journal the key no longer confirms";
    return std::string();
}

// The user restores the document from a backup (new files, old bytes) after
// a kill: a save of another file places nothing of the killed save, the
// document compiles as the backup, and its next save ends the killed one.
std::string RestoredAfterAKill()
{
    TempDir dir, backup;
    const ProgramResult first = ModelRun({"xml", backup.path(), "0"}, backup.path(), User());
    EXPECT_EQ(first.exit_code, 0) << first.err;
    const Snapshot earlier = Visible(TempDir::Snapshot(backup.path()));
    if (!KilledIntoAMix(dir.path()))
        return "no kill left files of two saves";
    for (const auto &[rel, content] : earlier)
        if (content != "<dir>")
        {
            fs::remove(dir / rel);
            WriteBytes(dir / rel, content);
        }
    const ProgramResult note = ModelRun({"note", dir.path()}, dir.path(), User());
    EXPECT_EQ(note.exit_code, 0) << note.err;
    EXPECT_NE(note.err.find("both versions of its files are kept"), std::string::npos) << note.err;
    EXPECT_EQ(CompileWhole(dir.path(), User()), 0);
    EXPECT_FALSE(HiddenIn(dir.path()).empty()) << "the killed save's new files went";
    const ProgramResult again = ModelRun({"xml", dir.path(), "1"}, dir.path(), User());
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(CompileWhole(dir.path(), User()), 1);
    EXPECT_EQ(HiddenIn(dir.path()), std::vector<std::string>());
    return std::string();
}

// A chmod the user made after a kill stays on every file the next save
// places.
std::string ChmodAfterAKill()
{
    TempDir dir;
    if (!KilledIntoAMix(dir.path()))
        return "no kill left files of two saves";
    for (const std::string &f : DocumentFiles(dir.path()))
        EXPECT_EQ(chmod(f.c_str(), 0600), 0);
    const ProgramResult note = ModelRun({"note", dir.path()}, dir.path(), User());
    EXPECT_EQ(note.exit_code, 0) << note.err;
    EXPECT_EQ(CompileWhole(dir.path(), User()), 1);
    for (const std::string &f : DocumentFiles(dir.path()))
        EXPECT_EQ(StatOf(f).st_mode & 07777, 0600u) << f;
    return std::string();
}

// Every name in the shared temporary folder taken by another user, and no
// state folder: a private folder of the login keeps the key, and where there
// is none either the save says, before it writes, that it keeps no journal.
std::string SquattedNamesLeaveAKey()
{
    if (geteuid() != 0)
        return "runs saves as other users, which needs root";
    const User a = AsUser(kUserA), b = AsUser(kUserB);
    TempDir dir, tmp, runtime;
    OpenToAll(dir.path());
    ChownTree(dir.path(), a);
    ASSERT_EQ_OR(chmod(tmp.path().c_str(), 01777), 0);
    for (int n = 1; n <= 16; n++)
        FolderFor(tmp / ("cobalt-" + std::to_string(a.uid) + (n == 1 ? "" : "-" + std::to_string(n))), b, 0777);
    OpenToAll(runtime.path());
    const std::string own = FolderFor(runtime / "run", a);
    std::vector<std::string> env = {"XDG_STATE_HOME=", "HOME=/nonexistent-home-" + std::to_string(a.uid),
                                    "TMPDIR=" + tmp.path(), "XDG_RUNTIME_DIR=" + own};
    EXPECT_TRUE(KilledIntoAMix(dir.path(), a, env, nullptr, false, true)) << "the kill left a mix that compiles";
    EXPECT_TRUE(fs::exists(own + "/cobalt/key"));
    env.back() = "XDG_RUNTIME_DIR=/nonexistent-runtime";
    RemoveContents(dir.path());
    const ProgramResult r = RunModel({"xml", dir.path(), "0"}, dir.path(), a, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string line = "keeps no journal";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << r.err;
    return std::string();
}

// Another user's journal, forged in a shared sticky folder (1777), naming
// the user's document as if a save of theirs had been killed there: the
// user's compile and save go ahead, and it stays as it is.
std::string ForgedForeignJournal()
{
    if (geteuid() != 0)
        return "runs saves as other users, which needs root";
    namespace jr = Utils::save::journal;
    const User a = AsUser(kUserA), b = AsUser(kUserB);
    TempDir dir;
    ASSERT_EQ_OR(chmod(dir.path().c_str(), 01777), 0);
    const ProgramResult first = ModelRun({"xml", dir.path(), "0"}, dir.path(), a);
    EXPECT_EQ(first.exit_code, 0) << first.err;
    auto digest = [](const std::string &path) {
        const int fd = open(path.c_str(), O_RDONLY);
        std::string out;
        EXPECT_TRUE(jr::DigestOf(fd, out));
        close(fd);
        return out;
    };
    jr::Folder base, below;
    base.index = 0;
    base.kind = jr::Folder::BASE;
    below.index = 1;
    below.kind = jr::Folder::BELOW;
    below.names = {"m"};
    std::vector<std::string> records = {jr::SaveRecord("Forged"), jr::FolderRecord(base), jr::FolderRecord(below)};
    // The document as that save's new file, a buffer file as its old one.
    Utils::save::Entry doc, buf;
    doc.had_old = buf.had_old = true;
    doc.target = {0, "m.g1m.xml"};
    doc.staged = {0, ".m.g1m.xml.Forged"};
    doc.old = {0, ".m.g1m.xml.Forged-old"};
    doc.new_digest = digest(dir / "m.g1m.xml");
    doc.old_digest = std::string(jr::DIGEST_SIZE, 'x');
    const std::string name = fs::directory_iterator(dir / "m")->path().filename().string();
    buf.target = {1, name};
    buf.staged = {1, "." + name + ".Forged"};
    buf.old = {1, "." + name + ".Forged-old"};
    buf.old_digest = digest(dir / ("m/" + name));
    buf.new_digest = std::string(jr::DIGEST_SIZE, 'y');
    records.push_back(jr::FileRecord(doc));
    records.push_back(jr::FileRecord(buf));
    records.push_back(jr::StateRecord(jr::PLACING));
    records.push_back(jr::AtRecord(0));
    uint8_t key[jr::KEY_SIZE];
    memset(key, 0x42, sizeof key);
    const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    jr::Writer w;
    EXPECT_TRUE(w.Create(fd, records, true, key));
    w.Close();
    close(fd);
    EXPECT_EQ(lchown((dir / ".cobalt-save").c_str(), b.uid, b.gid), 0);
    const std::string forged = TempDir::Slurp(dir / ".cobalt-save");
    EXPECT_EQ(CompileWhole(dir.path(), a), 0) << "another user's journal stops a compile of the user's own files";
    const ProgramResult again = ModelRun({"xml", dir.path(), "1"}, dir.path(), a);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(CompileWhole(dir.path(), a), 1);
    EXPECT_EQ(TempDir::Slurp(dir / ".cobalt-save"), forged);
    return std::string();
}

// Another user's save written in place, killed, in a shared sticky folder:
// over a third user's document it never stops the user's compile; over that
// user's own files it may, naming them and how it ends, and the user's own
// save of the document ends it.
std::string ForeignInPlaceJournalThenOwnSave(bool files_of_the_other)
{
    if (geteuid() != 0)
        return "runs saves as other users, which needs root";
    const User a = AsUser(kUserA), b = AsUser(kUserB);
    TempDir dir;
    ASSERT_EQ_OR(chmod(dir.path().c_str(), 01777), 0);
    auto fresh = [&] {
        RemoveContents(dir.path());
        const ProgramResult first = ModelRun({"xml", dir.path(), "0"}, dir.path(), User());
        EXPECT_EQ(first.exit_code, 0) << first.err;
        ChownTree(dir.path(), files_of_the_other ? b : User());
        for (const auto &e : fs::recursive_directory_iterator(dir.path()))
            chmod(e.path().c_str(), fs::is_directory(e.symlink_status()) ? 01777 : 0666);
        lchown(dir.path().c_str(), 0, 0);
    };
    if (!KilledIntoAMix(dir.path(), b, {}, fresh, !files_of_the_other))
        return "no kill of the other user's save left files of two saves";
    if (files_of_the_other)
    {
        std::string err;
        EXPECT_EQ(CompileWhole(dir.path(), a, {}, &err), -1);
        EXPECT_NE(err.find(std::to_string(b.uid)), std::string::npos) << err;
        EXPECT_NE(err.find("or when you save it yourself"), std::string::npos) << err;
    }
    const ProgramResult own = ModelRun({"xml", dir.path(), "1"}, dir.path(), a);
    EXPECT_EQ(own.exit_code, 0) << own.err;
    EXPECT_EQ(CompileWhole(dir.path(), a), 1) << "the user's own save did not end it";
    return std::string();
}

TEST(SavePromises, AKilledSaveIsJudgedByWhatItsFilesHold)
{
    struct Case
    {
        const char *name;
        bool mounts;
        std::function<std::string()> run;
    } cases[] = {
        {"exFAT (kernel), umask 0", true, [] { return KilledOnExfat(false, "0", false); }},
        {"exFAT (kernel), umask 022, plugged in again", true, [] { return KilledOnExfat(false, "022", true); }},
        {"exFAT (FUSE), umask 0", true, [] { return KilledOnExfat(true, "0", false); }},
        {"exFAT (FUSE), umask 022, plugged in again", true, [] { return KilledOnExfat(true, "022", true); }},
        {"overlay, the document in the lower layer", true, KilledOnAnOverlay},
        {"ext2 without birth time, on another loop device", true,
         [] { return KilledOnALoopDiskAttachedElsewhere("/usr/sbin/mkfs.ext2"); }},
        {"the key removed", false,
         [] { return KeyChangedAfterAKill([](const std::string &s, std::vector<std::string> &) { fs::remove(s + "/cobalt/key"); }); }},
        {"the key made 0640", false,
         [] { return KeyChangedAfterAKill([](const std::string &s, std::vector<std::string> &) { chmod((s + "/cobalt/key").c_str(), 0640); }); }},
        {"the state folder wiped", false,
         [] { return KeyChangedAfterAKill([](const std::string &s, std::vector<std::string> &) { fs::remove_all(s + "/cobalt"); }); }},
        {"another XDG_STATE_HOME", false, [] {
             static TempDir other;
             return KeyChangedAfterAKill([](const std::string &, std::vector<std::string> &env) {
                 env = {"XDG_STATE_HOME=" + other.path()};
             });
         }},
        {"the document restored from a backup", false, RestoredAfterAKill},
        {"a chmod after the kill", false, ChmodAfterAKill},
        {"every temporary name taken by another user", false, SquattedNamesLeaveAKey},
        {"another user's forged journal in a sticky folder", false, ForgedForeignJournal},
        {"another user's in-place save into a third user's document, then ours", false,
         [] { return ForeignInPlaceJournalThenOwnSave(false); }},
        {"another user's in-place save into their own document, then ours", false,
         [] { return ForeignInPlaceJournalThenOwnSave(true); }},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.mounts && geteuid() != 0)
        {
            std::printf("[ skipped  ] %s: mounts disks, which needs root\n", c.name);
            continue;
        }
        const std::string why = c.run();
        if (!why.empty())
            std::printf("[ skipped  ] %s: %s\n", c.name, why.substr(0, why.find('\n')).c_str());
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// The machinery itself: a program run as another user really runs without
// our rights.
TEST(SavePromises, RunAsAnotherUserDropsPrivileges)
{
    SKIP_UNLESS_ROOT();
    TempDir dir;
    OpenToAll(dir.path());
    const std::string mine = dir.Put("root_only", "x");
    ASSERT_EQ(chmod(mine.c_str(), 0600), 0);
    RunOptions options;
    options.uid = kUserA;
    options.gid = kUserA;
    options.cwd = dir.path();
    const ProgramResult r = RunProgram("/bin/sh", {"-c", "id -u; id -g; id -G; cat root_only"}, options);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.out, "40001\n40001\n40001\n");
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
}

} // namespace
