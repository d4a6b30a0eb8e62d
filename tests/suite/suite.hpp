// What the behaviour suite knows of the build it tests: what runs the program and what the
// build is, from the build's build-info.txt and the suite's options.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace suite {

struct Settings {
    std::vector<std::string> command;  // what runs the program: an emulator's words, then the program
    std::string width;                 // the pointer width of the build, in bytes
    std::string report;                // what the program must print, as the build gives it
    std::string platform;              // linux, windows or wasi
    std::string link;                  // static-pie, static, dynamic-pie or dynamic
    std::string target;                // the matrix's row for the build, or empty where none is
    std::string sanitizers;            // the sanitizers built into the program: "address,undefined"
    // Every start runs under valgrind, which opens its log on the lowest free descriptor and
    // writes it under the program's file size limit.
    bool underValgrind = false;
    // The suite runs where the build's emulator put it (--native): in the virtual machine a
    // runner started, whose processor qemu may emulate.
    bool insideTheEmulator = false;
};

const Settings& settings();

// Whether qemu-user runs the program, as a target of another processor.
bool underQemuUser();

// Whether a build's program runs with nothing in front of it and no loader of its own, so
// that a filter or a limit on its process meets the program's calls alone; else why not.
std::optional<std::string> whyNotAloneInItsProcess();

// How the program's system calls can be seen where it runs: "native", where the harness's
// filter meets them, "qemu", where qemu-user logs them, or "wasi", where the runner logs its
// module's calls to WASI; else why they cannot be.
struct CallView {
    std::string view;
    std::string whyNot;
};
CallView callView();

}  // namespace suite
