// Runs a program as a real child process, with its standard streams wired to real pipes,
// sockets, terminals, files and devices, and collects what it did.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <stdexcept>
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
    BrokenPipe,   // a pipe whose read end is closed before the child starts
    FullPipe,     // a non-blocking pipe, already full, whose reader stays but never reads
    StalledPipe,  // a blocking pipe, already full, whose reader stays but never reads
};

enum class ErrorOutput { Pipe, Closed };

enum class Disposition { Default, Ignored, Blocked };

struct Launch {
    std::vector<std::string> command;                     // the first word is an absolute path
    std::optional<std::string> argv0;                     // given in place of the path as argv[0]
    bool emptyArgv = false;                               // started with no argv at all: argc 0
    std::optional<std::vector<std::string>> environment;  // replaces the inherited one
    Input input = Input::DevNull;
    Output output = Output::Pipe;
    ErrorOutput errorOutput = ErrorOutput::Pipe;
    Disposition sigpipe = Disposition::Default;
    Disposition sigxfsz = Disposition::Default;
    std::optional<rlim_t> fileSizeLimit;
    // The kernel fails every close of descriptor 1 with this errno, as a file system that
    // reports a lost write only at close does. It holds for the whole process, under an
    // emulator or valgrind too, since it acts on the host's system call.
    std::optional<int> failCloseOfStdoutWith;
    // Sent to the child once one of its threads is blocked writing to a pipe (a StalledPipe
    // output), as a user's Ctrl-C or kill reaches a program whose reader has stalled.
    std::optional<int> signalWhenBlocked;
    // A child still running after this long is killed: it waits for something.
    std::chrono::seconds timeLimit{20};
};

// Whether this host's system call numbers are known to the filter that fails close.
bool canFailClose();

// From now on, the pid of every child started is appended to this file, a line each, so that
// a tool that keeps a log a child can be checked to have left one for every start.
void recordStartsIn(const std::string& path);

// The child could not be set up as asked, so it never ran the program: which step failed,
// and the system's reason.
class SetupFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Result {
    int pid = 0;            // names the child's log where a tool in front of it keeps one
    bool finished = false;  // false: still running at the deadline, and killed
    std::chrono::seconds timeLimit{};
    std::optional<int> exitCode;
    std::optional<int> signal;
    std::string out;                    // all that reached a Pipe, File, Seqpacket or Terminal
    std::vector<std::string> messages;  // Seqpacket only: each message as it arrived
    std::string err;
};

// Throws SetupFailed where the child could not be set up or the program not started.
Result run(const Launch& launch);

// How the child ended, in words that no other ending shares: "status 0", "signal 11",
// "killed after 20 s".
std::string ending(const Result& result);

std::string describe(const Result& result);

}  // namespace child
