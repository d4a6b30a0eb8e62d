#include "conditions.hpp"

#include "options.hpp"
#include "probe_report.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {
namespace {

// <text> in lower case, as the rows' names are.
std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Adds behind what the command already holds, so its front stays the program to start. A row's
// argument is the program's first only when the base launch has none of its own.
void addArguments(child::Launch& run, const std::vector<std::string>& arguments)
{
    run.command.insert(run.command.end(), arguments.begin(), arguments.end());
}

// A program looks at its first argument first: every one-letter option, in either case, with
// one dash and with two, and the words a program's options are usually made of, each alone.
std::vector<Condition> optionConditions()
{
    // Ends up with 156 entries: 52 letters in two forms, 17 words in three, and the question mark.
    std::vector<std::pair<std::string, std::string>> arguments;  // row name, argument
    for (const std::string_view letters : {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}) {
        for (const char letter : letters) {
            // The letter h gives args_dash_h and H gives args_dash_upper_H, so the names differ in
            // more than case. The cast is needed because std::isupper is undefined for a negative
            // char.
            const std::string name = std::isupper(static_cast<unsigned char>(letter)) != 0
                                         ? std::string("upper_") + letter
                                         : std::string(1, letter);
            arguments.emplace_back("args_dash_" + name, std::string("-") + letter);
            arguments.emplace_back("args_dashes_" + name, std::string("--") + letter);
        }
    }
    for (const char* word : {"version", "help", "usage", "verbose", "quiet", "debug", "list", "all", "long",
                             "json", "color", "bytes", "bits", "size", "sizes", "type", "types"}) {
        arguments.emplace_back(std::string("args_word_") + word, std::string("--") + word);
        // A getopt-style parser reads this form as a cluster of letters: -help is then -h, -e, -l
        // and -p.
        arguments.emplace_back(std::string("args_word_dash_") + word, std::string("-") + word);
        arguments.emplace_back(std::string("args_word_bare_") + word, word);
    }
    arguments.emplace_back("args_question_mark", "-?");
    std::vector<Condition> rows;
    rows.reserve(arguments.size());
    for (const auto& [name, argument] : arguments) {
        // The function outlives the local list, so it must own its argument; the init capture
        // copies the string into it.
        rows.push_back({name, [argument = argument](child::Launch& run) { addArguments(run, {argument}); }});
    }
    return rows;
}

// Each variable a program might read, set as a user would have it, set oddly (empty, or
// bytes that are no text), and unset from an environment that has all the others set. PATH
// is left as it is: the runners find their tools by it.
std::vector<Condition> environmentConditions()
{
    static const std::vector<std::pair<std::string, std::string>> usual{
        {"HOME", "/nonexistent"},       {"TZ", "Pacific/Chatham"}, {"LANG", "de_DE.UTF-8"}, {"LC_ALL", "C"},
        {"LC_MESSAGES", "de_DE.UTF-8"}, {"LC_CTYPE", "C.UTF-8"},   {"LANGUAGE", "de:fr"},   {"TERM", "dumb"},
        {"POSIXLY_CORRECT", "1"},
    };
    // The inherited environment without <variable>, with <others> set as a user would.
    const auto without = [](const std::string& variable, bool others) {
        std::vector<std::string> entries;
        for (const std::string& entry : probe_report::environment()) {
            const bool named = std::any_of(usual.begin(), usual.end(), [&entry](const auto& setting) {
                return entry.rfind(setting.first + "=", 0) == 0;
            });
            if (!named || (!others && entry.rfind(variable + "=", 0) != 0)) {
                entries.push_back(entry);
            }
        }
        for (const auto& [name, value] : usual) {
            if (others && name != variable) {
                entries.push_back(std::string(name).append("=").append(value));
            }
        }
        return entries;
    };
    std::vector<Condition> rows;
    for (const auto& [variable, value] : usual) {
        const std::string lower = lowerCase(variable);
        const auto setTo = [variable = variable, without](const std::string& given) {
            return [variable, given, without](child::Launch& run) {
                run.environment = without(variable, false);
                run.environment->push_back(std::string(variable).append("=").append(given));
            };
        };
        rows.push_back({"env_" + lower + "_set", setTo(value)});
        rows.push_back({"env_" + lower + "_empty", setTo("")});
        rows.push_back({"env_" + lower + "_not_text", setTo("\xff\xfe%s%n\x1b[2J")});
        rows.push_back({"env_" + lower + "_unset", [variable = variable, without](child::Launch& run) {
                            run.environment = without(variable, true);
                        }});
    }
    return rows;
}

// The words of a drawn world, as text a reader of the case's output can copy: C escapes.
std::string shown(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words) {
        text += text.empty() ? "\"" : " \"";
        for (const char c : word) {
            const auto byte = static_cast<unsigned char>(c);
            constexpr std::string_view hex = "0123456789abcdef";
            if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
                text += static_cast<char>(byte);
            } else {
                text.append("\\x").append(1, hex[byte >> 4U]).append(1, hex[byte & 15U]);
            }
        }
        text += '"';
    }
    return text;
}

