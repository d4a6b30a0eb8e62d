#include "child.hpp"

#include "hex.hpp"

#include <elf.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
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
    std::size_t filled = 0;  // bytes of the test's own already waiting in it
    std::string earlier{};   // a file's: the caller's bytes already in it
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

// A pseudo-terminal: raw, so that bytes pass unchanged, or as a new one is, echo on.
Wire terminalWire(bool raw = true)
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
    if (raw) {
        ::cfmakeraw(&mode);
        if (::tcsetattr(slave.get(), TCSANOW, &mode) != 0) {
            fail("tcsetattr");
        }
    }
    return {std::move(slave), std::move(master)};
}

// A named pipe, read here (or, where the child reads, written here), in a directory of its
// own in /tmp (a machine of vm-run's sees no other place it may write); the name and the
// directory go once both ends are open.
Wire fifoWire(bool childReads = false)
{
    std::string directory = "/tmp/pointer-sizes-fifo-XXXXXX";
    if (::mkdtemp(directory.data()) == nullptr) {
        fail("mkdtemp");
    }
    const std::string name = directory + "/stdout";
    // Opening the reader first, without waiting, lets the writer's open succeed at once.
    const int made = ::mkfifo(name.c_str(), 0600);
    const int reader = made != 0 ? -1 : ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = reader < 0 ? -1 : ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    const int error = errno;
    ::unlink(name.c_str());
    ::rmdir(directory.c_str());
    Wire wire{Fd(writer), Fd(reader)};
    if (writer < 0) {
        errno = error;
        fail("making a named pipe");
    }
    if (childReads) {
        // The reader was opened without waiting; the child's stdin blocks, as a shell's would.
        if (::fcntl(wire.ourEnd.get(), F_SETFL, 0) != 0) {
            fail("making a named pipe blocking");
        }
        std::swap(wire.childEnd, wire.ourEnd);
    }
    return wire;
}

// A pipe filled to the last byte, whose reader stays but never reads: a write to it fails
// at once (non-blocking) or waits for ever.
Wire fullPipeWire(bool nonBlocking)
{
    Wire wire = pipeWire(false, O_NONBLOCK);
    const std::string filler(4096, 'x');
    ssize_t wrote = 0;
    while ((wrote = ::write(wire.childEnd.get(), filler.data(), filler.size())) > 0) {
        wire.filled += static_cast<std::size_t>(wrote);
    }
    if (errno != EAGAIN) {
        fail("filling a pipe");
    }
    // The last few bytes of room take smaller writes; a full pipe refuses even one.
    while ((wrote = ::write(wire.childEnd.get(), filler.data(), 1)) > 0) {
        wire.filled += static_cast<std::size_t>(wrote);
    }
    if (errno != EAGAIN) {
        fail("filling a pipe");
    }
    if (!nonBlocking && ::fcntl(wire.childEnd.get(), F_SETFL, 0) != 0) {
        fail("making a pipe blocking");
    }
    return wire;
}

// A file of the test's own, its name gone, holding <earlier> with the offset past it; the
// test keeps a descriptor of the same open file, to see what the child leaves of it.
Wire fileWire(const std::string& earlier, bool append)
{
    std::string name = "/tmp/pointer-sizes-file-XXXXXX";
    Fd file(::mkostemp(name.data(), O_CLOEXEC));
    if (file.get() < 0) {
        fail("mkostemp");
    }
    ::unlink(name.c_str());
    if (::write(file.get(), earlier.data(), earlier.size()) != static_cast<ssize_t>(earlier.size()) ||
        (append && ::fcntl(file.get(), F_SETFL, O_APPEND) != 0)) {
        fail("preparing a file");
    }
    Fd shared(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    if (shared.get() < 0) {
        fail("fcntl F_DUPFD_CLOEXEC");
    }
    return {std::move(file), std::move(shared), 0, earlier};
}

// A connected pair of local sockets of <type>: one end the child's, the other the test's.
Wire socketWire(int type)
{
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        fail("socketpair");
    }
    return {Fd(ends[1]), Fd(ends[0])};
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
    case Input::SilentFifo:
        return fifoWire(true);
    case Input::SilentSocket:
        return socketWire(SOCK_STREAM);
    case Input::Terminal:
        return terminalWire();
    case Input::CookedTerminal:
        return terminalWire(false);
    case Input::File: {
        Wire wire = fileWire("a line typed ahead\n", false);
        if (::lseek(wire.ourEnd.get(), 0, SEEK_SET) != 0) {
            fail("lseek");
        }
        wire.earlier.clear();
        return wire;
    }
    }
    throw std::logic_error("unknown input");
}

