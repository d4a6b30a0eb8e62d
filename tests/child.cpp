#include "child.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace child {
namespace {

using Clock = std::chrono::steady_clock;

// Far beyond any real run, even under an emulator: reaching it means the program waits.
constexpr auto kPatience = std::chrono::seconds(60);

// A child that could not be set up as asked must not run as if it had been: it ends so.
constexpr int kSetupFailed = 126;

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
        return {Fd(ends[1]), Fd(ends[0])};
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
    case Output::FullPipe: {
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
        return wire;
    }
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
// sees the host's system call, so it holds under an emulator or valgrind as well. The
// numbers are an x86-64 host's: its own table, and the 32-bit one through which the i686
// programs that it runs natively make their calls.
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_X86_64;
constexpr std::uint32_t kNativeClose = 3;
constexpr std::uint32_t kCompatArch = AUDIT_ARCH_I386;
constexpr std::uint32_t kCompatClose = 6;
#if defined(__x86_64__)
constexpr bool kKnowsCloseCalls = true;
#else
constexpr bool kKnowsCloseCalls = false;
#endif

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
        load(offsetof(seccomp_data, args)),  // the low half of the descriptor, on a little-endian host
        jumpIfEqual(STDOUT_FILENO, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)),
    }};
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

[[noreturn]] void becomeChild(const Launch& launch, std::array<int, 3> streams, const char* path,
                              char* const* argv, char* const* envp)
{
    // Lift every end above 2 first, so that giving one stream its end cannot close another's.
    for (int& fd : streams) {
        if (fd >= 0) {
            fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (fd < 0) {
                ::_exit(kSetupFailed);
            }
        }
    }
    for (int target = 0; target < 3; ++target) {
        const int fd = streams.at(static_cast<std::size_t>(target));
        const bool wired = fd >= 0 ? ::dup2(fd, target) == target : ::close(target) == 0 || errno == EBADF;
        if (!wired) {
            ::_exit(kSetupFailed);
        }
    }
    // Nothing of the test process but the three streams reaches the program.
    if (::close_range(3, ~0U, 0) != 0) {
        ::_exit(kSetupFailed);
    }
    sigset_t signals;
    sigemptyset(&signals);
    if (launch.sigpipe == Sigpipe::Blocked) {
        sigaddset(&signals, SIGPIPE);
    }
    if (::sigprocmask(SIG_SETMASK, &signals, nullptr) != 0 ||
        ::signal(SIGPIPE, launch.sigpipe == Sigpipe::Ignored ? SIG_IGN : SIG_DFL) == SIG_ERR) {
        ::_exit(kSetupFailed);
    }
    if (launch.fileSizeLimit) {
        const rlimit limit{*launch.fileSizeLimit, *launch.fileSizeLimit};
        if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(kSetupFailed);
        }
    }
    if (launch.failCloseOfStdoutWith && !failCloseOfStdout(*launch.failCloseOfStdoutWith)) {
        ::_exit(kSetupFailed);
    }
    ::execve(path, argv, envp);
    ::_exit(127);
}

struct Reader {
    int fd;
    std::string* all;
    std::vector<std::string>* messages;  // non-null: keep each message apart
};

// Takes what one reader has ready; false once it has reached its end.
bool readSome(const Reader& reader)
{
    // A SOCK_SEQPACKET read returns one whole message, and no line comes near this size.
    std::array<char, 65536> buffer{};
    const ssize_t got = ::read(reader.fd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    // A terminal whose other side has closed reports EIO, not end of file.
    if (got <= 0) {
        return false;
    }
    const std::string chunk(buffer.data(), static_cast<std::size_t>(got));
    reader.all->append(chunk);
    if (reader.messages != nullptr) {
        reader.messages->push_back(chunk);
    }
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
            constexpr std::string_view digits = "0123456789abcdef";
            shown += "\\x";
            shown += digits[byte >> 4U];
            shown += digits[byte & 0xfU];
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace

Result run(const Launch& launch)
{
    Wire in = inputWire(launch.input);
    Wire out = outputWire(launch.output);
    Wire err = launch.errors == Errors::Pipe ? pipeWire(false) : Wire{};

    // Everything the child needs is prepared here: between fork and exec it may not allocate.
    std::vector<std::string> argvWords = launch.command;
    if (argvWords.empty() || argvWords.front().rfind('/', 0) != 0) {
        throw std::invalid_argument("the program to run must be an absolute path");
    }
    std::vector<std::string> envWords = launch.environment.value_or(std::vector<std::string>{});
    std::vector<char*> argv = pointers(argvWords);
    std::vector<char*> envp = pointers(envWords);

    const pid_t pid = ::fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        char* const* environment = launch.environment ? envp.data() : environ;
        becomeChild(launch, {in.childEnd.get(), out.childEnd.get(), err.childEnd.get()},
                    argvWords.front().c_str(), argv.data(), environment);
    }
    Running running(pid);
    // Only the child may hold its ends, or the test would never see end of file.
    in.childEnd.reset();
    out.childEnd.reset();
    err.childEnd.reset();

    Result result;
    result.pid = pid;
    const auto deadline = Clock::now() + kPatience;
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
    } else if (WIFSIGNALED(status)) {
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

std::string describe(const Result& result)
{
    std::ostringstream text;
    if (!result.finished) {
        text << "still running after " << kPatience.count() << " s, killed";
    } else if (result.exitCode == kSetupFailed) {
        text << "exited with status " << kSetupFailed << ": the test could not set the child up as asked";
    } else if (result.exitCode) {
        text << "exited with status " << *result.exitCode;
    } else if (result.signal) {
        text << "killed by signal " << *result.signal << " (" << ::strsignal(*result.signal) << ")";
    }
    text << " (pid " << result.pid << ")";
    text << "; stdout \"" << visible(result.out) << "\"; stderr \"" << visible(result.err) << "\"";
    return text.str();
}

}  // namespace child
