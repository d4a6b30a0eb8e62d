/* Preloaded into the dynamically linked program: every write and close that succeeds
 * leaves errno set, as wasi-libc leaves ENOTTY after good writes. errno says nothing after
 * a call that succeeded, so a program that reads it instead of the stream's state reports
 * a loss that did not happen. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <sys/uio.h>
#include <unistd.h>

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static void leaveErrnoSetIf(int succeeded)
{
    if (succeeded) {
        errno = ENOTTY;
    }
}

ssize_t write(int fd, const void *data, size_t size)
{
    const ssize_t written = NEXT(write)(fd, data, size);
    leaveErrnoSetIf(written >= 0);
    return written;
}

ssize_t writev(int fd, const struct iovec *pieces, int count)
{
    const ssize_t written = NEXT(writev)(fd, pieces, count);
    leaveErrnoSetIf(written >= 0);
    return written;
}

int close(int fd)
{
    const int closed = NEXT(close)(fd);
    leaveErrnoSetIf(closed == 0);
    return closed;
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
    const size_t written = NEXT(fwrite)(data, size, count, stream);
    leaveErrnoSetIf(written == count);
    return written;
}

int fflush(FILE *stream)
{
    const int flushed = NEXT(fflush)(stream);
    leaveErrnoSetIf(flushed == 0);
    return flushed;
}

int putc(int c, FILE *stream)
{
    const int put = NEXT(putc)(c, stream);
    leaveErrnoSetIf(put != EOF);
    return put;
}

int fputc(int c, FILE *stream)
{
    const int put = NEXT(fputc)(c, stream);
    leaveErrnoSetIf(put != EOF);
    return put;
}
