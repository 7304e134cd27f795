#ifndef COBALT_DEBUG_H
#define COBALT_DEBUG_H

#include <cstdint>

// Messages for the user: DebugPrintf writes errors, warnings and progress to
// standard error, UserPrintf writes prompts and results to standard output.
// Each call formats into its own 1024-byte buffer, so longer text is cut to
// 1023 characters. Nothing is added to the text (callers write their own "\n").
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

// A debug level kept for callers that like to record one; output is not filtered by it.
int32_t set_debug_level(int32_t level);
int32_t mod_debug_level(int32_t amount);

#endif
