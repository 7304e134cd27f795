/*
 * Starts child processes and reaps them. Run first collects earlier children that have ended, then
 * builds argv and spawns; it either waits for the exit code or puts the pid in detached for a
 * later call to collect. That list is shared by every call and has no lock, so calls must not
 * overlap.
 */
#include "platform/posix_process.h"

#include <algorithm>
#include <cerrno>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char **environ;

namespace posixprocess {

namespace {

// Children started without waiting, not yet collected.
std::vector<pid_t> detached;

void CollectDetached()
{
    // waitpid with WNOHANG returns 0 while a child still runs, so its pid stays in the list.
    detached.erase(std::remove_if(detached.begin(), detached.end(),
                                  [](pid_t pid) {
                                      int status;
                                      pid_t r = waitpid(pid, &status, WNOHANG);
                                      // Gone, or no longer ours to collect.
                                      return r == pid || (r < 0 && errno == ECHILD);
                                  }),
                   detached.end());
}

} // namespace

int Run(const std::string &program, const std::vector<std::string> &args, bool wait)
{
    CollectDetached();

    if (program.empty())
        return -1;

    std::vector<char *> argv;
    argv.reserve(args.size() + 2);
    // argv holds pointers into program and args, not copies, so both must stay unchanged until the
    // spawn returns.
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    // Only the standard streams reach the child; every other descriptor of
    // this process is closed in it.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    pid_t pid;
    int err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (err == 0)
        err = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0)
        return -1;

    if (!wait)
    {
        detached.push_back(pid);
        return 0;
    }

    int status = 0;
    for (;;)
    {
        pid_t r = waitpid(pid, &status, 0);
        if (r == pid)
            break;
        // A signal that interrupts the wait is no result, so the loop waits again.
        if (r < 0 && errno != EINTR)
            return -1;
    }

    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return -1;
}

} // namespace posixprocess
