#include "console.h"

#include <cstdio>
#include <cstring>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace console {

bool ReadLine(char *buf, size_t size)
{
    if (!buf || size == 0)
        return false;

    buf[0] = 0;
    if (!fgets(buf, static_cast<int>(size), stdin))
    {
        buf[0] = 0;
        return false;
    }

    size_t len = strlen(buf);
    if (len > 0 && buf[len - 1] == '\n')
    {
        buf[--len] = 0;
        if (len > 0 && buf[len - 1] == '\r')
            buf[--len] = 0;
    }
    return true;
}

Answer ReadAnswer(std::string &line, size_t max_size)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = fgetc(stdin)) != EOF)
    {
        any = true;
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
        // One character more than the limit may be the CR of a CR LF.
        if (line.size() > max_size + 1)
            break;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > max_size)
    {
        line.clear();
        return Answer::TooLong;
    }
    return any ? Answer::Line : Answer::End;
}

int ReadChar()
{
    return fgetc(stdin);
}

void DiscardPendingInput()
{
    int fd = fileno(stdin);
    if (fd < 0)
        return;
    if (isatty(fd))
    {
        // Both what stdio already buffered and what waits in the terminal's queue.
        __fpurge(stdin);
        tcflush(fd, TCIFLUSH);
        return;
    }
    // A file on standard input is positioned at its end: the rest of it is
    // discarded like typed-ahead input.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        fseeko(stdin, 0, SEEK_END);
}

void WaitForEnter()
{
    fflush(stdout);
    int c;
    while ((c = fgetc(stdin)) != EOF && c != '\n')
    {
    }
}

} // namespace console
