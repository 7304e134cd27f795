#ifndef COBALT_PLATFORM_CONSOLE_H
#define COBALT_PLATFORM_CONSOLE_H

#include <cstddef>
#include <string>

namespace console {

// Reads one line from standard input into buf (at most size-1 characters, no
// line end kept). A longer line leaves its rest pending for the next read.
// Returns false at end of input (buf is then empty) or on a read error.
bool ReadLine(char *buf, size_t size);

// Reads a whole line of any length (line end dropped). False at end of input
// when nothing was read.
bool ReadWholeLine(std::string &line);

// Reads one character; EOF at end of input.
int ReadChar();

// Throws away what the user typed ahead: a terminal's input queue is flushed,
// and a file on standard input is positioned at its end. On a pipe there is
// nothing to discard.
void DiscardPendingInput();

// "Press enter to exit." wait: reads up to a line end or the end of input,
// so it never hangs when standard input is closed.
void WaitForEnter();

} // namespace console

#endif
