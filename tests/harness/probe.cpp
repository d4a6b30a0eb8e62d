// The harness's own test program: it tells what it was started with, so that the harness
// can be shown to start a program exactly as asked. With no special first argument it
// writes, one line each, argv[0], every other argument and every environment entry in hex,
// what each standard stream is (stderr "same as fd1" where it is stdout's), how many other descriptors are
// open and whether 3 and 4 are the caller's files, which signals are ignored and which blocked, the file size
// and address space limits, whether it has a controlling terminal and how many seccomp filters it is under;
// to standard output where a reader can take it, else to standard error. A first argument of
//   --probe-exit=N      exits with status N, saying nothing
//   --probe-signal=N    writes a line, then dies by signal N
//   --probe-close       closes standard output and writes "close <errno>" to standard error
//   --probe-strerror    takes the locale from the environment and writes strerror(ENOSPC)
//   --probe-locale      takes the locale from the environment and writes its name, or "none"
//   --probe-writes      writes "a", nothing, then "b" to standard output, three writes
//   --probe-leak        loses a block of memory and exits with status 0
//   --probe-fclose-then-write  closes stdout with fclose, then writes to it through stdio
//   --probe-errno-after-success  writes a line and closes a copy of stdout, both of which
//                      succeed, writing "write errno <errno>" and "close errno <errno>" to
//                      standard error after each
//   --probe-leave-child  leaves a child behind that holds stdout for a second, and exits
//   --probe-sleep       sleeps for a millisecond, then exits with status 0
//   --probe-write-to=N  writes "x" to descriptor N
//   --probe-readlink=N  reads where /proc/self/exe (0) or /proc/self/cwd (1) points
//   --probe-clock       reads the monotonic clock, then exits with status 0
//   --probe-ioctl=N     makes ioctl request N on stdout, whatever it answers, then exits 0
//   --probe-interrupted-write=N  catches signal N without SA_RESTART, writes "a" to standard
//                      output, and where that write is interrupted, says so on standard error
//                      and exits with status 3
#include "probe_report.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Held through a volatile pointer, which the optimiser may not drop, and then overwritten.
int* volatile lostBlock = nullptr;

void writeAll(int fd, std::string_view text)
{
    // Small writes: a SOCK_SEQPACKET socket refuses a message larger than its buffer.
    constexpr std::size_t kPiece = 4096;
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), std::min(kPiece, text.size()));
        if (wrote <= 0) {
            std::_Exit(70);
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

std::string kindOfStream(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return "closed";
    }
    if (::isatty(fd) != 0) {
        return "terminal";
    }
    if (S_ISREG(info.st_mode)) {
        return "file";
    }
    if (S_ISCHR(info.st_mode)) {
        return "device " + std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
    }
    if (S_ISSOCK(info.st_mode)) {
        int type = 0;
        socklen_t size = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) {
            return "socket";
        }
        return type == SOCK_SEQPACKET ? "seqpacket" : "socket";
    }
    if (S_ISFIFO(info.st_mode)) {
        // A named pipe has a path, even once its name is gone; a pipe has only its inode.
        std::array<char, 16> link{};
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const bool named = ::readlink(self.c_str(), link.data(), link.size()) > 0 &&
                           std::string_view(link.data(), 5) != "pipe:";
        if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
            return named ? "named pipe" : "pipe";
        }
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, 0);
        if ((ready.revents & POLLERR) != 0) {
            return named ? "named pipe without reader" : "pipe without reader";
        }
        if (named) {
            return "named pipe";
        }
        if ((ready.revents & POLLOUT) == 0) {
            return "full pipe";
        }
        return "pipe";
    }
    return "other";
}

// Where it starts: a directory that is there and empty, one that is not empty, or one that is
// gone.
const char* workingDirectoryState()
{
    std::array<char, 4096> here{};
    if (::getcwd(here.data(), here.size()) == nullptr) {
        return errno == ENOENT ? "gone" : "unreadable";
    }
    DIR* directory = ::opendir(".");
    if (directory == nullptr) {
        return "unreadable";
    }
    int entries = 0;
    for (const dirent* entry = ::readdir(directory); entry != nullptr; entry = ::readdir(directory)) {
        const std::string_view name(static_cast<const char*>(entry->d_name));
        entries += name != "." && name != ".." ? 1 : 0;
    }
    ::closedir(directory);
    return entries == 0 ? "empty" : "not empty";
}

// What the stream is, and whether a write to it waits.
std::string kind(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return kindOfStream(fd) + (flags >= 0 && (flags & O_NONBLOCK) != 0 ? ", non-blocking" : "") +
           (flags >= 0 && (flags & O_APPEND) != 0 ? ", append" : "");
}

