// pointer-sizes: how much storage a pointer takes on the target this was built for.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <iostream>

// Every line says so; a target with other bytes must not build rather than print it.
static_assert(CHAR_BIT == 8, "the report says every byte has 8 bits");

int main()
{
    int* iPtr = nullptr;
    float* fPtr = nullptr;
    double* dPtr = nullptr;
    char* cPtr = nullptr;
    bool* bPtr = nullptr;

    std::cout << sizeof iPtr << " bytes (where each byte has 8 bits) " << std::endl;
    std::cout << sizeof fPtr << " bytes (where each byte has 8 bits) " << std::endl;
    std::cout << sizeof dPtr << " bytes (where each byte has 8 bits) " << std::endl;
    std::cout << sizeof cPtr << " bytes (where each byte has 8 bits) " << std::endl;
    std::cout << sizeof bPtr << " bytes (where each byte has 8 bits) " << std::endl;

    // A report that did not reach its reader must not end in success. Once a write has
    // failed the stream stays bad and writes nothing more, so errno still holds the reason
    // the system gave for that write. Some file systems (NFS, FUSE, quotas) accept every
    // write and report the loss only when the file is closed, so the report is delivered
    // only once standard output has closed cleanly. Only the descriptor is closed: every
    // line was flushed, so the streams, which the runtime flushes again at exit, hold
    // nothing that could still be written to it.
    if (!std::cout || close(STDOUT_FILENO) != 0) {
        std::perror("pointer-sizes: write error");
        return 1;
    }
    return 0;
}
