// Tells what a runner started it with, for the runners' own check: a line for each argument
// after its name, then one for POINTER_SIZES_SHOWN and one for NODE_OPTIONS, each in hex,
// or "unset". With POINTER_SIZES_WAIT set, it then reads its input to the end, so that it runs
// for as long as the check keeps that open: a program that does not end by itself.
#include <cstdio>
#include <cstdlib>

namespace {

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a label, and what it labels
void show(const char* label, const char* text)
{
    std::printf("%s", label);
    if (text == nullptr) {
        std::printf(" unset\n");
        return;
    }
    std::printf(" ");
    for (const char* c = text; *c != '\0'; ++c) {  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        std::printf("%02x", static_cast<unsigned>(static_cast<unsigned char>(*c)));
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        show("arg", argv[i]);  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    }
    show("POINTER_SIZES_SHOWN", std::getenv("POINTER_SIZES_SHOWN"));
    show("NODE_OPTIONS", std::getenv("NODE_OPTIONS"));
    if (std::getenv("POINTER_SIZES_WAIT") != nullptr) {
        // What it told must reach the check before it waits.
        if (std::fflush(stdout) != 0) {
            return 1;
        }
        while (std::getchar() != EOF) {
        }
    }
    return 0;
}
