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

    // A lost report must not end in success. A failed write leaves the stream bad with its
    // errno; some file systems report a loss only at close, so the descriptor is closed too
    // (only it: every line was flushed, so the runtime's flushes at exit have nothing left).
    if (!std::cout || close(STDOUT_FILENO) != 0) {
        std::perror("pointer-sizes: write error");
        return 1;
    }
    return 0;
}
