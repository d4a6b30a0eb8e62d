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
    FullPipe,    // a non-blocking pipe, already full, whose reader stays but never reads
};

enum class Errors { Pipe, Closed };

enum class Sigpipe { Default, Ignored, Blocked };

struct Launch {
    std::vector<std::string> command;                     // the first word is an absolute path
    std::optional<std::vector<std::string>> environment;  // replaces the inherited one
    Input input = Input::DevNull;
    Output output = Output::Pipe;
    Errors errors = Errors::Pipe;
    Sigpipe sigpipe = Sigpipe::Default;
    std::optional<rlim_t> fileSizeLimit;  // with SIGXFSZ ignored, so writes past it fail
    // The kernel fails every close of descriptor 1 with this errno, as a file system that
    // reports a lost write only at close does. It holds for the whole process, under an
    // emulator or valgrind too, since it acts on the host's system call.
    std::optional<int> failCloseOfStdoutWith;
};

// Whether this host can make close fail (the filter knows the host's system call numbers).
bool canFailClose();

struct Result {
    int pid = 0;            // names the child's log where a tool in front of it keeps one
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
