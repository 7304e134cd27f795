/* A library preloaded into a program under test that makes zlib report
 * running out of memory (Z_MEM_ERROR), as it does when its own allocation
 * fails:
 *
 *   COBALT_ZLIB_FAULT=deflate   every compress2 call fails so
 *   COBALT_ZLIB_FAULT=inflate   every inflateInit_ call fails so
 *
 * Anything else (or unset) passes every call to zlib. A program built with
 * AddressSanitizer takes this library after the sanitizer's runtime in
 * LD_PRELOAD.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

static int failing(const char *what)
{
    const char *fault = getenv("COBALT_ZLIB_FAULT");
    return fault && strcmp(fault, what) == 0;
}

static void *real_fn(const char *name)
{
    void *f = dlsym(RTLD_NEXT, name);
    if (!f)
        abort();
    return f;
}

int compress2(Bytef *dest, uLongf *destLen, const Bytef *source, uLong sourceLen, int level)
{
    if (failing("deflate"))
        return Z_MEM_ERROR;
    return ((int (*)(Bytef *, uLongf *, const Bytef *, uLong, int))real_fn("compress2"))(dest, destLen, source,
                                                                                       sourceLen, level);
}

int inflateInit_(z_streamp strm, const char *version, int stream_size)
{
    if (failing("inflate"))
        return Z_MEM_ERROR;
    return ((int (*)(z_streamp, const char *, int))real_fn("inflateInit_"))(strm, version, stream_size);
}
