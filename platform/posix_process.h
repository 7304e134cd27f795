#ifndef COBALT_PLATFORM_POSIX_PROCESS_H
#define COBALT_PLATFORM_POSIX_PROCESS_H

#include <string>
#include <vector>

namespace posixprocess {

// Starts program with the given arguments, never through a shell: each
// argument reaches the child as one argv entry, byte for byte. A program name
// without a slash is looked up on PATH. The child shares the caller's
// environment, current folder and standard streams; no other open file of
// the caller is handed on.
//
// With wait: blocks until the child ends and returns its exit code (0..255);
// -1 when it cannot be started or ends through a signal.
// Without wait: returns 0 once the child runs, -1 when it cannot be started.
// Children that were not waited for are collected on later calls, so they do
// not linger as zombies.
int Run(const std::string &program, const std::vector<std::string> &args, bool wait);

} // namespace posixprocess

#endif
