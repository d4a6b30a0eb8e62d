#include "child.hpp"

#include "hex.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace child {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// One standard stream of the child: the end it is given, and the end the test keeps.
struct Wire {
    Fd childEnd;  // none: the stream is closed in the child
    Fd ourEnd;
};

Fd openOrFail(const char* path, int flags)
{
    const int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0) {
        fail(std::string("open ") + path);
    }
    return Fd(fd);
}

Wire pipeWire(bool childReads, int flags = 0)
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC | flags) != 0) {
        fail("pipe2");
    }
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
    if (childReads) {
        return {std::move(readEnd), std::move(writeEnd)};
    }
    return {std::move(writeEnd), std::move(readEnd)};
}

Wire terminalWire()
{
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.get() < 0 || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
        fail("posix_openpt");
    }
    std::array<char, 128> name{};
    if (::ptsname_r(master.get(), name.data(), name.size()) != 0) {
        fail("ptsname_r");
    }
    Fd slave = openOrFail(name.data(), O_RDWR | O_NOCTTY);
    termios mode{};
    if (::tcgetattr(slave.get(), &mode) != 0) {
        fail("tcgetattr");
    }
    ::cfmakeraw(&mode);
    if (::tcsetattr(slave.get(), TCSANOW, &mode) != 0) {
        fail("tcsetattr");
    }
    return {std::move(slave), std::move(master)};
}

// A pipe filled to the last byte, whose reader stays but never reads: a write to it fails
// at once (non-blocking) or waits for ever.
Wire fullPipeWire(bool nonBlocking)
{
    Wire wire = pipeWire(false, O_NONBLOCK);
    const std::string filler(4096, 'x');
    while (::write(wire.childEnd.get(), filler.data(), filler.size()) > 0) {
    }
    if (errno != EAGAIN) {
        fail("filling a pipe");
    }
    // The last few bytes of room take smaller writes; a full pipe refuses even one.
    while (::write(wire.childEnd.get(), filler.data(), 1) > 0) {
    }
    if (errno != EAGAIN) {
        fail("filling a pipe");
    }
    if (!nonBlocking && ::fcntl(wire.childEnd.get(), F_SETFL, 0) != 0) {
        fail("making a pipe blocking");
    }
    return wire;
}

Wire inputWire(Input input)
{
    switch (input) {
    case Input::Closed:
        return {};
    case Input::DevNull:
        return {openOrFail("/dev/null", O_RDONLY), Fd()};
    case Input::SilentPipe:
        return pipeWire(true);
    case Input::Terminal:
        return terminalWire();
    }
    throw std::logic_error("unknown input");
}

Wire outputWire(Output output)
{
    switch (output) {
    case Output::Pipe:
        return pipeWire(false);
    case Output::File: {
        std::string name = "/tmp/pointer-sizes-output-XXXXXX";
        Fd file(::mkostemp(name.data(), O_CLOEXEC));
        if (file.get() < 0) {
            fail("mkostemp");
        }
        ::unlink(name.c_str());
        Fd shared(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
        if (shared.get() < 0) {
            fail("fcntl F_DUPFD_CLOEXEC");
        }
        return {std::move(file), std::move(shared)};
    }
    case Output::Seqpacket: {
        std::array<int, 2> ends{};
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
            fail("socketpair");
        }
        Wire wire{Fd(ends[1]), Fd(ends[0])};
        const int on = 1;
        if (::setsockopt(wire.ourEnd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
            fail("setsockopt SO_PASSCRED");
        }
        return wire;
    }
    case Output::Terminal:
        return terminalWire();
    case Output::DevNull:
        return {openOrFail("/dev/null", O_WRONLY), Fd()};
    case Output::DevFull:
        return {openOrFail("/dev/full", O_WRONLY), Fd()};
    case Output::Closed:
        return {};
    case Output::BrokenPipe: {
        Wire wire = pipeWire(false);
        wire.ourEnd.reset();
        return wire;
    }
    case Output::FullPipe:
        return fullPipeWire(true);
    case Output::StalledPipe:
        return fullPipeWire(false);
    }
    throw std::logic_error("unknown output");
}

std::vector<char*> pointers(std::vector<std::string>& words)
{
    std::vector<char*> result;
    result.reserve(words.size() + 1);
    std::transform(words.begin(), words.end(), std::back_inserter(result),
                   [](std::string& word) { return word.data(); });
    result.push_back(nullptr);
    return result;
}

// The filter that fails close(1) with an errno of the test's choosing. A seccomp filter
// sees the host's system call, so it holds under an emulator or valgrind as well. The build
// names the host's audit architecture and, where the host also runs 32-bit programs
// natively, that table's architecture and close number too.
#if !defined(POINTER_SIZES_SECCOMP_ARCH) && (defined(__x86_64__) || defined(__aarch64__))
#error "the build names no system call table for the close filter on a host whose table it knows"
#endif
#if defined(POINTER_SIZES_SECCOMP_ARCH)
constexpr bool kKnowsCloseCalls = true;
constexpr std::uint32_t kNativeArch = POINTER_SIZES_SECCOMP_ARCH;
constexpr std::uint32_t kNativeClose = __NR_close;
#else
constexpr bool kKnowsCloseCalls = false;
constexpr std::uint32_t kNativeArch = 0;
constexpr std::uint32_t kNativeClose = 0;
#endif
#if defined(POINTER_SIZES_SECCOMP_COMPAT_ARCH)
constexpr std::uint32_t kCompatArch = POINTER_SIZES_SECCOMP_COMPAT_ARCH;
constexpr std::uint32_t kCompatClose = POINTER_SIZES_SECCOMP_COMPAT_CLOSE;
#else
constexpr std::uint32_t kCompatArch = kNativeArch;
constexpr std::uint32_t kCompatClose = kNativeClose;
#endif
// The descriptor is the low half of the first argument.
constexpr std::size_t kFirstArgument =
    offsetof(seccomp_data, args) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? sizeof(std::uint32_t) : 0);

