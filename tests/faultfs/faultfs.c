/* A library preloaded into a program under test that makes its write-side
 * file operations fail on purpose. It counts, on regular files only, every
 * opening for writing, temporary-file creation, write, flush, sync, close of
 * a file open for writing, and rename (or second name), and fails one of them:
 *
 *   COBALT_FAULT_AT=N     the Nth such call fails (unset or 0: none fails)
 *   COBALT_FAULT_MODE     "once": only that call fails (EIO, or ENOSPC where
 *                         it needs space); "full": a disk that stays full,
 *                         every later call that needs space fails with ENOSPC
 *                         too (renames, closes with nothing to write and
 *                         removals still work); "stuck": every later
 *                         call fails too, renames included (EIO)
 *   COBALT_FAULT_WAIT=1   counting starts only when the program calls
 *                         cobalt_faultfs_arm() (a test driver that prepares
 *                         files before the save under test)
 *   COBALT_FAULT_LOG=path at exit, "calls K" (how many were counted),
 *                         "steps K" (placing steps, below), "kinds ..."
 *                         (one letter per counted call: o open, t temporary
 *                         file, w write, f flush, s sync, c close, r rename
 *                         or second name) and, when one failed,
 *                         "failed N <kind>"
 *
 * It also counts, apart, the steps that put files in place or take them
 * away: every rename, renameat, renameat2, link, linkat, unlink, unlinkat and
 * remove, on any path.
 *
 *   COBALT_KILL_AT=N      the process kills itself (SIGKILL) just before it
 *                         makes its Nth such step
 *   COBALT_KILL_CALL=N    the process kills itself (SIGKILL) just before it
 *                         makes the Nth write-side call counted above (a
 *                         write, pwrite, ftruncate or fsync of a journal or
 *                         of any file the save writes)
 *   COBALT_STEP_DELAY_MS=N
 *                         it waits N milliseconds before each such step (so
 *                         that two saves run at once overlap)
 *
 * And, apart again, every call that waits for the disk or starts its
 * writeback: fsync, fdatasync, sync_file_range and syncfs, on any file or
 * folder (the log's "syncs K").
 *
 *   COBALT_KILL_SYNC_AT=N the process kills itself (SIGKILL) just before it
 *                         makes its Nth such call
 *
 * syncfs and sync_file_range count as syncs among the calls that can fail
 * too (syncfs on any descriptor, as it syncs the files of the whole
 * filesystem).
 *
 * And it can play someone who swaps a link in at the worst moment:
 *
 *   COBALT_SWAP_NAME=name the first time the program opens an existing entry
 *   COBALT_SWAP_TO=target whose last path component is `name` for writing
 *                         without O_EXCL (a write over the file in place),
 *                         that entry is first replaced by a symbolic link to
 *                         `target` (made under another name in the same
 *                         folder, then renamed over it); then the open is
 *                         made as asked. The log says "swapped".
 *
 * And it can hold a reader up, so that a test can act while it is half-way:
 *
 *   COBALT_HOLD_SUFFIX=s  before its Nth opening for reading (not as a mere
 *   COBALT_HOLD_AT=N      path) of an entry whose name ends in `s`, the
 *   COBALT_HOLD_FILE=path program makes the file `path` and waits until it
 *                         is removed (a minute at most)
 *
 * COBALT_FAULT_WAIT holds back the kill, the swap and the hold as well as
 * the faults.
 *
 * The counts are shared by the program's threads: the Nth step or sync is
 * the Nth of the process, whichever thread makes it.
 *
 * A program built with AddressSanitizer takes this library after the
 * sanitizer's runtime in LD_PRELOAD; the sanitizer's interceptors then call
 * these functions as the real ones.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Optimised builds get these as macros of stdio.h; here they are functions. */
#undef fwrite_unlocked
#undef fputs_unlocked
#undef fputc
#undef putc

#define REAL(name) ((__typeof__(&name))real_fn(#name))

static void *real_fn(const char *name)
{
    void *f = dlsym(RTLD_NEXT, name);
    if (!f)
        abort();
    return f;
}

