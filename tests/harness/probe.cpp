// The harness's own test program: it tells what it was started with, so that the harness
// can be shown to start a program exactly as asked. With no special first argument it
// writes, one line each, argv[0], every other argument and every environment entry in hex,
// what each standard stream is, how many other descriptors are open, the dispositions of
// SIGPIPE and SIGXFSZ and the file size limit; to standard output where a reader can take
// it, else to standard error. A first argument of
//   --probe-exit=N      exits with status N, saying nothing
//   --probe-signal=N    writes a line, then dies by signal N
//   --probe-close       closes standard output and writes "close <errno>" to standard error
//   --probe-strerror    takes the locale from the environment and writes strerror(ENOSPC)
//   --probe-writes      writes "a", nothing, then "b" to standard output, three writes
//   --probe-leak        loses a block of memory and exits with status 0
//   --probe-fclose-then-write  closes stdout with fclose, then writes to it through stdio
//   --probe-errno-after-write  writes a line that succeeds, then writes "errno <errno>" to
//                      standard error
#include "probe_report.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
        if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
            return "pipe";
        }
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, 0);
        if ((ready.revents & POLLERR) != 0) {
            return "pipe without reader";
        }
        if ((ready.revents & POLLOUT) == 0) {
            return "full pipe";
        }
        return "pipe";
    }
    return "other";
}

// What the stream is, and whether a write to it waits.
std::string kind(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return kindOfStream(fd) + (flags >= 0 && (flags & O_NONBLOCK) != 0 ? ", non-blocking" : "");
}

bool readable(const std::string& kind)
{
    return kind == "pipe" || kind == "file" || kind == "terminal" || kind == "seqpacket";
}

std::string disposition(int signal)
{
    sigset_t blocked;
    struct sigaction action {};
    if (sigprocmask(SIG_SETMASK, nullptr, &blocked) != 0 || sigaction(signal, nullptr, &action) != 0) {
        return "unknown";
    }
    if (sigismember(&blocked, signal) == 1) {
        return "blocked";
    }
    return action.sa_handler == SIG_IGN ? "ignored" : "default";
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
    for (int fd = 0; fd < 3; ++fd) {
        text += "fd" + std::to_string(fd) + " " + kind(fd) + "\n";
    }
    int others = 0;
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < most; ++fd) {
        others += ::fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
    }
    text += "other-fds " + std::to_string(others) + "\n";
    text += "sigpipe " + disposition(SIGPIPE) + "\n";
    text += "sigxfsz " + disposition(SIGXFSZ) + "\n";
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return 70;
    }
    text += "fsize " +
            (limit.rlim_cur == RLIM_INFINITY ? std::string("unlimited") : std::to_string(limit.rlim_cur)) +
            "\n";
    writeAll(readable(kind(STDOUT_FILENO)) ? STDOUT_FILENO : STDERR_FILENO, text);
    return 0;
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
    const auto number = [&first](const std::string& prefix) {
        return std::stoi(first.substr(prefix.size()));
    };
    if (first.rfind("--probe-exit=", 0) == 0) {
        return number("--probe-exit=");
    }
    if (first.rfind("--probe-signal=", 0) == 0) {
        writeAll(STDOUT_FILENO, "about to die\n");
        const int signal = number("--probe-signal=");
        if (std::signal(signal, SIG_DFL) == SIG_ERR || std::raise(signal) != 0) {
            return 70;
        }
        return 0;
    }
    if (first == "--probe-close") {
        const int error = ::close(STDOUT_FILENO) == 0 ? 0 : errno;
        writeAll(STDERR_FILENO, "close " + std::to_string(error) + "\n");
        return 0;
    }
    if (first == "--probe-writes") {
        writeAll(STDOUT_FILENO, "a");
        if (::write(STDOUT_FILENO, "", 0) != 0) {
            return 70;
        }
        writeAll(STDOUT_FILENO, "b");
        return 0;
    }
    if (first == "--probe-strerror") {
        if (std::setlocale(LC_ALL, "") == nullptr) {
            return 70;
        }
        writeAll(STDOUT_FILENO, std::string(std::strerror(ENOSPC)) + "\n");
        return 0;
    }
    if (first == "--probe-leak") {
        lostBlock = new int[16];  // NOLINT(cppcoreguidelines-owning-memory): nobody frees it
        lostBlock = nullptr;
        return 0;
    }
    if (first == "--probe-fclose-then-write") {
        if (std::fclose(stdout) != 0) {
            return 70;
        }
        // A use after fclose, on purpose.
        static_cast<void>(std::fputs("after fclose\n", stdout));  // NOLINT(clang-analyzer-unix.Stream)
        return 0;
    }
    if (first == "--probe-errno-after-write") {
        errno = 0;
        if (::write(STDOUT_FILENO, "a\n", 2) != 2) {
            return 70;
        }
        const int error = errno;
        writeAll(STDERR_FILENO, "errno " + std::to_string(error) + "\n");
        return 0;
    }
    return describeSelf(name, arguments);
}