// World <world> of those <seed> draws: a few arguments, common option spellings or words of
// any bytes, and a few variables of those environ(7), ld.so(8), locale(7) and terminfo(5)
// name, or a locale this tree builds, added to the inherited environment. Those that would
// change a runner in front of the program (PATH, TMPDIR, what loads or traces a library) are
// left out. It says what it drew on standard output, with the seed that draws it again.
void drawWorld(unsigned long seed, unsigned world, child::Launch& run)
{
    std::seed_seq seeds{static_cast<unsigned>(seed), static_cast<unsigned>(seed >> 32U), world};
    std::mt19937 draw(seeds);
    const auto below = [&draw](unsigned long bound) { return static_cast<unsigned>(draw() % bound); };
    const auto pick = [&below](const auto& pool) { return pool.at(below(pool.size())); };
    const auto word = [&below, &pick] {
        static const std::vector<std::string> pieces{
            "a",    "Z",       "7",    "-",   "=", ",", " ", ".", "/", "%s", "\xc3\xa9", "\xe4\xb8\xad",
            "\xff", "\x1b[1m", "json", "csv", "\t"};
        std::string text;
        for (unsigned piece = 0, pieces_ = 1 + below(6); piece < pieces_; ++piece) {
            text += pick(pieces);
        }
        return text;
    };
    static const std::vector<std::string> spellings{"-v",
                                                    "-vv",
                                                    "-vvv",
                                                    "-q",
                                                    "-h",
                                                    "--help",
                                                    "--version",
                                                    "--csv",
                                                    "--json",
                                                    "--format=json",
                                                    "--format",
                                                    "json",
                                                    "-n",
                                                    "32",
                                                    "-t",
                                                    "1",
                                                    "-s",
                                                    "2048",
                                                    "--color=always",
                                                    "--no-color",
                                                    "-0",
                                                    "--bytes",
                                                    "--all",
                                                    "--width=4",
                                                    "-x",
                                                    "--verbose",
                                                    "--",
                                                    "-"};
    std::vector<std::string> arguments;
    for (unsigned count = below(5); count != 0; --count) {
        arguments.push_back(below(3) == 0 ? word() : pick(spellings));
    }
    static const std::vector<std::pair<std::string, std::vector<std::string>>> variables{
        {"HOME", {"/nonexistent", "/root", ""}},
        {"USER", {"nobody", "root"}},
        {"LOGNAME", {"nobody"}},
        {"SHELL", {"/bin/sh", "/bin/false"}},
        {"PWD", {"/", "/nonexistent"}},
        {"PAGER", {"less", "cat"}},
        {"EDITOR", {"vi"}},
        {"TZ", {"UTC", "Asia/Kolkata", ":/etc/localtime", "EST5EDT"}},
        {"POSIXLY_CORRECT", {"1", ""}},
        {"COLUMNS", {"20", "0", "300"}},
        {"LINES", {"1", "24"}},
        {"LANGUAGE", {"fa:ar", "zh_CN", "tr"}},
        {"LC_NUMERIC", {"fa_IR.UTF-8", "de_DE.UTF-8"}},
        {"LC_MESSAGES", {"ar_EG.UTF-8"}},
        {"LC_CTYPE", {"tr_TR.UTF-8", "C.UTF-8"}},
        {"NLSPATH", {"/nonexistent/%N"}},
        {"LD_LIBRARY_PATH", {"/nonexistent", ""}},
        {"LD_BIND_NOW", {"1"}},
        {"LD_BIND_NOT", {"1"}},
        {"LD_WARN", {"1"}},
        {"LD_DYNAMIC_WEAK", {"1"}},
        {"TERM", {"xterm-256color", "dumb", "vt100", "linux", "", "screen"}},
        {"TERMINFO", {"/nonexistent"}},
        {"TERMINFO_DIRS", {"/nonexistent:"}},
        {"TERMCAP", {"xx|dumb:co#80:"}},
        {"NO_COLOR", {"1"}},
        {"CLICOLOR_FORCE", {"1"}},
        {"FORCE_COLOR", {"3"}},
        {"COLORTERM", {"truecolor"}},
        {"PS_FORMAT", {"json"}},
        {"POINTER_SIZES", {"--csv"}},
        {"POINTER_SIZES_FORMAT", {"json"}},
    };
    std::vector<std::string> added;
    if (below(2) == 0) {
        added = localeEnvironment(pick(builtLocales()));
    }
    for (unsigned count = 1 + below(4); count != 0; --count) {
        const auto& [name, values] = pick(variables);
        added.push_back(name + "=" + (below(4) == 0 ? word() : pick(values)));
    }
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    const auto named = [&nameOf](const std::vector<std::string>& entries, const std::string& entry) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const std::string& other) { return nameOf(other) == nameOf(entry); });
    };
    std::vector<std::string> environment;
    for (const std::string& entry : run.environment.value_or(probe_report::environment())) {
        if (!named(added, entry)) {
            environment.push_back(entry);
        }
    }
    // A name drawn twice keeps its last value.
    for (auto entry = added.rbegin(); entry != added.rend(); ++entry) {
        if (!named(environment, *entry)) {
            environment.push_back(*entry);
        }
    }
    addArguments(run, arguments);
    run.environment = environment;
    std::cout << "world_" << world << " (--seed=" << seed << "): arguments " << shown(arguments)
              << "; environment adds " << shown(added) << "\n";
}

}  // namespace