bool readable(const std::string& kind)
{
    return kind == "pipe" || kind == "named pipe" || kind == "file" || kind == "file, append" ||
           kind == "terminal" || kind == "seqpacket" || kind == "socket";
}

// The numbers of the signals that are ignored, or that are blocked, blank-separated.
std::string signalsThat(bool blocked)
{
    sigset_t mask;
    if (sigprocmask(SIG_SETMASK, nullptr, &mask) != 0) {
        return "unknown";
    }
    std::string numbers;
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        // The C library refuses the few real-time signals it keeps for itself.
        const bool is = blocked ? sigismember(&mask, signal) == 1
                                : sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
        if (is) {
            numbers += " " + std::to_string(signal);
        }
    }
    return numbers;
}

std::string limitText(rlim_t value)
{
    return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
}

// Whether 3 and 4 are the caller's files as a script's 3>>log 4<>data leaves them, their names
// gone: 3 a file opened to append, 4 one opened to read and write.
bool callersFiles()
{
    const auto file = [](int fd, int access, bool append) {
        struct stat status {};
        const int flags = ::fcntl(fd, F_GETFL);
        return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 0 && flags >= 0 &&
               (flags & O_ACCMODE) == access && ((flags & O_APPEND) != 0) == append;
    };
    return file(3, O_WRONLY, true) && file(4, O_RDWR, false);
}

int describeSelf(const std::string& name, const std::vector<std::string>& arguments)
{
    std::string text = probe_report::nameLine(name);
    for (const std::string& argument : arguments) {
        text += probe_report::argumentLine(argument);
    }
    for (const std::string& entry : probe_report::environment()) {
        text += probe_report::environmentLine(entry);
    }
    struct stat out {};
    struct stat err {};
    const bool errToOut = ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
                          out.st_dev == err.st_dev && out.st_ino == err.st_ino;
    for (int fd = 0; fd < 3; ++fd) {
        text += "fd" + std::to_string(fd) + " " +
                (fd == STDERR_FILENO && errToOut ? "same as fd1" : kind(fd)) + "\n";
    }
    int others = 0;
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < most; ++fd) {
        others += ::fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
    }
    text += "other-fds " + std::to_string(others) + "\n";
    text += std::string("callers-files ") + (callersFiles() ? "3>>log 4<>data" : "none") + "\n";
    text += "ignored" + signalsThat(false) + "\n";
    text += "blocked" + signalsThat(true) + "\n";
    for (const auto& [limitName, resource] :
         {std::pair{"fsize", RLIMIT_FSIZE}, std::pair{"as", RLIMIT_AS}, std::pair{"core", RLIMIT_CORE},
          std::pair{"nofile", RLIMIT_NOFILE}, std::pair{"cpu", RLIMIT_CPU},
          std::pair{"stack", RLIMIT_STACK}}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) != 0) {
            return 70;
        }
        text +=
            std::string(limitName) + " " + limitText(limit.rlim_cur) + " " + limitText(limit.rlim_max) + "\n";
    }
    text += std::string("working-directory ") + workingDirectoryState() + "\n";
    // Only a process with a controlling terminal can open /dev/tty.
    const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    text += std::string("controlling-terminal ") + (tty >= 0 ? "yes" : "no") + "\n";
    text += "seccomp-filters " + std::to_string(probe_report::seccompFilters()) + "\n";
    text += probe_report::userLine();
    if (tty >= 0) {
        ::close(tty);
    }
    const std::string stdoutKind = kind(STDOUT_FILENO);
    // A stream socket whose reader has gone, or has shut its end, takes nothing, and no poll
    // tells the second; nor does anything tell a file on a full file system: the first byte
    // shows either, and the view goes to stderr then, as it does for a pipe without a reader.
    if (stdoutKind == "socket" || stdoutKind == "file") {
        if (::write(STDOUT_FILENO, text.data(), 1) == 1) {
            writeAll(STDOUT_FILENO, std::string_view(text).substr(1));
            return 0;
        }
        if (errno != (stdoutKind == "socket" ? EPIPE : ENOSPC)) {
            return 70;
        }
        writeAll(STDERR_FILENO, text);
        return 0;
    }
    writeAll(readable(stdoutKind) ? STDOUT_FILENO : STDERR_FILENO, text);
    return 0;
}

// A write that <signal>, caught without SA_RESTART, interrupts: status 3 where it did.
int interruptedWrite(int signal)
{
    struct sigaction caught {};
    caught.sa_handler = [](int) {};
    if (::sigaction(signal, &caught, nullptr) != 0) {
        return 70;
    }
    if (::write(STDOUT_FILENO, "a", 1) < 0 && errno == EINTR) {
        writeAll(STDERR_FILENO, "interrupted\n");
        return 3;
    }
    return 0;
}

