#ifndef COBALT_PLATFORM_CONSOLE_H
#define COBALT_PLATFORM_CONSOLE_H

#include <cstddef>
#include <string>

namespace console {

// Reads one line from standard input into buf (at most size-1 characters, no
// line end kept). A longer line leaves its rest pending for the next read.
// Returns false at end of input (buf is then empty) or on a read error.
bool ReadLine(char *buf, size_t size);

// The longest answer line taken, line end not counted.
constexpr size_t MAX_ANSWER = 64 * 1024;

enum class Answer
{
    Line,      // a line was read (empty for an empty line)
    End,       // end of input, nothing read
    TooLong,   // longer than allowed: refused, and line is empty
};

// Reads one answer line (line end dropped) of at most max_size characters.
// A longer line is refused once its first characters past the limit are
// read; the rest of it is left unread, since input without end (a device
// of zeros) would never reach its line end.
Answer ReadAnswer(std::string &line, size_t max_size = MAX_ANSWER);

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