static long fault_at = -1;
static int full_mode;
static int stuck_mode;
static int waiting;
static long calls;
static long failed_at;
static const char *failed_kind = "";
static long kill_at = -1;
static long kill_call;
static long steps;
static long step_delay_ms;
static long kill_sync_at = -1;
static long syncs;
static char kinds[8192];
static const char *swap_name;
static const char *swap_to;
static int swap_tried;
static int swapped;
static const char *hold_suffix;
static const char *hold_file;
static long hold_at;
static long hold_seen;

static void init(void)
{
    if (fault_at >= 0)
        return;
    const char *at = getenv("COBALT_FAULT_AT");
    const char *mode = getenv("COBALT_FAULT_MODE");
    const char *wait = getenv("COBALT_FAULT_WAIT");
    fault_at = at ? atol(at) : 0;
    full_mode = mode && strcmp(mode, "full") == 0;
    stuck_mode = mode && strcmp(mode, "stuck") == 0;
    waiting = wait && strcmp(wait, "1") == 0;
    const char *kill = getenv("COBALT_KILL_AT");
    kill_at = kill ? atol(kill) : 0;
    const char *kill_call_at = getenv("COBALT_KILL_CALL");
    kill_call = kill_call_at ? atol(kill_call_at) : 0;
    const char *delay = getenv("COBALT_STEP_DELAY_MS");
    step_delay_ms = delay ? atol(delay) : 0;
    const char *kill_sync = getenv("COBALT_KILL_SYNC_AT");
    kill_sync_at = kill_sync ? atol(kill_sync) : 0;
    swap_name = getenv("COBALT_SWAP_NAME");
    swap_to = getenv("COBALT_SWAP_TO");
    if (swap_name && (!*swap_name || !swap_to))
        swap_name = NULL;
    hold_suffix = getenv("COBALT_HOLD_SUFFIX");
    hold_file = getenv("COBALT_HOLD_FILE");
    const char *hold = getenv("COBALT_HOLD_AT");
    hold_at = hold ? atol(hold) : 0;
    if (!hold_suffix || !*hold_suffix || !hold_file || !*hold_file)
        hold_at = 0;
}

void cobalt_faultfs_arm(void)
{
    init();
    waiting = 0;
}