// The locale the environment gives, by its name, or "none" where it does not load.
int writeLocale(int /*unused*/)
{
    const char* name = std::setlocale(LC_ALL, "");
    writeAll(STDOUT_FILENO, std::string(name != nullptr ? name : "none") + "\n");
    return 0;
}

int writeTo(int fd)
{
    return ::write(fd, "x", 1) == 1 ? 0 : 70;
}

// Reads where a link of its own points: 0 its program's, 1 its working directory's.
int readOwnLink(int which)
{
    std::array<char, 4096> target{};
    const char* const link = which == 0 ? "/proc/self/exe" : "/proc/self/cwd";
    return ::readlink(link, target.data(), target.size()) > 0 ? 0 : 70;
}

// What a special first argument makes the probe do: a mode ending in '=' takes a number.
struct Mode {
    const char* name;
    int (*run)(int number);
};

const std::vector<Mode>& modes()
{
    static const std::vector<Mode> all{
        {"--probe-exit=", [](int status) { return status; }},
        {"--probe-signal=",
         [](int signal) {
             writeAll(STDOUT_FILENO, "about to die\n");
             return std::signal(signal, SIG_DFL) == SIG_ERR || std::raise(signal) != 0 ? 70 : 0;
         }},
        {"--probe-close",
         [](int) {
             const int error = ::close(STDOUT_FILENO) == 0 ? 0 : errno;
             writeAll(STDERR_FILENO, "close " + std::to_string(error) + "\n");
             return 0;
         }},
        {"--probe-writes",
         [](int) {
             writeAll(STDOUT_FILENO, "a");
             if (::write(STDOUT_FILENO, "", 0) != 0) {
                 return 70;
             }
             writeAll(STDOUT_FILENO, "b");
             return 0;
         }},
        {"--probe-locale", writeLocale},
        {"--probe-strerror",
         [](int) {
             if (std::setlocale(LC_ALL, "") == nullptr) {
                 return 70;
             }
             writeAll(STDOUT_FILENO, std::string(std::strerror(ENOSPC)) + "\n");
             return 0;
         }},
        {"--probe-leak",
         [](int) {
             lostBlock = new int[16];  // NOLINT(cppcoreguidelines-owning-memory): nobody frees it
             lostBlock = nullptr;
             return 0;
         }},
        {"--probe-fclose-then-write",
         [](int) {
             if (std::fclose(stdout) != 0) {
                 return 70;
             }
             // A use after fclose, on purpose.
             static_cast<void>(std::fputs("after fclose\n", stdout));  // NOLINT(clang-analyzer-unix.Stream)
             return 0;
         }},
        {"--probe-errno-after-success",
         [](int) {
             errno = 0;
             if (::write(STDOUT_FILENO, "a\n", 2) != 2) {
                 return 70;
             }
             const int afterWrite = errno;
             const int copy = ::dup(STDOUT_FILENO);
             errno = 0;
             if (copy < 0 || ::close(copy) != 0) {
                 return 70;
             }
             const int afterClose = errno;
             writeAll(STDERR_FILENO, "write errno " + std::to_string(afterWrite) + "\nclose errno " +
                                         std::to_string(afterClose) + "\n");
             return 0;
         }},
        {"--probe-leave-child",
         [](int) {
             const pid_t child = ::fork();
             if (child == 0) {
                 ::sleep(1);
                 std::_Exit(0);
             }
             return child > 0 ? 0 : 70;
         }},
        {"--probe-sleep", [](int) { return ::usleep(1000) == 0 ? 0 : 70; }},
        {"--probe-clock",
         [](int) {
             timespec now{};
             return ::clock_gettime(CLOCK_MONOTONIC, &now) == 0 ? 0 : 70;
         }},
        {"--probe-interrupted-write=", interruptedWrite},
        {"--probe-readlink=", readOwnLink},
        {"--probe-write-to=", writeTo},
        {"--probe-ioctl=",
         [](int request) {
             std::array<char, 256> answer{};
             static_cast<void>(::ioctl(STDOUT_FILENO, static_cast<unsigned long>(request), answer.data()));
             return 0;
         }},
    };
    return all;
}

}  // namespace

int main(int argc, char** argv)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): main gets argv as a bare pointer
    const std::vector<std::string> all(argv, argv + argc);
    // Started with no argv at all, a program has no argv[0] either.
    const std::string name = all.empty() ? "" : all.front();
    const std::vector<std::string> arguments(all.begin() + std::min<std::ptrdiff_t>(argc, 1), all.end());
    const std::string first = arguments.empty() ? "" : arguments.front();
    for (const Mode& mode : modes()) {
        const std::string_view modeName(mode.name);
        if (modeName.back() == '=' && first.rfind(modeName, 0) == 0) {
            return mode.run(std::stoi(first.substr(modeName.size())));
        }
        if (first == modeName) {
            return mode.run(0);
        }
    }
    return describeSelf(name, arguments);
}
