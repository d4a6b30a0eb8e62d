/* Preloaded into the processes of a wine run: maps the page at 0x7ffe0000, where every
 * Windows process has its shared user data, before wine has set up its memory, as the
 * kernel's heap does when it happens to start there. A loader whose preloader reserved
 * wine's addresses first keeps the page, and this mapping is refused. */
#define _GNU_SOURCE
#include <sys/mman.h>

__attribute__((constructor)) static void takeTheSharedPage(void)
{
    (void)mmap((void *)0x7ffe0000, 4096, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
}