Wire outputWire(Output output)
{
    switch (output) {
    case Output::Pipe:
        return pipeWire(false);
    case Output::File:
        return fileWire("", false);
    case Output::FileAtOffset:
        return fileWire("a line of the caller's\n", false);
    case Output::AppendedFile:
        return fileWire("a line of the caller's\n", true);
    case Output::Seqpacket: {
        Wire wire = socketWire(SOCK_SEQPACKET);
        const int on = 1;
        if (::setsockopt(wire.ourEnd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
            fail("setsockopt SO_PASSCRED");
        }
        return wire;
    }
    case Output::Terminal:
        return terminalWire();
    case Output::CookedTerminal:
        return terminalWire(false);
    case Output::Fifo:
        return fifoWire();
    case Output::FifoReaderGone: {
        Wire wire = fifoWire();
        wire.ourEnd.reset();
        return wire;
    }
    case Output::StreamSocket:
    case Output::SocketPeerGone:
    case Output::SocketPeerShut: {
        Wire wire = socketWire(SOCK_STREAM);
        if (output == Output::SocketPeerGone) {
            wire.ourEnd.reset();
        } else if (output == Output::SocketPeerShut && ::shutdown(wire.ourEnd.get(), SHUT_RD) != 0) {
            fail("shutdown");
        }
        return wire;
    }
    case Output::DevNull:
        return {openOrFail("/dev/null", O_WRONLY), Fd()};
    case Output::DevFull:
        return {openOrFail("/dev/full", O_WRONLY), Fd()};
    case Output::FullFileSystem:  // holds descriptor 1 until the child makes its own
        return {openOrFail("/dev/null", O_WRONLY), Fd()};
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

Wire errorWire(ErrorOutput output)
{
    switch (output) {
    case ErrorOutput::Pipe:
        return pipeWire(false);
    case ErrorOutput::Terminal:
        return terminalWire();
    case ErrorOutput::CookedTerminal:
        return terminalWire(false);
    case ErrorOutput::SameAsOutput:  // the child takes stdout's end
    case ErrorOutput::Closed:
        return {};
    }
    throw std::logic_error("unknown error output");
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

using FilterContext = std::unique_ptr<void, decltype(&seccomp_release)>;

void checkSeccomp(int result, const std::string& what)
{
    if (result != 0 && result != -EEXIST) {
        throw std::runtime_error(what + ": " + std::strerror(-result));
    }
}

int numberOf(const std::string& call)
{
    const int number = seccomp_syscall_resolve_name(call.c_str());
    if (number == __NR_SCMP_ERROR) {
        throw std::invalid_argument("no system call is named " + call);
    }
    return number;
}

// A line of an allow-list that lets through a call a failing stdout must answer.
bool answersStdout(const Allowed& call)
{
    const bool stdoutCall = call.call == "write" || call.call == "writev" || call.call == "close";
    return stdoutCall && std::none_of(call.arguments.begin(), call.arguments.end(),
                                      [](const Forbidden::Argument& argument) {
                                          return argument.index == 0 && argument.allowed != STDOUT_FILENO;
                                      });
}

// The rules of a failing stdout and of an allow-list: the calls the harness answers, and
// the calls that go through.
void addAnsweredRules(const FilterContext& context, const Launch& launch)
{
    // Under an allow-list every call not let through goes to the harness already: stdout's
    // writes and close do too, so that the one asked to fail can.
    if (launch.failStdout && !launch.allowedOnly) {
        for (const char* call : {"write", "writev", "close"}) {
            checkSeccomp(seccomp_rule_add(context.get(), SCMP_ACT_NOTIFY, numberOf(call), 1,
                                          SCMP_A0(SCMP_CMP_EQ, STDOUT_FILENO)),
                         std::string("the rule for ") + call);
        }
        // The harness's own execve waits for the harness to hold the listener, which exec closes.
        checkSeccomp(seccomp_rule_add(context.get(), SCMP_ACT_NOTIFY, SCMP_SYS(execve), 0),
                     "the rule for execve");
    }
    for (const Allowed& call : launch.allowedOnly.value_or(std::vector<Allowed>{})) {
        // A line that holds a text is the harness's to answer, as every call not let through is.
        if ((launch.failStdout && answersStdout(call)) || !call.texts.empty()) {
            continue;
        }
        std::vector<scmp_arg_cmp> held;
        std::transform(call.arguments.begin(), call.arguments.end(), std::back_inserter(held),
                       [](const Forbidden::Argument& argument) {
                           return SCMP_CMP(argument.index, SCMP_CMP_EQ, argument.allowed);
                       });
        checkSeccomp(seccomp_rule_add_array(context.get(), SCMP_ACT_ALLOW, numberOf(call.call),
                                            static_cast<unsigned>(held.size()), held.data()),
                     "the rule for " + call.call);
    }
}

// The rules the kernel acts on alone: forbidden calls.
void addForbiddenRules(const FilterContext& context, const Launch& launch, const char* path)
{
    for (const Forbidden& call : launch.forbidden) {
        std::optional<Forbidden::Argument> unless = call.unless;
        if (call.call == "execve") {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the filter compares the address
            unless = Forbidden::Argument{0, reinterpret_cast<std::uintptr_t>(path)};
        }
        const int number = numberOf(call.call);
        const int added = unless ? seccomp_rule_add(context.get(), SCMP_ACT_KILL_PROCESS, number, 1,
                                                    SCMP_CMP(unless->index, SCMP_CMP_NE, unless->allowed))
                                 : seccomp_rule_add(context.get(), SCMP_ACT_KILL_PROCESS, number, 0);
        checkSeccomp(added, "the rule for " + call.call);
    }
}

// The filter as the kernel takes it.
std::vector<sock_filter> exported(const FilterContext& context)
{
    Fd file(static_cast<int>(::syscall(SYS_memfd_create, "filter", MFD_CLOEXEC)));
    if (file.get() < 0) {
        fail("memfd_create");
    }
    checkSeccomp(seccomp_export_bpf(context.get(), file.get()), "seccomp_export_bpf");
    const off_t size = ::lseek(file.get(), 0, SEEK_CUR);
    std::vector<sock_filter> program(static_cast<std::size_t>(size) / sizeof(sock_filter));
    const auto bytes = static_cast<ssize_t>(program.size() * sizeof(sock_filter));
    if (size < 0 || ::pread(file.get(), program.data(), static_cast<std::size_t>(bytes), 0) != bytes) {
        fail("reading the exported filter");
    }
    return program;
}

// The system call filter a launch asks for, as the kernel takes it: empty where it asks for
// none. libseccomp writes it for every table of the processor's family (x86-64, i386 and
// x32; arm64 and 32-bit Arm), with the marks those tables put on their calls. Made before
// fork, since libseccomp allocates. The filter holds from the harness's own execve of <path>
// on, so a forbidden execve is any other one. Under an allow-list every other call goes to
// the harness to answer, the harness's own included.
std::vector<sock_filter> filterFor(const Launch& launch, const char* path)
{
    const bool answered = launch.allowedOnly || launch.failStdout;
    if (!answered && launch.forbidden.empty()) {
        return {};
    }
    if (answered && !launch.forbidden.empty()) {
        throw std::invalid_argument(
            "a launch under an allow-list or a failing stdout takes no forbidden calls");
    }
    const std::uint32_t otherwise = launch.allowedOnly ? SCMP_ACT_NOTIFY : SCMP_ACT_ALLOW;
    const FilterContext context(seccomp_init(otherwise), &seccomp_release);
    if (!context) {
        throw std::runtime_error("seccomp_init failed");
    }
    checkSeccomp(seccomp_attr_set(context.get(), SCMP_FLTATR_ACT_BADARCH, otherwise), "seccomp_attr_set");
    // A 32-bit harness may run on a 64-bit kernel and start its 64-bit programs (a /bin/sh):
    // the family's tables are the same whichever of them the harness was built for.
    const std::uint32_t native = seccomp_arch_native();
    std::vector<std::uint32_t> family;
    if (native == SCMP_ARCH_X86_64 || native == SCMP_ARCH_X86 || native == SCMP_ARCH_X32) {
        family = {SCMP_ARCH_X86_64, SCMP_ARCH_X86, SCMP_ARCH_X32};
    } else if (native == SCMP_ARCH_AARCH64 || native == SCMP_ARCH_ARM) {
        family = {SCMP_ARCH_AARCH64, SCMP_ARCH_ARM};
    }
    for (const std::uint32_t arch : family) {
        if (arch != native) {
            checkSeccomp(seccomp_arch_add(context.get(), arch), "seccomp_arch_add");
        }
    }
    addAnsweredRules(context, launch);
    addForbiddenRules(context, launch, path);
    return exported(context);
}

// Between fork and exec: async-signal-safe calls only, and no allocation. With a listener,
// the kernel hands the filter's questions to whoever holds the descriptor it returns, which
// exec closes: the harness takes its own copy first.
bool installFilter(std::vector<sock_filter>& program, bool withListener)
{
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return false;
    }
    if (!withListener) {
        return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
    }
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter) >= 0;
}

// Which step of setting a child up failed, and why. The child is a copy of this process
// until exec, so the step's name, a literal, is at the same address in both. With no step,
// it says on which descriptor the filter's listener is about to be.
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

// Reads the child's next set-up report: nothing, once exec has closed the pipe, where the
// filter's listener will be, or the step that failed and why, which is thrown.
std::optional<int> readSetupReport(const Fd& report, const std::string& program)
{
    SetupReport failure{};
    ssize_t got = 0;
    while ((got = ::read(report.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (got == 0) {
        return std::nullopt;
    }
    if (got == sizeof failure && failure.step == nullptr) {
        return failure.error;
    }
    throw SetupFailed("could not start " + program + ": " +
                      (got == sizeof failure ? std::string(failure.step) + ": " + std::strerror(failure.error)
                                             : std::string("the child's set-up report was cut short")));
}

// Reads the child's last set-up report: nothing, once exec has closed the pipe.
void throwIfSetupFailed(const Fd& report, const std::string& program)
{
    if (readSetupReport(report, program)) {
        throw std::logic_error("the child said where a listener is, twice");
    }
}

// Sets a soft limit and keeps the hard one, so that a program could raise the soft one again.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): which resource, and its new limit
bool limitSoftly(int resource, rlim_t soft)
{
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0) {
        return false;
    }
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || (soft != RLIM_INFINITY && soft <= limit.rlim_max)
                         ? soft
                         : limit.rlim_max;
    return ::setrlimit(resource, &limit) == 0;
}

// Every signal at its default and unblocked, but for what the launch asks: an ignored or
// blocked signal of the test process's would pass to the program through exec.
bool setSignals(const Launch& launch)
{
    for (int signal = 1; signal < NSIG; ++signal) {
        // The C library keeps a few real-time signals for itself and refuses them.
        static_cast<void>(::signal(signal, SIG_DFL));
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const auto& [signal, disposition] : launch.signals) {
        if (disposition == Disposition::Blocked) {
            sigaddset(&blocked, signal);
        }
        if (disposition == Disposition::Ignored && ::signal(signal, SIG_IGN) == SIG_ERR) {
            return false;
        }
    }
    return ::sigprocmask(SIG_SETMASK, &blocked, nullptr) == 0;
}

// Puts the child under what a launch asks for: the time-stamp counter made to fault, and its
// system call filter, whose listener, under an allow-list, the parent is told where to find.
void enterTheFilter(const Launch& launch, std::vector<sock_filter>& filter, int reportFd)
{
#if defined(__x86_64__) || defined(__i386__)
    if (launch.timeStampCounterFaults && ::prctl(PR_SET_TSC, PR_TSC_SIGSEGV, 0, 0, 0) != 0) {
        reportSetupFailure(reportFd, "making the time-stamp counter fault");
    }
#else
    if (launch.timeStampCounterFaults) {
        errno = ENOSYS;
        reportSetupFailure(reportFd, "making the time-stamp counter fault");
    }
#endif
    if (filter.empty()) {
        return;
    }
    const bool withListener = launch.allowedOnly || launch.failStdout;
    if (withListener) {
        // The kernel gives the listener the lowest free descriptor, and nothing opens one
        // in between.
        const int next = ::fcntl(reportFd, F_DUPFD, 0);
        if (next < 0 || ::close(next) != 0) {
            reportSetupFailure(reportFd, "finding the listener's descriptor");
        }
        const SetupReport where{nullptr, next};
        if (::write(reportFd, &where, sizeof where) != sizeof where) {
            reportSetupFailure(reportFd, "telling where the listener is");
        }
    }
    if (!installFilter(filter, withListener)) {
        reportSetupFailure(reportFd, "installing the system call filter");
    }
}

// Nothing of the test process but the three streams reaches the program (the report pipe
// closes itself at exec), and any descriptors the launch leaves open as a caller can.
void keepOnlyTheStreams(const Launch& launch, int reportFd)
{
    const auto report = static_cast<unsigned>(reportFd);
    if ((report > 3 && ::close_range(3, report - 1, 0) != 0) || ::close_range(report + 1, ~0U, 0) != 0) {
        reportSetupFailure(reportFd, "closing other descriptors");
    }
    for (unsigned extra = 0; extra < launch.extraDescriptors; ++extra) {
        if (::open("/dev/null", O_RDWR) < 0) {
            reportSetupFailure(reportFd, "opening more descriptors");
        }
    }
}

// Opens the caller's files at 3 and 4, where a launch has them, and takes their names away.
void openTheCallersFiles(const std::array<const char*, 2>& files, int reportFd)
{
    if (files[0] == nullptr) {
        return;
    }
    const int log = ::open(files[0], O_WRONLY | O_APPEND);
    const int data = ::open(files[1], O_RDWR);
    if (log != 3 || data != 4 || ::unlink(files[0]) != 0 || ::unlink(files[1]) != 0) {
        reportSetupFailure(reportFd, "opening the caller's files at descriptors 3 and 4");
    }
}

struct ChildEnds {
    std::array<int, 3> streams;
    int controllingTerminal;  // -1: none
    int report;
    const char* workingDirectory;
    std::array<const char*, 2> callersFiles;  // to open at 3 and 4, or null
};

// What each of the caller's files holds to begin with.
constexpr std::string_view kCallersLine = "a line of the caller's\n";

// The launch's limits and the child's working directory, between fork and exec.
void setLimitsAndDirectory(const Launch& launch, const char* workingDirectory, int reportFd)
{
    if (launch.fileSizeLimit && !limitSoftly(RLIMIT_FSIZE, *launch.fileSizeLimit)) {
        reportSetupFailure(reportFd, "limiting the file size");
    }
    if (launch.addressSpaceLimit && !limitSoftly(RLIMIT_AS, *launch.addressSpaceLimit)) {
        reportSetupFailure(reportFd, "limiting the address space");
    }
    // A signal that dumps core leaves no file in the test's directory, whatever the caller
    // allows, unless the launch asks for core dumps: they then go to the child's own directory.
    if (!limitSoftly(RLIMIT_CORE, 0)) {
        reportSetupFailure(reportFd, "limiting core dumps");
    }
    for (const auto& [resource, soft] : launch.softLimits) {
        if (!limitSoftly(resource, soft)) {
            reportSetupFailure(reportFd, "setting a limit the launch asks for");
        }
    }
    if (::chdir(workingDirectory) != 0 || (launch.workingDirectoryGone && ::rmdir(workingDirectory) != 0)) {
        reportSetupFailure(reportFd, "entering its working directory");
    }
}

// "65534 <outside> 1\n", a user namespace's map of nobody to <outside>, in <line>, with no
// allocation: a child of a process with threads may not allocate before it execs.
std::size_t nobodyMapLine(unsigned outside, std::array<char, 32>& line)
{
    constexpr std::string_view nobody = "65534 ";
    std::array<char, 12> digits{};
    std::size_t count = 0;
    do {
        digits.at(count++) = static_cast<char>('0' + outside % 10);
        outside /= 10;
    } while (outside != 0);
    std::size_t at = nobody.size();
    std::copy(nobody.begin(), nobody.end(), line.begin());
    while (count != 0) {
        line.at(at++) = digits.at(--count);
    }
    line.at(at++) = ' ';
    line.at(at++) = '1';
    line.at(at++) = '\n';
    return at;
}

bool writeWhole(const char* file, std::string_view text)
{
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        ::close(fd);
    }
    return written;
}

// Makes this process user and group nobody of a user namespace of its own: once it execs,
// it has no capabilities. False where the kernel refuses.
bool becomeNobody()
{
    const uid_t user = ::geteuid();
    const gid_t group = ::getegid();
    if (::unshare(CLONE_NEWUSER) != 0) {
        return false;
    }
    std::array<char, 32> line{};
    if (!writeWhole("/proc/self/setgroups", "deny")) {
        return false;
    }
    if (!writeWhole("/proc/self/uid_map", std::string_view(line.data(), nobodyMapLine(user, line)))) {
        return false;
    }
    return writeWhole("/proc/self/gid_map", std::string_view(line.data(), nobodyMapLine(group, line)));
}

// Gives this process, in a mount namespace of its own, a tmpfs of one page over <directory>,
// and at descriptor 1 a file there that fills it. Where the kernel refuses root's mount
// namespace to a user who is not root, it becomes nobody of a user namespace of its own
// first. Its mounts are made private before, so that none reaches another namespace. False,
// with errno, where any step fails; between fork and exec, so no allocation.
bool enterAFullFileSystem(const char* directory)
{
    if (::unshare(CLONE_NEWNS) != 0 && (errno != EPERM || !becomeNobody() || ::unshare(CLONE_NEWNS) != 0)) {
        return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("pointer-sizes", directory, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,mode=0700") !=
            0) {
        return false;
    }
    // The working directory stays the one beneath, which the mount hides from every path.
    const int top = ::open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int fd =
        top < 0 ? -1 : ::openat(top, "report", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    static const std::array<char, 4096> page{};
    // A page fills it; the bound is there only for a tmpfs that rounds up.
    for (int pages = 0; fd >= 0 && pages < 64; ++pages) {
        if (::write(fd, page.data(), page.size()) < 0) {
            return errno == ENOSPC && ::dup2(fd, STDOUT_FILENO) == STDOUT_FILENO && ::close(fd) == 0 &&
                   ::close(top) == 0;
        }
    }
    errno = fd < 0 ? errno : EFBIG;
    return false;
}

[[noreturn]] void becomeChild(const Launch& launch, ChildEnds ends, std::vector<sock_filter>& filter,
                              const char* path, char* const* argv, char* const* envp)
{
    std::array<int, 3>& streams = ends.streams;
    const int reportFd = ends.report;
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
    // A session of its own, whoever runs the tests: a terminal, job control or a process group
    // of the test run's must not reach the program, and a case that asks for a controlling
    // terminal takes its own. A child to be signalled is a job in the test's session instead,
    // in a group of its own: the kernel drops a stop signal to a group with no parent in
    // another group of its session, as a new session's would be.
    if (launch.signalWhenBlocked ? ::setpgid(0, 0) < 0 : ::setsid() < 0) {
        reportSetupFailure(reportFd, "starting a session or process group of its own");
    }
    if (ends.controllingTerminal >= 0 && ::ioctl(ends.controllingTerminal, TIOCSCTTY, 0) != 0) {
        reportSetupFailure(reportFd, "taking a controlling terminal");
    }
    keepOnlyTheStreams(launch, reportFd);
    openTheCallersFiles(ends.callersFiles, reportFd);
    if (!setSignals(launch)) {
        reportSetupFailure(reportFd, "setting the signal mask and dispositions");
    }
    setLimitsAndDirectory(launch, ends.workingDirectory, reportFd);
    if (launch.unprivileged && !becomeNobody()) {
        reportSetupFailure(reportFd, "becoming nobody of a user namespace of its own");
    }
    if (launch.output == Output::FullFileSystem && !enterAFullFileSystem(ends.workingDirectory)) {
        reportSetupFailure(reportFd, "giving stdout a file on a full file system of its own");
    }
    enterTheFilter(launch, filter, reportFd);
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

// The processes that hold the other end of a reader's pipe or socket, as "pid N (name)".
std::string holdersOf(const std::vector<Reader>& readers)
{
    std::vector<std::string> targets;
    for (const Reader& reader : readers) {
        struct stat info {};
        if (::fstat(reader.fd, &info) == 0) {
            const std::string inode = std::to_string(info.st_ino);
            targets.insert(targets.end(), {"pipe:[" + inode + "]", "socket:[" + inode + "]"});
        }
    }
    std::string holders;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) {
            continue;
        }
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
            const std::string link = std::filesystem::read_symlink(fd.path(), error);
            if (std::find(targets.begin(), targets.end(), link) != targets.end()) {
                std::ifstream name(process.path() / "comm");
                std::string comm;
                std::getline(name, comm);
                holders.append(holders.empty() ? "pid " : ", pid ")
                    .append(pid)
                    .append(" (")
                    .append(comm)
                    .append(")");
                break;
            }
        }
    }
    return holders.empty() ? "a process that ended before it could be named" : holders;
}

// Reads until every reader has reached its end or the deadline has passed. Once the child
// has ended (its pidfd turns readable) every byte it wrote is waiting, so a reader that then
// has neither data nor its end ready has another writer: <heldBy> names it.
bool drain(std::vector<Reader> readers, int pidfd, Clock::time_point deadline, std::string& heldBy)
{
    bool childEnded = false;
    bool checking = false;  // the child has ended, and every reader has been ready since
    while (!readers.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        std::vector<pollfd> polls;
        polls.reserve(readers.size() + 1);
        std::transform(readers.begin(), readers.end(), std::back_inserter(polls), [](const Reader& reader) {
            return pollfd{reader.fd, POLLIN, 0};
        });
        if (!childEnded) {
            polls.push_back(pollfd{pidfd, POLLIN, 0});
        }
        const int ready = ::poll(polls.data(), polls.size(), checking ? 0 : static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll");
        }
        if (checking && ready == 0) {
            heldBy = holdersOf(readers);
            checking = false;
            continue;
        }
        if (!childEnded && polls.back().revents != 0) {
            childEnded = true;
            checking = true;
        }
        for (std::size_t i = readers.size(); i-- > 0;) {
            if (polls[i].revents != 0 && !readSome(readers[i])) {
                readers.erase(readers.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    return true;
}

// The fields of /proc/<pid>/stat from its state (field 3) on, after the name, which may hold
// blanks; none where the process is gone. statField(N) is field N's index among them.
std::vector<std::string> statFields(pid_t pid)
{
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(statFile, stat);
    const std::size_t nameEnd = stat.rfind(')');
    std::vector<std::string> fields;
    if (nameEnd == std::string::npos || nameEnd + 2 > stat.size()) {
        return fields;
    }
    std::istringstream words(stat.substr(nameEnd + 2));
    for (std::string field; words >> field;) {
        fields.push_back(field);
    }
    return fields;
}

constexpr std::size_t statField(std::size_t number)
{
    return number - 3;
}

// A process as the names of its leftovers give it, "PID.START": its number and its start
// time, which no later process of the same number shares. Empty where it is gone, or has
// ended and waits to be reaped.
std::string processMark(pid_t pid)
{
    const std::vector<std::string> fields = statFields(pid);
    if (fields.size() < statField(22) + 1 || fields[statField(3)] == "Z" || fields[statField(3)] == "X") {
        return "";
    }
    return std::to_string(pid) + "." + fields[statField(22)];  // the start time
}

const std::string workingDirectoryPrefix = "pointer-sizes-cwd.";

// The working directory of the child now running, for a signal's handler to remove: empty
// where none is made. One child runs at a time in a test process.
std::array<char, 128> workingDirectoryNow{};

// A hang-up, an interrupt or a termination (an interrupted check's) ends the test process as
// it would, once the child's working directory is gone; one the test process was started
// ignoring stays ignored.
void removeWorkingDirectoryAndEnd(int signal)
{
    if (workingDirectoryNow[0] != '\0') {
        ::rmdir(workingDirectoryNow.data());
    }
    // Nothing is left to do where either fails: the process ends by the signal's default or
    // not at all, as it would have without this handler.
    static_cast<void>(::signal(signal, SIG_DFL));
    static_cast<void>(::raise(signal));
}

void removeWorkingDirectoryOnSignals()
{
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
            struct sigaction handler {};
            handler.sa_handler = removeWorkingDirectoryAndEnd;
            ::sigaction(signal, &handler, nullptr);
        }
    }
}

// The child's working directory: made empty in /tmp (a machine of vm-run's sees no other place
// it may write), and gone, with whatever the child left there, once the child is. Its name
// holds this process's mark, so that what a harness killed outright left is known as a leftover.
class WorkingDirectory {
public:
    WorkingDirectory() : path("/tmp/" + workingDirectoryPrefix + processMark(::getpid()) + ".XXXXXX")
    {
        static std::once_flag swept;
        std::call_once(swept, [] {
            removeDeadWorkingDirectories("/tmp");
            removeWorkingDirectoryOnSignals();
        });
        if (path.size() >= workingDirectoryNow.size() || ::mkdtemp(path.data()) == nullptr) {
            fail("making a working directory");
        }
        std::copy(path.begin(), path.end(), workingDirectoryNow.begin());
        workingDirectoryNow.at(path.size()) = '\0';
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    WorkingDirectory(WorkingDirectory&&) = delete;
    WorkingDirectory& operator=(WorkingDirectory&&) = delete;
    ~WorkingDirectory()
    {
        workingDirectoryNow[0] = '\0';
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    // What is in it, by name; empty where nothing is, or it is gone.
    [[nodiscard]] std::string left() const
    {
        std::string names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
            names += (names.empty() ? "" : " ") + entry.path().filename().string();
        }
        return names;
    }

    std::string path;
};

std::string visible(const std::string& bytes);

// The caller's files of a launch that has them, made in the child's working directory: the
// child opens them at 3 and 4 and takes their names away before the program starts, and the
// harness keeps descriptors of its own to read them once the child has ended.
class CallersFiles {
public:
    CallersFiles(bool wanted, const std::string& directory)
    {
        if (!wanted) {
            return;
        }
        for (std::size_t file = 0; file < names_.size(); ++file) {
            names_.at(file) = directory + (file == 0 ? "/log" : "/data");
            ours_.at(file) =
                Fd(::open(names_.at(file).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR));
            if (ours_.at(file).get() < 0 ||
                ::write(ours_.at(file).get(), kCallersLine.data(), kCallersLine.size()) !=
                    static_cast<ssize_t>(kCallersLine.size())) {
                fail("making the caller's files");
            }
        }
    }

    // For the child to open, or none.
    [[nodiscard]] std::array<const char*, 2> names() const
    {
        if (names_[0].empty()) {
            return {nullptr, nullptr};
        }
        return {names_[0].c_str(), names_[1].c_str()};
    }

    // What the child changed of them, in words; empty where each holds what it held.
    [[nodiscard]] std::string changed() const
    {
        std::string said;
        for (std::size_t file = 0; file < ours_.size() && !names_[0].empty(); ++file) {
            std::string holds;
            std::array<char, 4096> bytes{};
            ssize_t read = 0;
            while ((read = ::pread(ours_.at(file).get(), bytes.data(), bytes.size(),
                                   static_cast<off_t>(holds.size()))) > 0) {
                holds.append(bytes.data(), static_cast<std::size_t>(read));
            }
            if (holds != kCallersLine) {
                said += "the caller's file at descriptor " + std::to_string(file + 3) + " holds \"" +
                        visible(holds) + "\", not \"" + visible(std::string(kCallersLine)) + "\"; ";
            }
        }
        return said;
    }

private:
    std::array<std::string, 2> names_;
    std::array<Fd, 2> ours_;
};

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

    // Waits for the child to end by itself until the deadline; false: it was killed. <used>:
    // the processor time it and the children it waited for took.
    bool reap(Clock::time_point deadline, int& status, std::chrono::microseconds& used)
    {
        for (;;) {
            rusage usage{};
            const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
            if (done == pid_) {
                pid_ = -1;
                used = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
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

// Whether a thread of process <pid>, or of a process it started, sleeps in a write to a pipe:
// the only pipe its processes write to that can stall is the stalled stdout. The kernel
// names where a sleeping thread waits; a system call number would not do, as it differs for
// 32-bit programs, and wine writes through a descriptor of its own, from a process its runner
// started.
bool blockedWritingToAPipe(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    std::vector<pid_t> children;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream file(task.path() / "wchan");
        std::string where;
        if (std::getline(file, where) && where.find("pipe_write") != std::string::npos) {
            return true;
        }
        std::ifstream listed(task.path() / "children");
        for (pid_t child = 0; listed >> child;) {
            children.push_back(child);
        }
    }
    return std::any_of(children.begin(), children.end(), blockedWritingToAPipe);
}

// Waits until the child is blocked writing to its stalled stdout; false if it ends first or
// the deadline passes.
bool waitUntilBlocked(pid_t pid, Clock::time_point deadline)
{
    while (Clock::now() < deadline) {
        if (blockedWritingToAPipe(pid)) {
            return true;
        }
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A terminal's modes, in words that compare: flags, control characters, speeds and window
// size. Read through either side of a pseudo-terminal, even once the other side is closed.
std::string modesOf(int terminal)
{
    termios modes{};
    winsize size{};
    if (::tcgetattr(terminal, &modes) != 0 || ::ioctl(terminal, TIOCGWINSZ, &size) != 0) {
        fail("reading a terminal's modes");
    }
    std::ostringstream words;
    words << modes.c_iflag << ' ' << modes.c_oflag << ' ' << modes.c_cflag << ' ' << modes.c_lflag << ' '
          << ::cfgetispeed(&modes) << ' ' << ::cfgetospeed(&modes);
    for (const cc_t character : modes.c_cc) {
        words << ' ' << static_cast<unsigned>(character);
    }
    words << ", " << size.ws_row << 'x' << size.ws_col;
    return words.str();
}

// The child's streams that are terminals, by name, each with our side of it and its modes as
// the child was given them.
struct WatchedTerminal {
    std::string stream;
    int ours;
    std::string modes;
};

std::vector<WatchedTerminal> terminalsOf(const Launch& launch, const Wire& in, const Wire& out,
                                         const Wire& err)
{
    std::vector<WatchedTerminal> terminals;
    const auto watch = [&terminals](const char* stream, bool isTerminal, const Wire& wire) {
        if (isTerminal) {
            terminals.push_back({stream, wire.ourEnd.get(), modesOf(wire.ourEnd.get())});
        }
    };
    watch("stdin", launch.input == Input::Terminal || launch.input == Input::CookedTerminal, in);
    watch("stdout", launch.output == Output::Terminal || launch.output == Output::CookedTerminal, out);
    watch("stderr",
          launch.errorOutput == ErrorOutput::Terminal || launch.errorOutput == ErrorOutput::CookedTerminal,
          err);
    return terminals;
}

// Everything that can be read from <fd> now, until its end or until it has nothing more.
std::string readAll(int fd)
{
    std::string all;
    std::array<char, 4096> buffer{};
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
        all.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return all;
}

// What the child wrote to a file it shares with the caller, past the caller's own bytes;
// what it changed of the file, in words, into <changed>: the caller's bytes, the offset,
// which a sound writer leaves at the end, or whether it appends.
std::string whatTheFileHolds(const Wire& file, bool appends, std::string& changed)
{
    const off_t offset = ::lseek(file.ourEnd.get(), 0, SEEK_CUR);
    const int flags = ::fcntl(file.ourEnd.get(), F_GETFL);
    if (offset < 0 || flags < 0 || ::lseek(file.ourEnd.get(), 0, SEEK_SET) != 0) {
        fail("looking at the shared file");
    }
    std::string all = readAll(file.ourEnd.get());
    if (offset != static_cast<off_t>(all.size())) {
        changed += "stdout's offset is " + std::to_string(offset) + ", not its end at " +
                   std::to_string(all.size()) + "; ";
    }
    if (((flags & O_APPEND) != 0) != appends) {
        changed += appends ? "stdout no longer appends; " : "stdout appends now; ";
    }
    if (all.compare(0, file.earlier.size(), file.earlier) != 0) {
        changed += "the caller's bytes before the report are gone; ";
        return all;
    }
    return all.substr(file.earlier.size());
}

// What a child wrote to a file that is its stdout, and what it changed of its stdin's or
// stdout's file, into <result>.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): stdin's wire, then stdout's, as everywhere here
void lookAtSharedFiles(const Launch& launch, const Wire& in, const Wire& out, Result& result)
{
    if (isFile(launch.output)) {
        result.out += whatTheFileHolds(out, launch.output == Output::AppendedFile, result.sharedFileChanged);
    }
    if (launch.input == Input::File) {
        const off_t offset = ::lseek(in.ourEnd.get(), 0, SEEK_CUR);
        if (offset != 0) {
            result.sharedFileChanged += "stdin's offset is " + std::to_string(offset) + ", not 0 as it was; ";
        }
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

// The program's absolute path, which execve takes.
std::string programPath(const Launch& launch)
{
    if (launch.command.empty() || launch.command.front().rfind('/', 0) != 0) {
        throw std::invalid_argument("the program to run must be an absolute path");
    }
    return launch.command.front();
}

std::vector<std::string> argvOf(const Launch& launch)
{
    if (launch.emptyArgv) {
        return {};
    }
    std::vector<std::string> words = launch.command;
    if (launch.argv0) {
        words.front() = *launch.argv0;
    }
    return words;
}

// The signals of one mask line of a /proc status file ("SigPnd:\t0000000000000200").
bool inMask(const std::string& line, int signal)
{
    const std::uint64_t mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    return ((mask >> static_cast<unsigned>(signal - 1)) & 1U) != 0;
}

// Whether <signal> waits to be delivered to process <pid>, and whether every thread of it
// blocks it, so that it will wait for as long as the process lives.
struct Waiting {
    bool pending = false;
    bool blockedByAll = true;
};

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a process, then a signal, as kill takes them
Waiting waitingOf(pid_t pid, int signal)
{
    Waiting found;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream file(task.path() / "status");
        for (std::string line; std::getline(file, line);) {
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
                found.pending = found.pending || inMask(line, signal);
            } else if (line.rfind("SigBlk:", 0) == 0) {
                found.blockedByAll = found.blockedByAll && inMask(line, signal);
            }
        }
    }
    return found;
}

// Once <signal> is sent: waits until the child has acted on it, until <until>. It has once
// it has ended, gone back to its write (the signal taken, or dropped as one it ignores), or
// left the signal pending behind its mask. A child it stopped is told in <result> and
// continued. The signal's pending state is read before where the child waits, as only the
// child takes a signal off, and it has then left its write.
void waitUntilActedOn(pid_t pid, int signal, Clock::time_point until, Result& result)
{
    while (Clock::now() < until) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return;
        }
        info = {};
        if (!result.stoppedBy && ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG) == 0 &&
            info.si_pid == pid) {
            result.stoppedBy = info.si_status;
            ::kill(pid, SIGCONT);
            continue;
        }
        const Waiting waiting = waitingOf(pid, signal);
        if (waiting.pending ? waiting.blockedByAll : blockedWritingToAPipe(pid)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// What a launch does once the child waits to write to its stalled stdout: signal it and
// wait for its answer, and then wait as a stalled reader would.
void actOnceBlocked(const Launch& launch, pid_t pid, Clock::time_point deadline, Result& result)
{
    if (!(launch.signalWhenBlocked || launch.readAfterStallOf) || !waitUntilBlocked(pid, deadline)) {
        return;
    }
    if (launch.signalWhenBlocked) {
        ::kill(pid, *launch.signalWhenBlocked);
        waitUntilActedOn(pid, *launch.signalWhenBlocked, deadline, result);
    }
    if (launch.readAfterStallOf) {
        std::this_thread::sleep_for(*launch.readAfterStallOf);
    }
}

// The streams the test reads while the child runs, into <result>.
std::vector<Reader> readersOf(const Launch& launch, const Wire& out, const Wire& err, Result& result)
{
    std::vector<Reader> readers;
    const bool outputStreams = (readBack(launch.output) && !isFile(launch.output)) ||
                               (launch.output == Output::StalledPipe && launch.readAfterStallOf);
    if (outputStreams) {
        readers.push_back(
            {out.ourEnd.get(), &result.out, launch.output == Output::Seqpacket ? &result.messages : nullptr});
    }
    if (err.ourEnd.get() >= 0) {
        readers.push_back({err.ourEnd.get(), &result.err, nullptr});
    }
    return readers;
}

// Once the child has started the program, and stopped there as the harness's tracee: the
// program's auxiliary vector loses the vDSO (AT_SYSINFO_EHDR becomes AT_IGNORE), and the
// child goes on, untraced. The vector follows argc, argv and the environment at the
// stack's start, in words of the program's class.
void dropVdso(pid_t pid, const std::string& program)
{
    int status = 0;
    while (::waitpid(pid, &status, __WALL) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    // An exec event stops a tracee whatever its signal mask, where the SIGTRAP of a plain
    // exec would wait behind a blocked SIGTRAP.
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP || (status >> 16) != PTRACE_EVENT_EXEC) {
        throw std::runtime_error("the child did not stop at the start of " + program);
    }
    std::ifstream elf(program, std::ios::binary);
    std::array<char, 5> ident{};
    elf.read(ident.data(), ident.size());
    const std::size_t word = ident[4] == 2 ? 8 : 4;
    const std::vector<std::string> fields = statFields(pid);
    const std::string field =
        fields.size() > statField(28) ? fields[statField(28)] : "";  // the stack's start
    const Fd memory(::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDWR | O_CLOEXEC));
    if (!elf || field.empty() || memory.get() < 0) {
        fail("reading the start of " + program);
    }
    const auto at = [&memory, word](std::uint64_t address) {
        std::uint64_t value = 0;
        if (::pread(memory.get(), &value, word, static_cast<off_t>(address)) != static_cast<ssize_t>(word)) {
            fail("reading the program's stack");
        }
        return value;
    };
    std::uint64_t address = std::stoull(field);
    address += word * (at(address) + 2);  // argc, argv and its null
    while (at(address) != 0) {
        address += word;  // the environment
    }
    for (address += word; at(address) != AT_NULL; address += 2 * word) {
        if (at(address) == AT_SYSINFO_EHDR) {
            const std::uint64_t ignore = AT_IGNORE;
            if (::pwrite(memory.get(), &ignore, word, static_cast<off_t>(address)) !=
                static_cast<ssize_t>(word)) {
                fail("taking the vDSO from the program");
            }
        }
    }
    if (::ptrace(PTRACE_DETACH, pid, nullptr, nullptr) != 0) {
        fail("letting the program go on");
    }
}

// The harness's copy of the child's listener, taken once the child has made it. Until then
// the child runs on (a failed step reports itself); once made, the child waits in its
// execve for an answer.
Fd takeListener(const Fd& report, pid_t pid, const std::string& program)
{
    const std::optional<int> number = readSetupReport(report, program);
    if (!number) {
        throw std::logic_error("the child started the program before saying where its listener is");
    }
    const Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (process.get() < 0) {
        fail("pidfd_open");
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        Fd listener(static_cast<int>(::syscall(SYS_pidfd_getfd, process.get(), *number, 0)));
        if (listener.get() >= 0) {
            std::error_code error;
            const auto link =
                std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(listener.get()), error);
            if (link != "anon_inode:seccomp notify") {
                throw std::runtime_error("descriptor " + std::to_string(*number) + " of the child is " +
                                         link.string() + ", not its filter's listener");
            }
            return listener;
        }
        if (errno != EBADF) {
            fail("pidfd_getfd");
        }
        pollfd failed{report.get(), POLLIN, 0};
        if (::poll(&failed, 1, 1) > 0) {
            throwIfSetupFailed(report, program);
            throw std::logic_error("the child started the program with no listener");
        }
    }
    throw std::runtime_error("the child's filter had no listener after 10 s");
}

// Answers the child's filter from another thread. Under an allow-list, the harness's own
// calls and its execve of the program go on; after that, each call the list does not hold is
// named, and the first ends the child, unless the launch lets them through. With a failing
// stdout, the one write or close asked for fails; the others go on.
class CallServer {
public:
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the child, and its report's descriptor
    CallServer(Fd listener, pid_t pid, int reportFd, const char* path, const Launch& launch)
        : listener_(std::move(listener)),
          pid_(pid),
          reportFd_(reportFd),
          path_(path),
          letThrough_(launch.letUnlistedCallsThrough),
          allowed_(launch.allowedOnly),
          failStdout_(launch.failStdout),
          thread_([this] { serve(); })
    {
    }
    CallServer(const CallServer&) = delete;
    CallServer& operator=(const CallServer&) = delete;
    CallServer(CallServer&&) = delete;
    CallServer& operator=(CallServer&&) = delete;
    ~CallServer() { stop(); }

    // Once the child has ended: every call the list did not hold.
    std::vector<Refused> finish()
    {
        stop();
        return unlisted_;
    }

private:
    static std::string nameOf(std::uint32_t arch, int number)
    {
        constexpr int x32Bit = 0x40000000;
        if (arch == SCMP_ARCH_X86_64 && (number & x32Bit) != 0) {
            arch = SCMP_ARCH_X32;
        }
        const std::unique_ptr<char, decltype(&std::free)> name(seccomp_syscall_resolve_num_arch(arch, number),
                                                               &std::free);
        return name ? name.get() : "syscall-" + std::to_string(number);
    }

    // Before the program, the harness's own calls go on; after it, each call the filter asks
    // about is one the list does not hold.
    void answerAllowList(const seccomp_notif& request, seccomp_notif_resp& response)
    {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the child's copy of the address
        const auto pathAddress = reinterpret_cast<std::uintptr_t>(path_);
        const bool harnessExec = !started_ && request.data.arch == seccomp_arch_native() &&
                                 request.data.nr == SYS_execve && request.data.args[0] == pathAddress;
        // An execve of the harness's that failed is followed by its report of that.
        const bool harnessReport = afterHarnessExec_ && request.data.nr == SYS_write &&
                                   request.data.args[0] == static_cast<std::uint64_t>(reportFd_);
        if (started_ && !harnessReport) {
            Refused call{nameOf(request.data.arch, request.data.nr), {}};
            std::copy(std::begin(request.data.args), std::end(request.data.args), call.arguments.begin());
            unlisted_.push_back(call);
        }
        if (!started_ || harnessReport || letThrough_) {
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        } else {
            ::kill(pid_, SIGKILL);
            response.error = -EPERM;
        }
        afterHarnessExec_ = harnessExec;
        started_ = started_ || harnessExec;
    }

    // The text, ended by a null byte, at <address> of the child's memory; nothing where it
    // cannot be read or runs past <most> bytes. Read a piece at a time, none across a piece's
    // end, since a text may end just before memory that is not mapped.
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): where the text is, and how long it may be
    [[nodiscard]] std::optional<std::string> textAt(std::uint64_t address, std::size_t most) const
    {
        constexpr std::uint64_t piece = 256;
        std::string text;
        while (text.size() <= most) {
            std::array<char, piece> bytes{};
            const std::uint64_t length = piece - address % piece;
            iovec ours{bytes.data(), length};
            // The address is the child's, as its call gave it.
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
            iovec theirs{reinterpret_cast<void*>(address), length};
            const ssize_t read = ::process_vm_readv(pid_, &ours, 1, &theirs, 1, 0);
            if (read <= 0) {
                return std::nullopt;
            }
            const auto got = static_cast<std::ptrdiff_t>(read);
            auto* const end = std::find(bytes.begin(), bytes.begin() + got, '\0');
            text.append(bytes.begin(), end);
            if (end != bytes.begin() + got) {
                return text.size() <= most ? std::optional(text) : std::nullopt;
            }
            address += static_cast<std::uint64_t>(got);
        }
        return std::nullopt;
    }

    // Whether a line of the allow-list holds a call the filter handed over: stdout's writes
    // and close, where stdout fails as well, and the calls a line holds by a text.
    [[nodiscard]] bool listHolds(const seccomp_notif& request) const
    {
        const std::string call = nameOf(request.data.arch, request.data.nr);
        const auto& args = request.data.args;
        return std::any_of(allowed_->begin(), allowed_->end(), [&](const Allowed& line) {
            const bool numbers = std::all_of(
                line.arguments.begin(), line.arguments.end(), [&](const Forbidden::Argument& held) {
                    return held.index < std::size(args) && args[held.index] == held.allowed;
                });
            return line.call == call && numbers &&
                   std::all_of(line.texts.begin(), line.texts.end(), [&](const auto& held) {
                       return held.first < std::size(args) &&
                              textAt(args[held.first], held.second.size()) == held.second;
                   });
        });
    }

    // The write or close of descriptor 1 asked to fail does, with the launch's errno; any
    // other call, and every execve, goes on.
    void answerStdout(const seccomp_notif& request, seccomp_notif_resp& response)
    {
        const std::string call = nameOf(request.data.arch, request.data.nr);
        const bool ofStdout = request.data.args[0] == STDOUT_FILENO;
        const bool close = call == "close";
        if (ofStdout && (call == "write" || call == "writev")) {
            ++writes_;
        }
        if (ofStdout && call != "execve" &&
            (close ? failStdout_->write == 0 : writes_ == failStdout_->write)) {
            response.error = -failStdout_->error;
        } else {
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        }
    }

    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void serve()
    {
        seccomp_notif* request = nullptr;
        seccomp_notif_resp* response = nullptr;
        if (seccomp_notify_alloc(&request, &response) != 0) {
            ::kill(pid_, SIGKILL);
            return;
        }
        const std::unique_ptr<seccomp_notif, void (*)(seccomp_notif*)> ownRequest(
            request, [](seccomp_notif* req) { seccomp_notify_free(req, nullptr); });
        const std::unique_ptr<seccomp_notif_resp, void (*)(seccomp_notif_resp*)> ownResponse(
            response, [](seccomp_notif_resp* resp) { seccomp_notify_free(nullptr, resp); });
        while (!stop_) {
            pollfd ready{listener_.get(), POLLIN, 0};
            const int polled = ::poll(&ready, 1, 20);
            if (polled < 0 && errno != EINTR) {
                return;
            }
            if (polled <= 0) {
                continue;
            }
            if ((ready.revents & POLLIN) == 0) {
                return;  // every process under the filter has ended
            }
            // The kernel takes only a zeroed request.
            *request = {};
            if (const int received = seccomp_notify_receive(listener_.get(), request); received != 0) {
                if (received == -ENOENT || received == -EINTR) {
                    continue;  // the caller was killed before its call could be read
                }
                ::kill(pid_, SIGKILL);
                return;
            }
            *response = {};
            response->id = request->id;
            // Under both, stdout's calls are the list's once the program has started.
            const bool held = allowed_ && started_ && listHolds(*request);
            if (failStdout_ && (!allowed_ || held)) {
                answerStdout(*request, *response);
            } else if (held) {
                response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            } else {
                answerAllowList(*request, *response);
            }
            // Fails only where the caller has been killed meanwhile.
            static_cast<void>(seccomp_notify_respond(listener_.get(), response));
        }
    }

    Fd listener_;
    pid_t pid_;
    int reportFd_;
    const char* path_;
    bool letThrough_;
    std::optional<std::vector<Allowed>> allowed_;
    std::optional<Launch::StdoutError> failStdout_;
    unsigned writes_ = 0;
    bool started_ = false;
    bool afterHarnessExec_ = false;
    std::atomic<bool> stop_{false};
    std::vector<Refused> unlisted_;
    std::thread thread_;
};

}  // namespace

void removeDeadWorkingDirectories(const std::string& place)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(place, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(workingDirectoryPrefix, 0) != 0) {
            continue;
        }
        // "PID.START.XXXXXX" after the prefix.
        const std::string rest = name.substr(workingDirectoryPrefix.size());
        const std::size_t pidEnd = rest.find('.');
        const std::size_t startEnd = pidEnd == std::string::npos ? pidEnd : rest.find('.', pidEnd + 1);
        if (startEnd == std::string::npos || rest.find_first_not_of("0123456789.") < startEnd) {
            continue;
        }
        const std::string mark = rest.substr(0, startEnd);
        struct stat info {};
        if (processMark(std::stoi(rest.substr(0, pidEnd))) == mark ||
            ::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

bool isFile(Output output)
{
    return output == Output::File || output == Output::FileAtOffset || output == Output::AppendedFile;
}

bool readBack(Output output)
{
    return isFile(output) || output == Output::Pipe || output == Output::Seqpacket ||
           output == Output::Terminal || output == Output::CookedTerminal || output == Output::Fifo ||
           output == Output::StreamSocket;
}

namespace {

// The errno with which <step> fails in a child of this process, 0 where it succeeds, and
// EAGAIN where no child could be asked: what the kernel allows a child, found without
// changing this process.
int errorInAChild(bool (*step)(const char*), const char* argument)
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return EAGAIN;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int error = step(argument) ? 0 : errno;
        [[maybe_unused]] const ssize_t sent = ::write(ends[1], &error, sizeof error);
        ::_exit(0);
    }
    ::close(ends[1]);
    int error = EAGAIN;
    const bool told = pid > 0 && ::read(ends[0], &error, sizeof error) == sizeof error;
    ::close(ends[0]);
    if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    return told ? error : EAGAIN;
}

}  // namespace

std::optional<std::string> whyNoFullFileSystem()
{
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        const WorkingDirectory place;
        const int error = errorInAChild(enterAFullFileSystem, place.path.c_str());
        if (error == 0) {
            return std::nullopt;
        }
        return std::string("the kernel gives this process no file system of its own (") +
               std::strerror(error) +
               "), as in a chroot whose root is no mount point, or under a container's default settings";
    }();
    return why;
}

std::optional<std::string> whyCannotStart(const Launch& launch)
{
    if (launch.unprivileged) {
        if (auto why = whyNoUserNamespaces()) {
            return why;
        }
    }
    return launch.output == Output::FullFileSystem ? whyNoFullFileSystem() : std::nullopt;
}

std::optional<std::string> whyNoUserNamespaces()
{
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        const int error = errorInAChild([](const char* /*unused*/) { return becomeNobody(); }, nullptr);
        if (error == 0) {
            return std::nullopt;
        }
        return std::string("the kernel refuses this process a user namespace of its own (") +
               std::strerror(error) + "), as it does in a chroot or under a container's default settings";
    }();
    return why;
}

namespace {

// Throws where a launch asks for what cannot be had together.
void checkLaunch(const Launch& launch)
{
    if (launch.withoutVdso && !launch.allowedOnly && !launch.failStdout) {
        throw std::invalid_argument("the vDSO is taken away only under an allow-list or a failing stdout");
    }
    if (launch.signalWhenBlocked && launch.controllingTerminal) {
        throw std::invalid_argument(
            "a child with a controlling terminal has a session of its own, where a stop "
            "signal would be dropped");
    }
}

// Starts answering the child's filter, where it has a listener. The child waits for an
// answer at each call until its exec, so where the vDSO is to go it is traced from before
// the program starts.
void answerCalls(std::optional<CallServer>& calls, const Fd& report, pid_t pid, int childReportFd,
                 const std::string& path, const Launch& launch)
{
    if (!launch.allowedOnly && !launch.failStdout) {
        return;
    }
    Fd listener = takeListener(report, pid, path);
    if (launch.withoutVdso && ::ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACEEXEC) != 0) {
        fail("tracing the child");
    }
    calls.emplace(std::move(listener), pid, childReportFd, path.c_str(), launch);
}

}  // namespace

Result run(const Launch& launch)
{
    checkLaunch(launch);
    Wire in = inputWire(launch.input);
    Wire out = outputWire(launch.output);
    Wire err = errorWire(launch.errorOutput);
    Wire terminal = launch.controllingTerminal ? terminalWire(false) : Wire{};
    const WorkingDirectory workingDirectory;
    const CallersFiles callersFiles(launch.callersFiles, workingDirectory.path);
    const std::string terminalModes = launch.controllingTerminal ? modesOf(terminal.childEnd.get()) : "";
    const std::vector<WatchedTerminal> terminals = terminalsOf(launch, in, out, err);

    // Everything the child needs is prepared here: between fork and exec it may not allocate.
    const std::string path = programPath(launch);
    std::vector<std::string> argvWords = argvOf(launch);
    std::vector<std::string> envWords = launch.environment.value_or(std::vector<std::string>{});
    std::vector<char*> argv = pointers(argvWords);
    std::vector<char*> envp = pointers(envWords);
    std::vector<sock_filter> filter = filterFor(launch, path.c_str());

    // Set-up failures come back over this pipe; exec closes it, so end of file is success.
    Wire report = pipeWire(false);
    const pid_t pid = ::fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        char* const* environment = launch.environment ? envp.data() : environ;
        becomeChild(
            launch,
            {{in.childEnd.get(), out.childEnd.get(),
              launch.errorOutput == ErrorOutput::SameAsOutput ? out.childEnd.get() : err.childEnd.get()},
             terminal.childEnd.get(),
             report.childEnd.get(),
             workingDirectory.path.c_str(),
             callersFiles.names()},
            filter, path.c_str(), argv.data(), environment);
    }
    Running running(pid);
    const int childReportFd = report.childEnd.get();
    // Only the child may hold its ends, or the test would never see end of file. The
    // controlling terminal's stays, to read its modes afterwards.
    in.childEnd.reset();
    out.childEnd.reset();
    err.childEnd.reset();
    report.childEnd.reset();
    std::optional<CallServer> calls;
    answerCalls(calls, report.ourEnd, pid, childReportFd, path, launch);
    throwIfSetupFailed(report.ourEnd, path);
    if (launch.withoutVdso) {
        dropVdso(pid, path);
    }
    recordStart(pid);
    // Readable once the child has ended, before it is reaped.
    const Fd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (ended.get() < 0) {
        fail("pidfd_open");
    }

    Result result;
    result.pid = pid;
    result.timeLimit = launch.timeLimit;
    const auto deadline = Clock::now() + launch.timeLimit;
    actOnceBlocked(launch, pid, deadline, result);
    const bool drained =
        drain(readersOf(launch, out, err, result), ended.get(), deadline, result.streamsHeldBy);
    int status = 0;
    result.finished =
        running.reap(drained ? deadline : Clock::now(), status, result.processorTime) && drained;
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    if (calls) {
        result.unlisted = calls->finish();
    }
    // The test's own filler came first.
    result.out.erase(0, std::min(out.filled, result.out.size()));

    lookAtSharedFiles(launch, in, out, result);
    result.sharedFileChanged += callersFiles.changed();
    result.leftInWorkingDirectory = workingDirectory.left();
    for (const WatchedTerminal& watched : terminals) {
        const std::string now = modesOf(watched.ours);
        if (now != watched.modes) {
            result.terminalChanged +=
                watched.stream + "'s terminal was \"" + watched.modes + "\", is \"" + now + "\"; ";
        }
    }
    if (launch.controllingTerminal) {
        // The terminal's other side stays open here, so a read that finds nothing would wait.
        if (::fcntl(terminal.ourEnd.get(), F_SETFL, O_NONBLOCK) != 0) {
            fail("fcntl O_NONBLOCK");
        }
        result.controllingTerminalGot = readAll(terminal.ourEnd.get());
        result.controllingTerminalModesChanged = modesOf(terminal.childEnd.get()) != terminalModes;
    }
    return result;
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
    if (result.stoppedBy) {
        text << ", once stopped by signal " << *result.stoppedBy << " and continued";
    }
    text << ", pid " << result.pid << ", " << result.processorTime.count() << " us of processor time";
    text << "; stdout \"" << visible(result.out) << "\"; stderr \"" << visible(result.err) << "\"";
    if (!result.streamsHeldBy.empty()) {
        text << "; when it ended, its stdout or stderr was still held open by " << result.streamsHeldBy;
    }
    if (!result.controllingTerminalGot.empty()) {
        text << "; its controlling terminal got \"" << visible(result.controllingTerminalGot) << "\"";
    }
    if (result.controllingTerminalModesChanged) {
        text << "; its controlling terminal's modes were changed";
    }
    if (!result.sharedFileChanged.empty()) {
        text << "; of the file it shares with the caller, " << result.sharedFileChanged;
    }
    if (!result.terminalChanged.empty()) {
        text << "; of the terminals it was given, " << result.terminalChanged;
    }
    if (!result.leftInWorkingDirectory.empty()) {
        text << "; it left in its working directory: " << result.leftInWorkingDirectory;
    }
    if (!result.unlisted.empty()) {
        text << "; calls its allow-list does not hold:";
        for (const Refused& call : result.unlisted) {
            text << " " << call.call << "(" << call.arguments[0] << ", " << call.arguments[1] << ", "
                 << call.arguments[2] << ")";
        }
    }
    return text.str();
}

}  // namespace child
