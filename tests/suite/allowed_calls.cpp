#include "allowed_calls.hpp"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

// x86-64's, which an i386 suite on a 64-bit kernel holds an x86-64 build to as well.
#if defined(__x86_64__) || defined(__i386__)
#include <asm/prctl.h>
#endif

namespace allowed_calls {
namespace {

// The values a native list may write by name, as the host's headers give them.
const std::map<std::string, std::uint64_t>& nativeNames()
{
    static const std::map<std::string, std::uint64_t> names
    {
        {"TCGETS", TCGETS}, {"PROT_READ", PROT_READ}, {"FUTEX_WAKE_PRIVATE", FUTEX_WAKE_PRIVATE},
            {"GRND_NONBLOCK", GRND_NONBLOCK}, {"AT_EMPTY_PATH", AT_EMPTY_PATH},
            {"RLIMIT_STACK", RLIMIT_STACK}, {"F_GETFL", F_GETFL}, {"F_GETFD", F_GETFD},
#if defined(__x86_64__) || defined(__i386__)
            {"ARCH_SET_FS", ARCH_SET_FS},
#endif
    };
    return names;
}

// The arguments whose values say what a call does, where they do: which descriptor is
// written, which request is made, which path is read, whether memory turns executable, which
// limit is read or set, a futex waits, how much randomness is drawn. The rest are addresses
// and lengths.
const std::map<std::string, std::vector<unsigned>>& argumentsThatMatter()
{
    static const std::map<std::string, std::vector<unsigned>> matter{
        {"write", {0}},
        {"writev", {0}},
        {"close", {0}},
        {"ioctl", {0, 1}},
        {"fcntl", {0, 1}},
        {"fcntl64", {0, 1}},
        {"mprotect", {2}},
        {"mmap", {2}},
        {"mmap2", {2}},
        {"futex", {1}},
        {"prlimit64", {0, 1, 2}},
        {"getrlimit", {0}},
        {"ugetrlimit", {0}},
        {"getrandom", {1, 2}},
        {"readlink", {0}},
        {"readlinkat", {0, 1}},
        {"newfstatat", {0, 1}},
        {"fstatat64", {0, 1}},
        {"fstat", {0}},
        {"fstat64", {0}},
        {"statx", {0, 1}},
        {"arch_prctl", {0}},
        {"dup", {0}},
        // WASI's: which descriptor each is for
        {"fd_write", {0}},
        {"fd_close", {0}},
        {"fd_fdstat_get", {0}},
        {"fd_seek", {0}},
        {"fd_read", {0}},
        // The C runtime's under wine: which descriptor is closed
        {"msvcrt._close", {0}},
    };
    return matter;
}

std::optional<std::uint64_t> number(const std::string& token)
{
    if (token.empty() || token.find_first_not_of("0123456789abcdefxABCDEFX") != std::string::npos) {
        return std::nullopt;
    }
    std::size_t used = 0;
    try {
        const std::uint64_t value = std::stoull(token, &used, 0);
        return used == token.size() ? std::optional(value) : std::nullopt;
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a token, and the view whose names it may use
std::optional<std::uint64_t> valueOf(const std::string& token, const std::string& view)
{
    if (const auto given = number(token)) {
        return given;
    }
    const auto named = nativeNames().find(token);
    if (view == "native" && named != nativeNames().end()) {
        return named->second;
    }
    return std::nullopt;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the list's value, the run's, and the list's view
bool sameValue(const std::string& listed, const std::string& seen, const std::string& view)
{
    const auto listedValue = valueOf(listed, view);
    const auto seenValue = number(seen);
    return listedValue && seenValue ? *listedValue == *seenValue : listed == seen;
}

// qemu's arguments, split at the commas between them (not those inside a string or braces).
std::vector<std::string> splitArguments(const std::string& all)
{
    std::vector<std::string> arguments;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const char c = all[i];
        if (quoted) {
            quoted = !(c == '"' && all[i - 1] != '\\');
        } else if (c == '"') {
            quoted = true;
        } else if (c == '{' || c == '[' || c == '(') {
            ++depth;
        } else if (c == '}' || c == ']' || c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            arguments.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty() || !arguments.empty()) {
        arguments.push_back(current);
    }
    return arguments;
}

}  // namespace

List read(const std::string& path, const std::string& view)
{
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("there is no list of calls " + path);
    }
    List list{path, view, {}};
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        ++number;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::istringstream words(line);
        List::Line entry;
        words >> entry.call;
        for (std::string word; words >> word;) {
            const std::size_t equals = word.find('=');
            const auto index =
                equals == std::string::npos ? std::nullopt : allowed_calls::number(word.substr(0, equals));
            if (!index || *index > 5) {
                std::string where = path;
                where.append(":").append(std::to_string(number)).append(": \"").append(word);
                throw std::runtime_error(where + "\" is not INDEX=VALUE, with an index from 0 to 5");
            }
            entry.arguments.emplace_back(static_cast<unsigned>(*index), word.substr(equals + 1));
        }
        list.lines.push_back(entry);
    }
    return list;
}

std::vector<child::Allowed> forFilter(const List& list)
{
    std::vector<child::Allowed> allowed;
    for (const List::Line& line : list.lines) {
        child::Allowed call{line.call, {}, {}};
        for (const auto& [index, token] : line.arguments) {
            // "TEXT": the argument points at that text
            if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
                call.texts.emplace_back(index, token.substr(1, token.size() - 2));
                continue;
            }
            const auto value = valueOf(token, list.view);
            if (!value) {
                throw std::runtime_error(list.path + ": " + line.call + " " + std::to_string(index) + "=" +
                                         token +
                                         ": the value is neither a number nor a name the suite knows");
            }
            call.arguments.push_back({index, *value});
        }
        allowed.push_back(call);
    }
    return allowed;
}

Seen seen(const child::Refused& call)
{
    Seen result{call.call, {}, ""};
    std::transform(call.arguments.begin(), call.arguments.end(), std::back_inserter(result.arguments),
                   [](std::uint64_t value) { return std::to_string(value); });
    return result;
}

std::vector<Seen> fromCallLog(const std::string& log)
{
    std::vector<Seen> calls;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // "PID name(arguments) = result", or "PID Unknown syscall N"
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || line.find_first_not_of("0123456789") != space || space == 0) {
            continue;
        }
        const std::string call = line.substr(space + 1);
        const std::string unknown = "Unknown syscall ";
        if (call.rfind(unknown, 0) == 0) {
            calls.push_back({"syscall-" + call.substr(unknown.size()), {}, ""});
            continue;
        }
        const std::size_t open = call.find('(');
        const std::size_t close = call.rfind(')', call.rfind(" = "));
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        const std::size_t equals = call.find(" = ", close);
        calls.push_back({call.substr(0, open), splitArguments(call.substr(open + 1, close - open - 1)),
                         equals == std::string::npos ? "" : call.substr(equals + 3)});
    }
    return calls;
}

