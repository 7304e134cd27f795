#ifndef COBALT_DEBUG_H
#define COBALT_DEBUG_H

#include <cstdint>
#include <string>

// Messages for the user: DebugPrintf writes errors, warnings and progress to
// standard error, UserPrintf writes prompts and results to standard output.
// A message of any length is written whole, in one piece. Nothing is added
// to the text (callers write their own "\n").
int DebugPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int UserPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// How many DebugPrintf calls were made so far (written or not): a caller adds
// its own line to a failure only when the code that failed printed none.
uint64_t DebugMessageCount();

// Turns DebugPrintf's writing off (false) or back on (true, as at program
// start) and returns the previous setting. The count is returned either way.
// Fuzz programs feed millions of inputs that the library refuses, each with its
// line; they switch it off. UserPrintf always writes.
bool set_debug_output(bool enabled);

// The file that the work of this thread reads or writes while the object
// lives, for the message of running out of memory: that message names the
// file of the innermost scope that a failed allocation ended (by an
// exception that left it, or one noted with NoteQuietFailure), rather than
// the file the whole task was started for.
class WorkingFile
{
public:
    explicit WorkingFile(const std::string &path);
    ~WorkingFile();
    WorkingFile(const WorkingFile &) = delete;
    WorkingFile &operator=(const WorkingFile &) = delete;

    // The file whose scope an exception ended first since the last Forget;
    // empty when none did.
    static const std::string &EndedByException();
    // The file in whose scope the last allocation noted by NoteQuietFailure
    // failed, once that scope ended; empty when none.
    static const std::string &QuietFailure();
    static void Forget();
    // An allocation failed in the current scope and its caller handles that
    // itself (new (std::nothrow)). Allocates nothing.
    static void NoteQuietFailure();

private:
    std::string path;
    WorkingFile *outer;
    int exceptions;
    bool quiet_failure = false;
};

// A debug level kept for callers that like to record one; output is not filtered by it.
int32_t set_debug_level(int32_t level);
int32_t mod_debug_level(int32_t amount);

#endif
