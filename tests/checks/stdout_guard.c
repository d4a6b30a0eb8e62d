/* Preloaded into the dynamically linked program: ends the run with status 99, and says why
 * on descriptor 2, when any stdio call reaches stdout after stdout was closed, since any
 * use of a closed FILE is undefined behaviour that nothing else would show. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

/* Set once and never cleared, so from the first fclose(stdout) on, every wrapper here refuses
   stdout. */
static int stdoutClosed;

/* Runs before each forwarded call; other streams pass untouched. It reports through write(), since
   a stdio call could come back into these wrappers. A late fwrite gives "stdout-guard:
   fwrite(stdout) after fclose(stdout)". */
static void check(const FILE *stream, const char *call)
{
    if (stream == stdout && stdoutClosed) {
        static const char before[] = "stdout-guard: ";
        static const char after[] = "(stdout) after fclose(stdout)\n";
        (void)!write(STDERR_FILENO, before, sizeof before - 1);
        (void)!write(STDERR_FILENO, call, strlen(call));
        (void)!write(STDERR_FILENO, after, sizeof after - 1);
        /* Skips the exit handlers and the stdio flush, which could touch the closed stdout again
           and lose status 99. */
        _exit(99);
    }
}

/* RTLD_NEXT finds the definition that follows this library in the search order; calling the plain
   name would recurse into the wrapper. */
#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int fclose(FILE *stream)
{
    check(stream, "fclose");
    /* Marked only after the check, so the first close passes and a second one ends the run. The
       result doesn't matter: even a failed fclose leaves the stream unusable. */
    if (stream == stdout) {
        stdoutClosed = 1;
    }
    return NEXT(fclose)(stream);
}

int fflush(FILE *stream)
{
    check(stream, "fflush");
    return NEXT(fflush)(stream);
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
    check(stream, "fwrite");
    return NEXT(fwrite)(data, size, count, stream);
}

int fputc(int c, FILE *stream)
{
    check(stream, "fputc");
    return NEXT(fputc)(c, stream);
}

int putc(int c, FILE *stream)
{
    check(stream, "putc");
    return NEXT(putc)(c, stream);
}

int fputs(const char *text, FILE *stream)
{
    check(stream, "fputs");
    return NEXT(fputs)(text, stream);
}

wint_t fputwc(wchar_t c, FILE *stream)
{
    check(stream, "fputwc");
    return NEXT(fputwc)(c, stream);
}

wint_t putwc(wchar_t c, FILE *stream)
{
    check(stream, "putwc");
    return NEXT(putwc)(c, stream);
}

int fputws(const wchar_t *text, FILE *stream)
{
    check(stream, "fputws");
    return NEXT(fputws)(text, stream);
}

int fwide(FILE *stream, int mode)
{
    check(stream, "fwide");
    return NEXT(fwide)(stream, mode);
}

int vfprintf(FILE *stream, const char *format, va_list arguments)
{
    check(stream, "vfprintf");
    return NEXT(vfprintf)(stream, format, arguments);
}

int fprintf(FILE *stream, const char *format, ...)
{
    check(stream, "fprintf");
    va_list arguments;
    va_start(arguments, format);
    /* Variable arguments can only be passed on as a va_list, hence the next vfprintf. Going
       through NEXT skips the wrapper above, so a report names fprintf. */
    const int written = NEXT(vfprintf)(stream, format, arguments);
    va_end(arguments);
    return written;
}

/* Merely asking for the error state already counts as use of a closed stream. */
int ferror(FILE *stream)
{
    check(stream, "ferror");
    return NEXT(ferror)(stream);
}

void clearerr(FILE *stream)
{
    check(stream, "clearerr");
    NEXT(clearerr)(stream);
}
