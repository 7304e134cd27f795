#ifndef COBALT_STREAM_CHECK_H
#define COBALT_STREAM_CHECK_H

#include <cstdio>
#include <cstdlib>

// Invariant checks of the streams, kept in every build: a broken invariant is
// a bug that must not go on to corrupt memory. The program ends with the
// condition's text, the stream's source name and the line.
#define STREAM_CHECK_IN(source, cond)                                                        \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", #cond, source,       \
                    __LINE__);                                                               \
            fflush(stderr);                                                                  \
            abort();                                                                         \
        }                                                                                    \
    } while (0)

#endif
