// Runs a program as a real child process, with its standard streams wired to real pipes,
// sockets, terminals, files and devices, and collects what it did.
#pragma once

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace child {

enum class Input {
    Closed,
    DevNull,
    SilentPipe,    // a pipe whose write end stays open and silent until the child has ended
    SilentFifo,    // the same of a named pipe, its name gone once both ends are open
    SilentSocket,  // a SOCK_STREAM socket of a connected pair, whose other end stays silent
    Terminal,
    CookedTerminal,  // a pseudo-terminal as a new one is, in canonical mode: a reader waits for a line
    File,            // a regular file holding a line typed ahead, at its start: a later reader's
};

enum class Output {
    Pipe,
    File,
    FileAtOffset,  // a file that holds a line of the caller's, stdout's offset past it (a "cmd; prog" > log)
    AppendedFile,  // the same, opened to append (a >> log)
    Seqpacket,     // a SOCK_SEQPACKET socket: every write arrives as one message
    Terminal,      // a pseudo-terminal in raw mode, so bytes pass unchanged
    CookedTerminal,  // a pseudo-terminal as a new one is: a line feed reaches its reader as CR LF
    Fifo,            // a named pipe, its name gone once both ends are open
    FifoReaderGone,  // the same, whose reader is closed before the child starts
    StreamSocket,    // a SOCK_STREAM socket of a connected pair
    SocketPeerGone,  // the same, whose other end is closed before the child starts
    SocketPeerShut,  // the same, whose other end stays open but is shut for reading
    DevNull,
    DevFull,
    // A regular file on a file system that is full: a tmpfs of one page, filled, of the
    // child's own mount namespace, over its working directory's name, so that nothing of it
    // reaches another process and it goes with the child.
    FullFileSystem,
    Closed,
    BrokenPipe,   // a pipe whose read end is closed before the child starts
    FullPipe,     // a non-blocking pipe, already full, whose reader stays but never reads
    StalledPipe,  // a blocking pipe, already full, whose reader stays but never reads
};

enum class ErrorOutput {
    Pipe,
    Terminal,        // a pseudo-terminal in raw mode
    CookedTerminal,  // a pseudo-terminal as a new one is: a line feed reaches its reader as CR LF
    Closed,
    SameAsOutput,  // 2>&1: what it writes there is in the result's out
};

enum class Disposition { Default, Ignored, Blocked };

// A system call the child may not make: the kernel ends it by SIGSYS at the first one. With
// an argument, only a call whose argument differs from the allowed value is forbidden.
struct Forbidden {
    std::string call;  // the call's name, as in the host's system call tables
    struct Argument {
        unsigned index;
        std::uint64_t allowed;
    };
    std::optional<Argument> unless;
};

// A system call the child may make under an allow-list, where each given argument holds the
// value given: a call that several values may take has a line for each.
struct Allowed {
    std::string call;  // the call's name, as in the host's system call tables
    std::vector<Forbidden::Argument> arguments;
    // Arguments that must point at this text, ended by a null byte: a path the call is given.
    // Such a call is answered by the harness, which reads the text from the child's memory.
    std::vector<std::pair<unsigned, std::string>> texts;
};

// A call the child made that its allow-list does not hold, as the kernel stopped it.
struct Refused {
    std::string call;  // its name, or "syscall-N" for a number no table of the host's names
    std::array<std::uint64_t, 6> arguments{};
};

struct Launch {
    std::vector<std::string> command;                     // the first word is an absolute path
    std::optional<std::string> argv0;                     // given in place of the path as argv[0]
    bool emptyArgv = false;                               // started with no argv at all: argc 0
    std::optional<std::vector<std::string>> environment;  // replaces the inherited one
    Input input = Input::DevNull;
    Output output = Output::Pipe;
    ErrorOutput errorOutput = ErrorOutput::Pipe;
    // As a caller leaves them (nohup, a script's &, a blocked mask): every signal not named
    // starts at its default and unblocked, whatever the test process has.
    std::map<int, Disposition> signals;
    std::optional<rlim_t> fileSizeLimit;      // the soft limit; the hard one stays as it is
    std::optional<rlim_t> addressSpaceLimit;  // the soft limit of RLIMIT_AS
    // Other soft limits, as a user's ulimit sets them, each at most its hard limit: RLIMIT_CORE
    // is 0 unless it is named here.
    std::map<int, rlim_t> softLimits;
    // The child starts in an empty directory of its own, which must be empty when it ends;
    // with this, the directory is removed before the program starts, as one another process
    // removed under a shell.
    bool workingDirectoryGone = false;
    // As a user who is not root: the child is user and group nobody (65534) of a user
    // namespace of its own, with no capabilities once it execs, whoever runs the test; the
    // files it reaches are still the test's.
    bool unprivileged = false;
    // Descriptors opened on /dev/null above the standard three, as a caller can leave them.
    unsigned extraDescriptors = 0;
    // Files of the caller's open at descriptors 3 and 4, each holding a line of its own, as a
    // script's 3>>log 4<>data leaves them: 3 to append, 4 to read and write at its start. Their
    // names are gone before the program starts, and each must hold what it held.
    bool callersFiles = false;
    // A terminal of the test's is the child's controlling terminal (its /dev/tty), in a
    // session of its own, though none of its standard streams is that terminal.
    bool controllingTerminal = false;
    // Under a filter that ends the child at the first of these calls. It sees the host's
    // system calls, so it would stop an emulator's own calls too.
    std::vector<Forbidden> forbidden;
    // Under a filter that allows only these calls from the program's execve on: the first
    // other call ends the child by SIGKILL, and is named in the result. Only for a program
    // alone in its process, with no forbidden calls beside; a failing stdout may go with it.
    std::optional<std::vector<Allowed>> allowedOnly;
    // Under an allow-list, every other call is let through and named, rather than the first
    // ending the child: what a list for a new C library would need.
    bool letUnlistedCallsThrough = false;
    // The kernel fails one write to descriptor 1, the first being 1, or with 0 every close of
    // it, with this errno: a write error of any kind at any point of the report, or a file
    // system that reports a lost write only at close. It acts on the host's calls, so it
    // holds under an emulator or valgrind too.
    struct StdoutError {
        unsigned write;
        int error;
    };
    std::optional<StdoutError> failStdout;
    // On x86, an instruction that reads the processor's time-stamp counter ends the child by
    // SIGSEGV: the C library's clocks read it without a system call.
    bool timeStampCounterFaults = false;
    // The program starts without the kernel's vDSO, as the kernel's vdso=0 would have it: its
    // C library then makes a system call for every clock it reads, which a filter sees. Only
    // under an allow-list or a failing stdout.
    bool withoutVdso = false;
    // Sent to the child once one of its threads is blocked writing to a pipe (a StalledPipe
    // output), as a user's Ctrl-C or kill reaches a program whose reader has stalled. The
    // child then runs in a process group of its own, as a shell's job does, so that a stop
    // signal is not discarded as one to an orphaned group would be. The harness waits until
    // the child has acted on it: ended, gone back to waiting, or stopped, which is told in
    // the result, and then it is continued, as by a shell's fg.
    std::optional<int> signalWhenBlocked;
    // A StalledPipe's reader waits this long once the child is blocked writing to it (and,
    // with a signal, once the child has acted on it), then reads everything, as a pager or a
    // slow consumer does.
    std::optional<std::chrono::seconds> readAfterStallOf;
    // A child still running after this long is killed: it waits for something. Each CTest
    // test of a case has three times as long.
    std::chrono::seconds timeLimit{20};
};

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
    std::optional<int> stoppedBy;  // the signal by which it stopped once, and was then continued
    // The processor time, user and system, that the child and the children it waited for took,
    // from the fork on; nothing where it was killed.
    std::chrono::microseconds processorTime{};
    std::string out;                    // all the child wrote to an output that is read back
    std::vector<std::string> messages;  // Seqpacket only: each message as it arrived
    std::string err;
    // When the child ended, something else still held its standard output or error open (a
    // process it left behind, which keeps the reader from seeing the end): which, else empty.
    std::string streamsHeldBy;
    std::string controllingTerminalGot;  // what reached the controlling terminal
    bool controllingTerminalModesChanged = false;
    std::vector<Refused> unlisted;  // under an allow-list: the calls it does not hold, in order
    // What the child changed of a file it shares with the caller (the offset, the status
    // flags, the caller's bytes), in words; empty where it left it as a sound program does.
    std::string sharedFileChanged;
    // What the child changed of the terminals it was given as its streams: modes or window
    // size, each as it was and as it is.
    std::string terminalChanged;
    // What the child left in the working directory it was given, by name; else empty.
    std::string leftInWorkingDirectory;
};

// Removes from <place> the working directories that a harness killed outright left: each
// whose process is gone, where it is a directory of this user's and not a link. The first
// child's start does so in /tmp.
void removeDeadWorkingDirectories(const std::string& place);

// Whether what the child writes to <output> is read back into the result's out: a file's
// once the child has ended, the others' as they come.
bool readBack(Output output);

bool isFile(Output output);

// Why no child can be given a file on a full file system of its own here (a machine or
// container that refuses it a mount namespace, or whose root is no mount point), or nothing
// where one can.
std::optional<std::string> whyNoFullFileSystem();

// Why no child can be started unprivileged here (a machine or container that refuses user
// namespaces), or nothing where one can.
std::optional<std::string> whyNoUserNamespaces();

// Why this machine cannot start a child as <launch> asks, for one of the two reasons above,
// or nothing where it can.
std::optional<std::string> whyCannotStart(const Launch& launch);

// Throws SetupFailed where the child could not be set up or the program not started.
Result run(const Launch& launch);

// How the child ended, in words that no other ending shares: "status 0", "signal 11",
// "killed after 20 s".
std::string ending(const Result& result);

std::string describe(const Result& result);

}  // namespace child