std::vector<std::string> germanLocale()
{
    std::vector<std::string> environment = localeEnvironment("de_DE");
    environment.emplace_back("LANGUAGE=de");
    return environment;
}

std::vector<std::string> builtLocales()
{
    std::istringstream words(POINTER_SIZES_SUITE_LOCALES);
    std::vector<std::string> names;
    for (std::string name; words >> name;) {
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> localeEnvironment(const std::string& locale)
{
    const std::string name = locale + ".UTF-8";
    return {"LOCPATH=" + options().locales, "LANG=" + name, "LC_ALL=" + name};
}

std::vector<std::string> missingLocale()
{
    // With no such locale, setlocale fails and the program stays in the C locale.
    return {"LANG=xx_YY.UTF-8", "LC_ALL=xx_YY.UTF-8"};
}

namespace {

const std::string windowsConsole =
    "wine drives a terminal as a Windows console, with escape sequences of its own";
const std::string runnerIsAShell =
    "its runner is a shell script, and the shell says on stderr, before the script runs, that its "
    "working directory is gone";
const std::string closesThroughServer =
    "a Windows program closes stdout through the wine server, not by close(2)";

}  // namespace

const std::vector<Condition>& startConditions()
{
    using child::ErrorOutput;
    using child::Input;
    using child::Launch;
    using child::Output;
    static const std::vector<Condition> rows = [] {
        std::vector<Condition> all = optionConditions();
        const std::vector<Condition> more{
            // Every kind of standard output that can be read back.
            {"stdout_pipe", [](Launch& run) { run.output = Output::Pipe; }},
            {"stdout_file", [](Launch& run) { run.output = Output::File; }},
            {"stdout_terminal",
             [](Launch& run) { run.output = Output::Terminal; },
             "",
             {{"windows", windowsConsole}}},
            {"stdout_seqpacket", [](Launch& run) { run.output = Output::Seqpacket; }},
            {"stdout_cooked_terminal",
             [](Launch& run) { run.output = Output::CookedTerminal; },
             "",
             {{"windows", windowsConsole}}},
            // A log the caller writes to: the program's lines go after the caller's, and the
            // file it shares is left as a writer leaves it.
            {"stdout_file_at_offset", [](Launch& run) { run.output = Output::FileAtOffset; }},
            {"stdout_appended_file", [](Launch& run) { run.output = Output::AppendedFile; }},
            {"stdout_named_pipe", [](Launch& run) { run.output = Output::Fifo; }},
            {"stdout_stream_socket", [](Launch& run) { run.output = Output::StreamSocket; }},
            {"stderr_into_stdout", [](Launch& run) { run.errorOutput = ErrorOutput::SameAsOutput; }},
            {"descriptors_left_open", [](Launch& run) { run.extraDescriptors = 3; }},
            // As a script's 3>>log 4<>data leaves them: each must hold what it held.
            {"descriptors_on_callers_files", [](Launch& run) { run.callersFiles = true; }},
            // Standard input is never read, so nothing there can make the program wait.
            {"stdin_closed", [](Launch& run) { run.input = Input::Closed; }},
            {"stdin_silent_pipe", [](Launch& run) { run.input = Input::SilentPipe; }},
            {"stdin_terminal", [](Launch& run) { run.input = Input::Terminal; }},
            {"stdin_cooked_terminal", [](Launch& run) { run.input = Input::CookedTerminal; }},
            {"stdin_silent_named_pipe", [](Launch& run) { run.input = Input::SilentFifo; }},
            {"stdin_silent_socket", [](Launch& run) { run.input = Input::SilentSocket; }},
            // As in { pointer-sizes; cat; } < file: what the program leaves of it is the next reader's.
            {"stdin_file", [](Launch& run) { run.input = Input::File; }},
            // Arguments are ignored, whatever they hold.
            {"args_one", [](Launch& run) { addArguments(run, {"x"}); }},
            {"args_empty", [](Launch& run) { addArguments(run, {""}); }},
            {"args_dash", [](Launch& run) { addArguments(run, {"-"}); }},
            {"args_double_dash", [](Launch& run) { addArguments(run, {"--"}); }},
            {"args_options_together",
             [](Launch& run) {
                 addArguments(run, {"--help", "--version", "-h", "-", "--"});
             }},
            {"args_not_utf8",
             [](Launch& run) {
                 addArguments(run, {"\xff\xfe", "\xc3\x28", "caf\xe9"});
             }},
            {"args_shell_characters",
             [](Launch& run) {
                 addArguments(run, {"; echo injected", "$(id)", "*", "> out"});
             }},
            {"args_many", [](Launch& run) { addArguments(run, std::vector<std::string>(2000, "argument")); }},
            {"args_long",
             [](Launch& run) { addArguments(run, {std::string(100000, 'a')}); },
             "",
             {{"windows", "a Windows command line holds at most 32767 characters"}}},
            // Neither the environment nor a locale, installed or not, changes a byte.
            {"env_empty", [](Launch& run) { run.environment.emplace(); }},
            {"env_german_locale", [](Launch& run) { run.environment = germanLocale(); }},
            {"env_missing_locale", [](Launch& run) { run.environment = missingLocale(); }},
            // The switches and variables a program might have for debugging or more output.
            {"switches_in_args_and_env",
             [](Launch& run) {
                 addArguments(run, {"--verbose", "-q", "-?", "--debug"});
                 std::vector<std::string> entries = probe_report::environment();
                 entries.insert(entries.end(), {"DEBUG=1", "VERBOSE=1", "POINTER_SIZES_DEBUG=1",
                                                "POSIXLY_CORRECT=1", "NO_COLOR=1", "COLUMNS=1"});
                 run.environment = std::move(entries);
             }},
            // A closed standard error matters only when there is something to say.
            {"stderr_closed", [](Launch& run) { run.errorOutput = ErrorOutput::Closed; }},
            // The limits a user's ulimit sets: core dumps allowed (where one would land in the
            // working directory, which must stay empty), few descriptors, a second of the
            // processor, a small stack.
            {"limit_core_unlimited", [](Launch& run) { run.softLimits[RLIMIT_CORE] = RLIM_INFINITY; }},
            {"limit_open_files_32", [](Launch& run) { run.softLimits[RLIMIT_NOFILE] = 32; }},
            {"limit_processor_1_s", [](Launch& run) { run.softLimits[RLIMIT_CPU] = 1; }},
            {"limit_stack_2_mib", [](Launch& run) { run.softLimits[RLIMIT_STACK] = rlim_t{2} << 20U; }},
            // Run by a user who is not root, whoever runs the tests. Wine refuses a prefix
            // another user owns, and the prefix is the test's.
            {"user_not_root",
             [](Launch& run) { run.unprivileged = true; },
             "",
             {{"windows", "wine refuses to use a prefix that another user owns"}}},
            // Started from a directory another process has removed.
            {"working_directory_gone",
             [](Launch& run) { run.workingDirectoryGone = true; },
             "",
             {{"windows", runnerIsAShell}, {"wasi", runnerIsAShell}}},
        };
        all.insert(all.end(), more.begin(), more.end());
        const std::vector<Condition> environments = environmentConditions();
        all.insert(all.end(), environments.begin(), environments.end());
        // Worlds drawn afresh at each run's seed.
        for (unsigned world = 1; world <= 16; ++world) {
            all.push_back({"world_" + std::to_string(world),
                           [world](Launch& run) { drawWorld(options().seed, world, run); }});
        }
        // Every other locale this tree builds, each of another script or custom.
        for (const std::string& locale : builtLocales()) {
            if (locale != "de_DE") {
                all.push_back({"env_locale_" + lowerCase(locale),
                               [locale](Launch& run) { run.environment = localeEnvironment(locale); }});
            }
        }
        return all;
    }();
    return rows;
}

const std::vector<Condition>& namingConditions()
{
    using child::Launch;
    static const std::vector<Condition> rows{
        {"argv0_other", [](Launch& run) { run.argv0 = "other-name"; }},
        // As a shell starts it from PATH, by its bare name, and as a careless caller might.
        {"argv0_bare_name", [](Launch& run) { run.argv0 = "pointer-sizes"; }},
        {"argv0_empty_string", [](Launch& run) { run.argv0 = ""; }},
        {"argv_empty", [](Launch& run) { run.emptyArgv = true; }},
    };
    return rows;
}

std::string crLfLines(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return shown;
}

child::Launch startedWith(const Condition& condition, child::Launch base)
{
    // The base came by value, so the caller's launch stays as it was and can serve for the next
    // row. A condition without a function throws std::bad_function_call here.
    condition.apply(base);
    return base;
}

const std::vector<Condition>& failureConditions()
{
    using child::Disposition;
    using child::Launch;
    using child::Output;
    // Stdout <output>, whose reader is gone, with SIGPIPE as the caller left it.
    const auto readerGone = [](Output output, Disposition sigpipe) {
        return [output, sigpipe](Launch& run) {
            run.output = output;
            run.signals[SIGPIPE] = sigpipe;
        };
    };
    static const std::vector<Condition> rows = [readerGone] {
        std::vector<Condition> all{
            {"device_full", [](Launch& run) { run.output = Output::DevFull; }, "No space left on device"},
            // A real file system that is full, rather than a device that always is.
            {"file_system_full", [](Launch& run) { run.output = Output::FullFileSystem; },
             "No space left on device"},
            // The line goes to the user's terminal, raw, or in its first mode, as CR LF.
            {"device_full_stderr_terminal",
             [](Launch& run) {
                 run.output = Output::DevFull;
                 run.errorOutput = child::ErrorOutput::Terminal;
             },
             "No space left on device",
             {{"windows", windowsConsole}}},
            {"device_full_stderr_cooked_terminal",
             [](Launch& run) {
                 run.output = Output::DevFull;
                 run.errorOutput = child::ErrorOutput::CookedTerminal;
             },
             "No space left on device",
             {{"windows", windowsConsole}}},
            {"stdout_closed", [](Launch& run) { run.output = Output::Closed; }, "Bad file descriptor"},
            {"broken_pipe_sigpipe_ignored", readerGone(Output::BrokenPipe, Disposition::Ignored),
             "Broken pipe"},
            {"broken_pipe_sigpipe_blocked", readerGone(Output::BrokenPipe, Disposition::Blocked),
             "Broken pipe"},
            {"fifo_reader_gone_sigpipe_ignored", readerGone(Output::FifoReaderGone, Disposition::Ignored),
             "Broken pipe"},
            {"fifo_reader_gone_sigpipe_blocked", readerGone(Output::FifoReaderGone, Disposition::Blocked),
             "Broken pipe"},
            // A socket's reader that has gone, or has shut its end, as a pipe's that has gone.
            {"socket_peer_gone_sigpipe_ignored", readerGone(Output::SocketPeerGone, Disposition::Ignored),
             "Broken pipe"},
            {"socket_peer_shut_sigpipe_ignored", readerGone(Output::SocketPeerShut, Disposition::Ignored),
             "Broken pipe"},
            {"full_nonblocking_pipe",
             [](Launch& run) { run.output = Output::FullPipe; },
             "Resource temporarily unavailable",
             {{"windows", "wine waits for room in a full pipe: Windows has no pipe that refuses a write"}}},
            // The system reports the loss only at close.
            {"close_fails_io_error",
             [](Launch& run) {
                 run.failStdout = Launch::StdoutError{0, EIO};
             },
             "Input/output error",
             {{"windows", closesThroughServer}}},
            {"close_fails_quota",
             [](Launch& run) {
                 run.failStdout = Launch::StdoutError{0, EDQUOT};
             },
             "Disk quota exceeded",
             {{"windows", closesThroughServer}}},
        };
        const auto unreasoned =
            std::find_if(all.begin(), all.end(), [](const Condition& row) { return row.reason.empty(); });
        if (unreasoned != all.end()) {
            throw std::logic_error("the failure case " + unreasoned->name +
                                   " has no reason: what must the program say?");
        }
        return all;
    }();
    return rows;
}

const std::vector<CatchableSignal>& catchableSignals()
{
    static const std::vector<CatchableSignal> all = [] {
        std::vector<CatchableSignal> found;
        for (int signal = 1; signal < SIGRTMIN; ++signal) {
            const char* abbreviation = ::sigabbrev_np(signal);
            if (signal == SIGKILL || signal == SIGSTOP || abbreviation == nullptr) {
                continue;
            }
            found.push_back({signal, lowerCase(std::string("sig") + abbreviation)});
        }
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
            found.push_back({signal, "sigrtmin_plus_" + std::to_string(signal - SIGRTMIN)});
        }
        return found;
    }();
    return all;
}

const std::vector<Condition>& stdoutErrors()
{
    static const std::vector<Condition> rows = [] {
        // Those of write(2) and close(2) (but EFAULT, the program's own), those a socket, a
        // pipe or a terminal gives, a network file system's stale handle, and a security
        // module's refusal: with no handler and no O_NONBLOCK of its own, each means the
        // report was lost.
        const std::vector<std::pair<int, std::string>> errors{
            {ENOSPC, "enospc"},
            {EDQUOT, "edquot"},
            {EIO, "eio"},
            {EFBIG, "efbig"},
            {EPIPE, "epipe"},
            {EAGAIN, "eagain"},
            {EBADF, "ebadf"},
            {EINVAL, "einval"},
            {ENXIO, "enxio"},
            {EINTR, "eintr"},
            {EPERM, "eperm"},
            {EDESTADDRREQ, "edestaddrreq"},
            {ECONNRESET, "econnreset"},
            {ENOTCONN, "enotconn"},
            {ENOBUFS, "enobufs"},
            {ETIMEDOUT, "etimedout"},
            {ECONNABORTED, "econnaborted"},
            {EMSGSIZE, "emsgsize"},
            {ENETDOWN, "enetdown"},
            {ENETUNREACH, "enetunreach"},
            {EHOSTUNREACH, "ehostunreach"},
            {ENOMEM, "enomem"},
            {ESTALE, "estale"},
            {EACCES, "eacces"},
        };
        std::vector<Condition> all;
        for (const auto& [error, name] : errors) {
            for (unsigned write = 0; write <= 5; ++write) {
                const child::Launch::StdoutError failure{write, error};
                all.push_back({name + (write == 0 ? "_at_close" : "_at_write_" + std::to_string(write)),
                               [failure](child::Launch& run) { run.failStdout = failure; }});
            }
        }
        return all;
    }();
    return rows;
}

}  // namespace harness