constexpr sock_filter load(std::size_t offset)
{
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(offset));
}

constexpr sock_filter jumpIfEqual(std::uint32_t value, std::uint8_t ifEqual, std::uint8_t ifNot)
{
    return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, ifEqual, ifNot);
}

// Between fork and exec: async-signal-safe calls only, and no allocation.
bool failCloseOfStdout(int error)
{
    std::array<sock_filter, 11> program{{
        load(offsetof(seccomp_data, arch)),
        jumpIfEqual(kNativeArch, 0, 2),
        load(offsetof(seccomp_data, nr)),
        jumpIfEqual(kNativeClose, 3, 5),
        jumpIfEqual(kCompatArch, 0, 4),
        load(offsetof(seccomp_data, nr)),
        jumpIfEqual(kCompatClose, 0, 2),
        load(kFirstArgument),
        jumpIfEqual(STDOUT_FILENO, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)),
    }};
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Which step of setting a child up failed, and why. The child is a copy of this process
// until exec, so the step's name, a literal, is at the same address in both.
struct SetupReport {
    const char* step;
    int error;
};

// Tells the parent which step failed, over a pipe that exec would have closed, and ends.
[[noreturn]] void reportSetupFailure(int reportFd, const char* step)
{
    const SetupReport report{step, errno};
    [[maybe_unused]] const ssize_t sent = ::write(reportFd, &report, sizeof report);
    ::_exit(127);
}