namespace {

// The size of the image a PE file asks to be loaded as (SizeOfImage), or 0 where it is no
// PE file: it follows "PE\0\0", the file header and 56 bytes of the optional one.
std::uint64_t imageSizeOf(const std::string& program)
{
    std::ifstream file(program, std::ios::binary);
    // A little-endian word of the file, at <at>; 0 past its end.
    const auto word = [&file](std::streamoff at) {
        std::array<char, 4> bytes{};
        file.seekg(at);
        file.read(bytes.data(), bytes.size());
        std::uint32_t value = 0;
        for (auto byte = bytes.rbegin(); file && byte != bytes.rend(); ++byte) {
            value = value << 8U | static_cast<unsigned char>(*byte);
        }
        return value;
    };
    const std::uint32_t header = word(0x3c);
    constexpr std::uint32_t signature = 0x00004550;  // "PE\0\0"
    if (header == 0 || word(header) != signature) {
        return 0;
    }
    constexpr std::streamoff fileHeader = 20;
    constexpr std::streamoff sizeOfImage = 56;
    return word(static_cast<std::streamoff>(header) + 4 + fileHeader + sizeOfImage);
}

std::string fileNameOf(const std::string& path, char separator)
{
    const std::size_t last = path.rfind(separator);
    return last == std::string::npos ? path : path.substr(last + 1);
}

}  // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the trace, then the program it traced
std::vector<Seen> fromRelayLog(const std::string& log, const std::string& program)
{
    const std::uint64_t size = imageSizeOf(program);
    if (size == 0) {
        throw std::runtime_error(program + " is no Windows program: its header gives no image size");
    }
    const std::string name = fileNameOf(program, '/');
    std::optional<std::uint64_t> base;
    std::string process;  // each line's first word: the process that wrote it
    std::vector<Seen> calls;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // "0174:0178:trace:loaddll:build_module Loaded L"Z:\\...\\pointer-sizes.exe" at 0000000140000000:
        // native"
        const std::string loaded = ":trace:loaddll:build_module Loaded L\"";
        const std::size_t at = line.find(" at ");
        if (line.find(loaded) != std::string::npos && at != std::string::npos && !base) {
            const std::size_t start = line.find(loaded) + loaded.size();
            const std::string path = line.substr(start, line.rfind('"', at) - start);
            if (fileNameOf(path, '\\') == name) {
                base = std::stoull(line.substr(at + 4, line.find(':', at) - at - 4), nullptr, 16);
                process = line.substr(0, line.find(':') + 1);
            }
            continue;
        }
        // "0174:0178:Call msvcrt.fwrite(0000000140009000,00000001,00000025,...) ret=140001234", and
        // the same of other processes (a console's), whose images may lie where the program's does
        const std::size_t call = line.find(":Call ");
        const std::size_t open = line.find('(', call);
        const std::size_t ret = line.rfind(") ret=");
        if (call == std::string::npos || open == std::string::npos || ret == std::string::npos ||
            ret < open || !base || line.rfind(process, 0) != 0) {
            continue;
        }
        const std::uint64_t returnsTo = std::stoull(line.substr(ret + 6), nullptr, 16);
        if (returnsTo < *base || returnsTo >= *base + size) {
            continue;
        }
        Seen made{line.substr(call + 6, open - call - 6), {}, ""};
        for (const std::string& argument : splitArguments(line.substr(open + 1, ret - open - 1))) {
            // Wine writes each in hexadecimal, a string's after its address.
            const std::string digits =
                argument.substr(0, argument.find_first_not_of("0123456789abcdefABCDEF"));
            made.arguments.push_back(digits.empty() ? argument
                                                    : std::to_string(std::stoull(digits, nullptr, 16)));
        }
        calls.push_back(made);
    }
    // A trace that never shows the program loaded would show none of its calls, and pass.
    if (!base && !log.empty()) {
        throw std::runtime_error("wine's trace never shows " + name + " loaded, so none of its calls");
    }
    return calls;
}

bool holds(const List& list, const Seen& call)
{
    return std::any_of(list.lines.begin(), list.lines.end(), [&](const List::Line& line) {
        return line.call == call.call &&
               std::all_of(line.arguments.begin(), line.arguments.end(), [&](const auto& argument) {
                   return argument.first < call.arguments.size() &&
                          sameValue(argument.second, call.arguments[argument.first], list.view);
               });
    });
}

std::string lineFor(const Seen& call)
{
    std::string line = call.call;
    const auto matter = argumentsThatMatter().find(call.call);
    if (matter != argumentsThatMatter().end()) {
        for (const unsigned index : matter->second) {
            if (index < call.arguments.size()) {
                line += " " + std::to_string(index) + "=" + call.arguments[index];
            }
        }
    }
    return line;
}

std::string text(const List& list)
{
    std::string all;
    for (const List::Line& line : list.lines) {
        all += line.call;
        for (const auto& [index, token] : line.arguments) {
            all += " " + std::to_string(index) + "=" + token;
        }
        all += "\n";
    }
    return all;
}

}  // namespace allowed_calls
