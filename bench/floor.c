/* The cheapest program that prints the same report: five write() calls of the same bytes. */
#include <unistd.h>

int main(void)
{
    static char line[] = "? bytes (where each byte has 8 bits) \n";
    line[0] = (char)('0' + sizeof(void *));
    for (int i = 0; i < 5; ++i) {
        if (write(1, line, sizeof line - 1) != (ssize_t)(sizeof line - 1)) {
            return 1;
        }
    }
    return 0;
}