// Reads the child's set-up report: nothing, once exec has closed the pipe, or the step that
// failed and why.
void throwIfSetupFailed(const Fd& report, const std::string& program)
{
    SetupReport failure{};
    ssize_t got = 0;
    while ((got = ::read(report.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (got == 0) {
        return;
    }
    throw SetupFailed("could not start " + program + ": " +
                      (got == sizeof failure ? std::string(failure.step) + ": " + std::strerror(failure.error)
                                             : std::string("the child's set-up report was cut short")));
}

bool setDisposition(int signal, Disposition disposition, sigset_t& blocked)
{
    if (disposition == Disposition::Blocked) {
        sigaddset(&blocked, signal);
    }
    return ::signal(signal, disposition == Disposition::Ignored ? SIG_IGN : SIG_DFL) != SIG_ERR;
}

[[noreturn]] void becomeChild(const Launch& launch, std::array<int, 3> streams, int reportFd,
                              const char* path, char* const* argv, char* const* envp)
{
    // Lift every end above 2 first, so that giving one stream its end cannot close another's.
    for (int& fd : streams) {
        if (fd >= 0) {
            fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (fd < 0) {
                reportSetupFailure(reportFd, "moving the streams above descriptor 2");
            }
        }
    }
    for (int target = 0; target < 3; ++target) {
        const int fd = streams.at(static_cast<std::size_t>(target));
        const bool wired = fd >= 0 ? ::dup2(fd, target) == target : ::close(target) == 0 || errno == EBADF;
        if (!wired) {
            reportSetupFailure(reportFd, "wiring the standard streams");
        }
    }
    // Nothing of the test process but the three streams reaches the program; the report
    // pipe closes itself at exec.
    const auto report = static_cast<unsigned>(reportFd);
    if ((report > 3 && ::close_range(3, report - 1, 0) != 0) || ::close_range(report + 1, ~0U, 0) != 0) {
        reportSetupFailure(reportFd, "closing other descriptors");
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    if (!setDisposition(SIGPIPE, launch.sigpipe, blocked) ||
        !setDisposition(SIGXFSZ, launch.sigxfsz, blocked) ||
        ::sigprocmask(SIG_SETMASK, &blocked, nullptr) != 0) {
        reportSetupFailure(reportFd, "setting the signal mask and dispositions");
    }
    if (launch.fileSizeLimit) {
        const rlimit limit{*launch.fileSizeLimit, *launch.fileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            reportSetupFailure(reportFd, "limiting the file size");
        }
    }
    if (launch.failCloseOfStdoutWith && !failCloseOfStdout(*launch.failCloseOfStdoutWith)) {
        reportSetupFailure(reportFd, "installing the close filter");
    }
    ::execve(path, argv, envp);
    reportSetupFailure(reportFd, "starting the program (execve)");
}

struct Reader {
    int fd;
    std::string* all;
    std::vector<std::string>* messages;  // non-null: keep each message apart
};

// Takes one message from a SOCK_SEQPACKET socket; false once it has reached its end. An
// empty write arrives as an empty message, which a plain read cannot tell from the end;
// every message carries its sender's credentials (SO_PASSCRED), and the end carries none.
bool readMessage(const Reader& reader)
{
    std::array<char, 65536> buffer{};  // no line comes near this size
    iovec data{buffer.data(), buffer.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t got = ::recvmsg(reader.fd, &message, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    if (got < 0 || (got == 0 && message.msg_controllen == 0)) {
        return false;
    }
    const std::string chunk(buffer.data(), static_cast<std::size_t>(got));
    reader.all->append(chunk);
    reader.messages->push_back(chunk);
    return true;
}

// Takes what one reader has ready; false once it has reached its end.
bool readSome(const Reader& reader)
{
    if (reader.messages != nullptr) {
        return readMessage(reader);
    }
    std::array<char, 65536> buffer{};
    const ssize_t got = ::read(reader.fd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    // A terminal whose other side has closed reports EIO, not end of file.
    if (got <= 0) {
        return false;
    }
    reader.all->append(buffer.data(), static_cast<std::size_t>(got));
    return true;
}

// Reads until every reader has reached its end or the deadline has passed.
bool drain(std::vector<Reader> readers, Clock::time_point deadline)
{
    while (!readers.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        std::vector<pollfd> polls;
        polls.reserve(readers.size());
        std::transform(readers.begin(), readers.end(), std::back_inserter(polls), [](const Reader& reader) {
            return pollfd{reader.fd, POLLIN, 0};
        });
        if (::poll(polls.data(), polls.size(), static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll");
        }
        for (std::size_t i = polls.size(); i-- > 0;) {
            if (polls[i].revents != 0 && !readSome(readers[i])) {
                readers.erase(readers.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    return true;
}

// The child, from fork to reaping: however the test leaves this scope, even by an
// exception, a child still running is killed and reaped.
class Running {
public:
    explicit Running(pid_t pid) : pid_(pid) {}
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    Running(Running&&) = delete;
    Running& operator=(Running&&) = delete;
    ~Running()
    {
        if (pid_ > 0) {
            kill();
        }
    }

    // Waits for the child to end by itself until the deadline; false: it was killed.
    bool reap(Clock::time_point deadline, int& status)
    {
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return true;
            }
            if (done < 0 && errno != EINTR) {
                fail("waitpid");
            }
            if (Clock::now() >= deadline) {
                status = kill();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    int kill()
    {
        int status = 0;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    pid_t pid_;
};

std::string visible(const std::string& bytes)
{
    std::string shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (byte < 0x20 || byte >= 0x7f) {
            shown += "\\x" + hex::encode(std::string_view(&c, 1));
        } else {
            shown += c;
        }
    }
    return shown;
}

// Whether a thread of process <pid> sleeps in a write to a pipe: the only pipe its process
// writes to that can stall is the stalled stdout. The kernel names where a sleeping thread
// waits; a system call number would not do, as it differs for 32-bit programs, and wine
// writes through a descriptor of its own.
bool blockedWritingToAPipe(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream file(task.path() / "wchan");
        std::string where;
        if (std::getline(file, where) && where.find("pipe_write") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Sends <signal> once the child is blocked writing to its stalled stdout, unless it ends
// first or the deadline passes.
void signalOnceBlocked(pid_t pid, int signal, Clock::time_point deadline)
{
    while (Clock::now() < deadline) {
        if (blockedWritingToAPipe(pid)) {
            ::kill(pid, signal);
            return;
        }
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string& startRecord()
{
    static std::string path;
    return path;
}

void recordStart(pid_t pid)
{
    if (startRecord().empty()) {
        return;
    }
    std::ofstream file(startRecord(), std::ios::app);
    file << pid << '\n';
    if (!file.flush()) {
        throw std::runtime_error("cannot record a start in " + startRecord());
    }
}

}  // namespace

Result run(const Launch& launch)
{
    Wire in = inputWire(launch.input);
    Wire out = outputWire(launch.output);
    Wire err = launch.errorOutput == ErrorOutput::Pipe ? pipeWire(false) : Wire{};

    // Everything the child needs is prepared here: between fork and exec it may not allocate.
    std::vector<std::string> argvWords = launch.command;
    if (argvWords.empty() || argvWords.front().rfind('/', 0) != 0) {
        throw std::invalid_argument("the program to run must be an absolute path");
    }
    const std::string path = argvWords.front();
    if (launch.argv0) {
        argvWords.front() = *launch.argv0;
    }
    if (launch.emptyArgv) {
        argvWords.clear();
    }
    std::vector<std::string> envWords = launch.environment.value_or(std::vector<std::string>{});
    std::vector<char*> argv = pointers(argvWords);
    std::vector<char*> envp = pointers(envWords);

    // Set-up failures come back over this pipe; exec closes it, so end of file is success.
    Wire report = pipeWire(false);
    const pid_t pid = ::fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        char* const* environment = launch.environment ? envp.data() : environ;
        becomeChild(launch, {in.childEnd.get(), out.childEnd.get(), err.childEnd.get()},
                    report.childEnd.get(), path.c_str(), argv.data(), environment);
    }
    Running running(pid);
    // Only the child may hold its ends, or the test would never see end of file.
    in.childEnd.reset();
    out.childEnd.reset();
    err.childEnd.reset();
    report.childEnd.reset();
    throwIfSetupFailed(report.ourEnd, path);
    recordStart(pid);

    Result result;
    result.pid = pid;
    result.timeLimit = launch.timeLimit;
    const auto deadline = Clock::now() + launch.timeLimit;
    if (launch.signalWhenBlocked) {
        signalOnceBlocked(pid, *launch.signalWhenBlocked, deadline);
    }
    std::vector<Reader> readers;
    const bool outputStreams = launch.output == Output::Pipe || launch.output == Output::Seqpacket ||
                               launch.output == Output::Terminal;
    if (outputStreams) {
        readers.push_back(
            {out.ourEnd.get(), &result.out, launch.output == Output::Seqpacket ? &result.messages : nullptr});
    }
    if (err.ourEnd.get() >= 0) {
        readers.push_back({err.ourEnd.get(), &result.err, nullptr});
    }
    const bool drained = drain(readers, deadline);
    int status = 0;
    result.finished = running.reap(drained ? deadline : Clock::now(), status) && drained;
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }

    if (launch.output == Output::File) {
        if (::lseek(out.ourEnd.get(), 0, SEEK_SET) != 0) {
            fail("lseek");
        }
        std::array<char, 4096> buffer{};
        ssize_t got = 0;
        while ((got = ::read(out.ourEnd.get(), buffer.data(), buffer.size())) > 0) {
            result.out.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    return result;
}

bool canFailClose()
{
    return kKnowsCloseCalls;
}

void recordStartsIn(const std::string& path)
{
    startRecord() = path;
}

std::string ending(const Result& result)
{
    if (!result.finished) {
        return "killed after " + std::to_string(result.timeLimit.count()) + " s";
    }
    if (result.signal) {
        return "signal " + std::to_string(*result.signal);
    }
    if (result.exitCode) {
        return "status " + std::to_string(*result.exitCode);
    }
    return "an ending wait() does not tell";
}

std::string describe(const Result& result)
{
    std::ostringstream text;
    text << ending(result);
    if (result.finished && result.signal) {
        text << " (" << ::strsignal(*result.signal) << ")";
    }
    text << ", pid " << result.pid;
    text << "; stdout \"" << visible(result.out) << "\"; stderr \"" << visible(result.err) << "\"";
    return text.str();
}

}  // namespace child
