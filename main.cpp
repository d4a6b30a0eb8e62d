// pointer-sizes: how much storage a pointer takes on the target this was built for.
#include <cstdio>
#include <iostream>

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
    // the system gave for that write.
    if (!std::cout) {
        std::perror("pointer-sizes: write error");
        return 1;
    }
    return 0;
}
