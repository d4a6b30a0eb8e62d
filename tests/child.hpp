// Runs a program as a real child process, with its standard streams wired to real pipes,
// sockets, terminals, files and devices, and collects what it did.
#pragma once

#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

namespace child {

enum class Input {
    Closed,
    DevNull,
    SilentPipe,  // a pipe whose write end stays open and silent until the child has ended
    Terminal,
};

enum class Output {
    Pipe,
    File,
    Seqpacket,  // a SOCK_SEQPACKET socket: every write arrives as one message
    Terminal,   // a pseudo-terminal in raw mode, so bytes pass unchanged
    DevNull,
    DevFull,
    Closed,
    BrokenPipe,  // a pipe whose read end is closed before the child starts
};

enum class Errors { Pipe, Closed };

struct Launch {
    std::vector<std::string> command;                     // the first word is looked up in PATH
    std::optional<std::vector<std::string>> environment;  // replaces the inherited one
    Input input = Input::DevNull;
    Output output = Output::Pipe;
    Errors errors = Errors::Pipe;
    bool ignoreSigpipe = false;
    std::optional<rlim_t> fileSizeLimit;  // with SIGXFSZ ignored, so writes past it fail
};

struct Result {
    bool finished = false;  // false: still running at the deadline, and killed
    std::optional<int> exitCode;
    std::optional<int> signal;
    std::string out;                    // all that reached a Pipe, File, Seqpacket or Terminal
    std::vector<std::string> messages;  // Seqpacket only: each message as it arrived
    std::string err;
};

Result run(const Launch& launch);

std::string describe(const Result& result);

}  // namespace child