__attribute__((destructor)) static void report(void)
{
    const char *log = getenv("COBALT_FAULT_LOG");
    if (!log)
        return;
    int fd = REAL(open)(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    static char text[sizeof(kinds) + 256];
    int n = snprintf(text, sizeof(text), "calls %ld\nsteps %ld\nsyncs %ld\nkinds %s\n", calls, steps, syncs,
                     kinds[0] ? kinds : "-");
    if (failed_at)
        n += snprintf(text + n, sizeof(text) - (size_t)n, "failed %ld %s\n", failed_at, failed_kind);
    if (swapped)
        n += snprintf(text + n, sizeof(text) - (size_t)n, "swapped\n");
    if (REAL(write)(fd, text, (size_t)n) < 0) {
        /* nothing to do */
    }
    REAL(close)(fd);
}

/* Counts one call; true when it is to fail (errno is then set). needs_space:
 * the call would need room on the disk. */
static int should_fail(const char *kind, int needs_space)
{
    init();
    if (waiting)
        return 0;
    calls++;
    if ((size_t)calls < sizeof(kinds))
        kinds[calls - 1] = kind[0];
    if (kill_call > 0 && calls == kill_call)
        raise(SIGKILL);
    if (fault_at <= 0 || calls < fault_at)
        return 0;
    if (calls == fault_at) {
        failed_at = calls;
        failed_kind = kind;
        errno = needs_space ? ENOSPC : EIO;
        return 1;
    }
    if (full_mode && needs_space) {
        errno = ENOSPC;
        return 1;
    }
    if (stuck_mode) {
        errno = EIO;
        return 1;
    }
    return 0;
}

/* The standard streams are left alone even when they lead to files: the
 * program's messages must reach the test. */
static int regular_fd(int fd)
{
    struct stat st;
    return fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

static int writable_fd(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && regular_fd(fd);
}

static int regular_file(FILE *f)
{
    return f && regular_fd(fileno(f));
}

/* A path opened for writing: a regular file, or a new one. */
static int writes_regular(const char *path, int creating)
{
    struct stat st;
    if (stat(path, &st) == 0)
        return S_ISREG(st.st_mode);
    return creating;
}

static int open_counts(int dirfd, const char *path, int flags)
{
    if ((flags & O_ACCMODE) == O_RDONLY && !(flags & (O_CREAT | O_TRUNC)))
        return 0;
    struct stat st;
    if (fstatat(dirfd, path, &st, 0) == 0)
        return S_ISREG(st.st_mode);
    return (flags & O_CREAT) != 0;
}

/* --- Placing steps and the kill ---------------------------------------------- */

/* Counts one call in *counter; the call numbered *kill_setting is not made:
 * the process dies first (SIGKILL), as a killed save would. 0 (nothing
 * counted) while the library waits to be armed. */
static long count_or_kill(long *counter, const long *kill_setting)
{
    init();
    if (waiting)
        return 0;
    const long n = __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
    if (*kill_setting > 0 && n == *kill_setting)
        raise(SIGKILL);
    return n;
}

/* A placing step (COBALT_KILL_AT), then the delay asked for. */
static void placing_step(void)
{
    if (count_or_kill(&steps, &kill_at) && step_delay_ms > 0) {
        struct timespec t = {step_delay_ms / 1000, (step_delay_ms % 1000) * 1000000L};
        while (nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    }
}

/* A call that waits for the disk (COBALT_KILL_SYNC_AT). */
static void sync_point(void)
{
    count_or_kill(&syncs, &kill_sync_at);
}

/* --- The swap ------------------------------------------------------------------ */

static int swap_applies(int dirfd, const char *path, int flags)
{
    if (!swap_name || swap_tried || waiting || (flags & O_ACCMODE) == O_RDONLY || (flags & O_EXCL))
        return 0;
    const char *slash = strrchr(path, '/');
    if (strcmp(slash ? slash + 1 : path, swap_name) != 0)
        return 0;
    struct stat st;
    return fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

/* Replaces the entry at dirfd/path by a link to swap_to, through a new name
 * in its folder; the calls are the real ones (not counted as steps). */
static void swap_in_link(int dirfd, const char *path)
{
    char tmp[4096];
    const char *slash = strrchr(path, '/');
    int dir_len = slash ? (int)(slash - path + 1) : 0;
    swap_tried = 1;
    if (snprintf(tmp, sizeof(tmp), "%.*s.cobalt-swap-%ld", dir_len, path, (long)getpid()) >= (int)sizeof(tmp))
        return;
    swap_tried = 1;
    if (symlinkat(swap_to, dirfd, tmp) != 0)
        return;
    if (REAL(renameat)(dirfd, tmp, dirfd, path) == 0)
        swapped = 1;
    else
        REAL(unlinkat)(dirfd, tmp, 0);
}

static void maybe_swap(int dirfd, const char *path, int flags)
{
    init();
    if (swap_applies(dirfd, path, flags))
        swap_in_link(dirfd, path);
}

static int fopen_flags(const char *mode)
{
    int flags = strchr(mode, '+') ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    if (strchr(mode, 'x'))
        flags |= O_EXCL;
    return flags;
}

/* --- The hold ------------------------------------------------------------------ */

static void maybe_hold(const char *path, int flags)
{
    init();
    if (hold_at <= 0 || waiting || (flags & O_ACCMODE) != O_RDONLY || (flags & (O_PATH | O_DIRECTORY)))
        return;
    size_t n = strlen(path), k = strlen(hold_suffix);
    if (n < k || strcmp(path + n - k, hold_suffix) != 0 || ++hold_seen != hold_at)
        return;
    int fd = REAL(open)(hold_file, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    REAL(close)(fd);
    struct stat st;
    for (int i = 0; i < 6000 && stat(hold_file, &st) == 0; i++) {
        struct timespec t = {0, 10 * 1000000L};
        nanosleep(&t, NULL);
    }
}

/* --- Opening ------------------------------------------------------------------- */

#define OPEN_BODY(real_call)                                                        \
    mode_t mode = 0;                                                                \
    if (flags & (O_CREAT | O_TMPFILE)) {                                            \
        va_list ap;                                                                 \
        va_start(ap, flags);                                                        \
        mode = va_arg(ap, mode_t);                                                  \
        va_end(ap);                                                                 \
    }                                                                               \
    maybe_swap(dirfd, path, flags);                                                 \
    maybe_hold(path, flags);                                                        \
    if (open_counts(dirfd, path, flags) && should_fail("open", (flags & O_CREAT) != 0)) \
        return -1;                                                                  \
    return real_call;

int open(const char *path, int flags, ...)
{
    int dirfd = AT_FDCWD;
    OPEN_BODY(REAL(open)(path, flags, mode))
}

int open64(const char *path, int flags, ...)
{
    int dirfd = AT_FDCWD;
    OPEN_BODY(REAL(open64)(path, flags, mode))
}

int openat(int dirfd, const char *path, int flags, ...)
{
    OPEN_BODY(REAL(openat)(dirfd, path, flags, mode))
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    OPEN_BODY(REAL(openat64)(dirfd, path, flags, mode))
}

static int fopen_counts(const char *path, const char *mode)
{
    if (!strpbrk(mode, "wa+"))
        return 0;
    return writes_regular(path, strpbrk(mode, "wa") != NULL);
}

FILE *fopen(const char *path, const char *mode)
{
    maybe_swap(AT_FDCWD, path, fopen_flags(mode));
    if (fopen_counts(path, mode) && should_fail("open", 1))
        return NULL;
    return REAL(fopen)(path, mode);
}

FILE *fopen64(const char *path, const char *mode)
{
    maybe_swap(AT_FDCWD, path, fopen_flags(mode));
    if (fopen_counts(path, mode) && should_fail("open", 1))
        return NULL;
    return REAL(fopen64)(path, mode);
}

#define TEMP_FN(name, params, args)               \
    int name params                               \
    {                                             \
        if (should_fail("temp", 1))               \
            return -1;                            \
        return REAL(name) args;                   \
    }

TEMP_FN(mkstemp, (char *tmpl), (tmpl))
TEMP_FN(mkstemp64, (char *tmpl), (tmpl))
TEMP_FN(mkostemp, (char *tmpl, int flags), (tmpl, flags))
TEMP_FN(mkostemp64, (char *tmpl, int flags), (tmpl, flags))
TEMP_FN(mkstemps, (char *tmpl, int len), (tmpl, len))
TEMP_FN(mkostemps, (char *tmpl, int len, int flags), (tmpl, len, flags))

/* --- Writing --------------------------------------------------------------------- */

ssize_t write(int fd, const void *buf, size_t n)
{
    if (n && regular_fd(fd) && should_fail("write", 1))
        return -1;
    return REAL(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at)
{
    if (n && regular_fd(fd) && should_fail("write", 1))
        return -1;
    return REAL(pwrite)(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t at)
{
    if (n && regular_fd(fd) && should_fail("write", 1))
        return -1;
    return REAL(pwrite64)(fd, buf, n, at);
}

int ftruncate(int fd, off_t size)
{
    if (regular_fd(fd) && should_fail("write", 0))
        return -1;
    return REAL(ftruncate)(fd, size);
}

/* A stream write reaches the file only when the stream's buffer fills up:
 * only such a write counts (a write into the buffer cannot fail for want of
 * room). A failed one leaves the stream's error flag set, as a real one does. */
static int stream_fails(FILE *f, size_t n)
{
    if (!n || !regular_file(f))
        return 0;
    size_t room = __fbufsize(f);
    if (room == 0)
        room = 4096; /* not allocated yet: the smallest a file gets */
    if (__fpending(f) + n < room || !should_fail("write", 1))
        return 0;
    f->_flags |= _IO_ERR_SEEN;
    return 1;
}

size_t fwrite(const void *p, size_t size, size_t n, FILE *f)
{
    if (stream_fails(f, size * n))
        return 0;
    return REAL(fwrite)(p, size, n, f);
}

size_t fwrite_unlocked(const void *p, size_t size, size_t n, FILE *f)
{
    if (stream_fails(f, size * n))
        return 0;
    return REAL(fwrite_unlocked)(p, size, n, f);
}

int fputs(const char *s, FILE *f)
{
    if (stream_fails(f, strlen(s)))
        return EOF;
    return REAL(fputs)(s, f);
}

int fputs_unlocked(const char *s, FILE *f)
{
    if (stream_fails(f, strlen(s)))
        return EOF;
    return REAL(fputs_unlocked)(s, f);
}

int fputc(int c, FILE *f)
{
    if (stream_fails(f, 1))
        return EOF;
    return REAL(fputc)(c, f);
}

int putc(int c, FILE *f)
{
    if (stream_fails(f, 1))
        return EOF;
    return REAL(putc)(c, f);
}

static size_t formatted_size(const char *format, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(NULL, 0, format, copy);
    va_end(copy);
    return n > 0 ? (size_t)n : 0;
}

int vfprintf(FILE *f, const char *format, va_list ap)
{
    if (stream_fails(f, formatted_size(format, ap)))
        return -1;
    return REAL(vfprintf)(f, format, ap);
}

int fprintf(FILE *f, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    if (stream_fails(f, formatted_size(format, ap))) {
        va_end(ap);
        return -1;
    }
    int n = REAL(vfprintf)(f, format, ap);
    va_end(ap);
    return n;
}

int __vfprintf_chk(FILE *f, int flag, const char *format, va_list ap);
int __fprintf_chk(FILE *f, int flag, const char *format, ...);

int __vfprintf_chk(FILE *f, int flag, const char *format, va_list ap)
{
    if (stream_fails(f, formatted_size(format, ap)))
        return -1;
    return REAL(__vfprintf_chk)(f, flag, format, ap);
}

int __fprintf_chk(FILE *f, int flag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    if (stream_fails(f, formatted_size(format, ap))) {
        va_end(ap);
        return -1;
    }
    int n = REAL(__vfprintf_chk)(f, flag, format, ap);
    va_end(ap);
    return n;
}

/* --- Flushing, syncing, closing ------------------------------------------------- */

int fflush(FILE *f)
{
    if (regular_file(f) && should_fail("flush", __fpending(f) > 0)) {
        __fpurge(f);
        f->_flags |= _IO_ERR_SEEN;
        return EOF;
    }
    return REAL(fflush)(f);
}

int fsync(int fd)
{
    sync_point();
    if (regular_fd(fd) && should_fail("sync", 1))
        return -1;
    return REAL(fsync)(fd);
}

int fdatasync(int fd)
{
    sync_point();
    if (regular_fd(fd) && should_fail("sync", 1))
        return -1;
    return REAL(fdatasync)(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags)
{
    sync_point();
    if (regular_fd(fd) && should_fail("sync", 1))
        return -1;
    return REAL(sync_file_range)(fd, offset, nbytes, flags);
}

int syncfs(int fd)
{
    sync_point();
    if (should_fail("sync", 1))
        return -1;
    return REAL(syncfs)(fd);
}

/* A failed close still closes (as on Linux); what was buffered is lost. */
int close(int fd)
{
    if (writable_fd(fd) && should_fail("close", 0)) {
        int err = errno;
        REAL(close)(fd);
        errno = err;
        return -1;
    }
    return REAL(close)(fd);
}

int fclose(FILE *f)
{
    if (f && writable_fd(fileno(f)) && should_fail("close", __fpending(f) > 0)) {
        int err = errno;
        __fpurge(f);
        REAL(fclose)(f);
        errno = err;
        return EOF;
    }
    return REAL(fclose)(f);
}

/* --- Renaming ---------------------------------------------------------------------- */

int rename(const char *from, const char *to)
{
    placing_step();
    if (should_fail("rename", 0))
        return -1;
    return REAL(rename)(from, to);
}

int renameat(int fromfd, const char *from, int tofd, const char *to)
{
    placing_step();
    if (should_fail("rename", 0))
        return -1;
    return REAL(renameat)(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned flags)
{
    placing_step();
    if (should_fail("rename", 0))
        return -1;
    return REAL(renameat2)(fromfd, from, tofd, to, flags);
}

int link(const char *from, const char *to)
{
    placing_step();
    if (should_fail("rename", 0))
        return -1;
    return REAL(link)(from, to);
}

int linkat(int fromfd, const char *from, int tofd, const char *to, int flags)
{
    placing_step();
    if (should_fail("rename", 0))
        return -1;
    return REAL(linkat)(fromfd, from, tofd, to, flags);
}

int unlink(const char *path)
{
    placing_step();
    return REAL(unlink)(path);
}

int unlinkat(int dirfd, const char *path, int flags)
{
    placing_step();
    return REAL(unlinkat)(dirfd, path, flags);
}

int remove(const char *path)
{
    placing_step();
    return REAL(remove)(path);
}
