// Behaviour of the built pointer-sizes program, run as a real process.
//
// Settings, after GoogleTest's own options:
//   --program=PATH     the program under test
//   --width=N          the pointer width, in bytes, of the target it was built for
//   --emulator=WORDS   optional words put before the program: an emulator, valgrind
#include "child.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using child::Errors;
using child::Input;
using child::Launch;
using child::Output;
using child::Result;
using child::Sigpipe;

struct Settings {
    std::string program;
    std::string width;
    std::string emulator;
};

Settings settings;  // set once, by main, before any case runs

std::vector<std::string> words(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<std::string> result;
    for (std::string word; stream >> word;) {
        result.push_back(word);
    }
    return result;
}

// Each table row names its case, so that ctest lists the case by what it covers and a
// failure message shows the row by that name rather than as raw bytes.
constexpr auto nameOfRow = [](const auto& row) { return std::string(row.param.name); };

template <class Row, class = decltype(Row::name)>
std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.name;
}

class PointerSizes : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(settings.program.empty()) << "no --program given";
        ASSERT_FALSE(settings.width.empty()) << "no --width given";
        ASSERT_EQ(settings.width.find_first_not_of("0123456789"), std::string::npos)
            << "--width is not a number: " << settings.width;
    }

    [[nodiscard]] static Launch launch()
    {
        Launch result;
        result.command = words(settings.emulator);
        result.command.push_back(settings.program);
        return result;
    }

    [[nodiscard]] static std::string line()
    {
        return settings.width + " bytes (where each byte has 8 bits) \n";
    }

    [[nodiscard]] static std::string report()
    {
        std::string all;
        for (int i = 0; i < 5; ++i) {
            all += line();
        }
        return all;
    }

    static void expectReport(const Result& result)
    {
        EXPECT_TRUE(result.finished && result.exitCode == 0) << describe(result);
        EXPECT_EQ(result.out, report());
        EXPECT_EQ(result.err, "");
    }

    static void expectWriteError(const Result& result, const std::string& reason)
    {
        EXPECT_TRUE(result.finished && result.exitCode == 1) << describe(result);
        EXPECT_EQ(result.err, "pointer-sizes: write error: " + reason + "\n");
    }
};

// --- The same report, whatever the program is started with --------------------------------

struct Condition {
    const char* name;
    void (*apply)(Launch&);
};

class SameReport : public PointerSizes, public testing::WithParamInterface<Condition> {};

TEST_P(SameReport, WhenStartedWith)
{
    Launch run = launch();
    GetParam().apply(run);
    expectReport(child::run(run));
}

void addArguments(Launch& run, const std::vector<std::string>& arguments)
{
    run.command.insert(run.command.end(), arguments.begin(), arguments.end());
}

INSTANTIATE_TEST_SUITE_P(
    Any, SameReport,
    testing::Values(
        // Every kind of standard output that can be read back.
        Condition{"stdout_pipe", [](Launch& run) { run.output = Output::Pipe; }},
        Condition{"stdout_file", [](Launch& run) { run.output = Output::File; }},
        Condition{"stdout_terminal", [](Launch& run) { run.output = Output::Terminal; }},
        Condition{"stdout_seqpacket", [](Launch& run) { run.output = Output::Seqpacket; }},
        // Standard input is never read, so nothing there can make the program wait.
        Condition{"stdin_closed", [](Launch& run) { run.input = Input::Closed; }},
        Condition{"stdin_dev_null", [](Launch& run) { run.input = Input::DevNull; }},
        Condition{"stdin_silent_pipe", [](Launch& run) { run.input = Input::SilentPipe; }},
        Condition{"stdin_terminal", [](Launch& run) { run.input = Input::Terminal; }},
        // Arguments are ignored, whatever they hold.
        Condition{"args_one", [](Launch& run) { addArguments(run, {"x"}); }},
        Condition{"args_empty", [](Launch& run) { addArguments(run, {""}); }},
        // A program looks at its first argument first: each usual option alone.
        Condition{"args_version", [](Launch& run) { addArguments(run, {"--version"}); }},
        Condition{"args_help", [](Launch& run) { addArguments(run, {"--help"}); }},
        Condition{"args_h", [](Launch& run) { addArguments(run, {"-h"}); }},
        Condition{"args_v", [](Launch& run) { addArguments(run, {"-v"}); }},
        Condition{"args_dash", [](Launch& run) { addArguments(run, {"-"}); }},
        Condition{"args_double_dash", [](Launch& run) { addArguments(run, {"--"}); }},
        Condition{"args_options_together",
                  [](Launch& run) {
                      addArguments(run, {"--help", "--version", "-h", "-", "--"});
                  }},
        Condition{"args_not_utf8",
                  [](Launch& run) {
                      addArguments(run, {"\xff\xfe", "\xc3\x28", "caf\xe9"});
                  }},
        Condition{"args_shell_characters",
                  [](Launch& run) {
                      addArguments(run, {"; echo injected", "$(id)", "*", "> out"});
                  }},
        Condition{"args_many",
                  [](Launch& run) { addArguments(run, std::vector<std::string>(2000, "argument")); }},
        Condition{"args_long", [](Launch& run) { addArguments(run, {std::string(100000, 'a')}); }},
        // Neither the environment nor its locale changes a byte.
        Condition{"env_empty", [](Launch& run) { run.environment.emplace(); }},
        Condition{"env_german_locale",
                  [](Launch& run) {
                      run.environment = {"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8", "LC_NUMERIC=de_DE.UTF-8"};
                  }},
        Condition{"env_arabic_locale", [](Launch& run) { run.environment = {"LC_ALL=ar_EG.UTF-8"}; }},
        Condition{"env_c_utf8_locale",
                  [](Launch& run) {
                      run.environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
                  }},
        // A closed standard error matters only when there is something to say.
        Condition{"stderr_closed", [](Launch& run) { run.errors = Errors::Closed; }}),
    nameOfRow);

TEST_F(PointerSizes, EachLineIsHandedToTheSystemOnItsOwn)
{
    Launch run = launch();
    run.output = Output::Seqpacket;
    const Result result = child::run(run);
    ASSERT_TRUE(result.finished && result.exitCode == 0) << describe(result);
    EXPECT_EQ(result.messages, std::vector<std::string>(5, line()));
}

TEST_F(PointerSizes, OutputToDevNullSucceedsSilently)
{
    Launch run = launch();
    run.output = Output::DevNull;
    const Result result = child::run(run);
    EXPECT_TRUE(result.finished && result.exitCode == 0) << describe(result);
    EXPECT_EQ(result.err, "");
}

// --- A report that cannot be written, or cannot be closed, is an error -----------------

struct Failure {
    const char* name;
    Output output;
    Sigpipe sigpipe;
    std::optional<int> failCloseWith;  // the system reports the loss only at close
    const char* reason;
};

class ReportsWriteError : public PointerSizes, public testing::WithParamInterface<Failure> {
protected:
    [[nodiscard]] static Launch failingLaunch()
    {
        Launch run = launch();
        run.output = GetParam().output;
        run.sigpipe = GetParam().sigpipe;
        run.failCloseOfStdoutWith = GetParam().failCloseWith;
        return run;
    }

    void SetUp() override
    {
        PointerSizes::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        if (GetParam().failCloseWith && !child::canFailClose()) {
            GTEST_SKIP() << "this host's system calls are unknown to the close filter";
        }
    }
};

TEST_P(ReportsWriteError, OneLineOnStderrAndStatusOne)
{
    const Result result = child::run(failingLaunch());
    expectWriteError(result, GetParam().reason);
    // Where the writes themselves went through, the report is all there: only the close failed.
    if (GetParam().failCloseWith) {
        EXPECT_EQ(result.out, report());
    }
}

TEST_P(ReportsWriteError, StatusOneEvenWithStderrClosed)
{
    Launch run = failingLaunch();
    run.errors = Errors::Closed;
    const Result result = child::run(run);
    EXPECT_TRUE(result.finished && result.exitCode == 1) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(
    Failure, ReportsWriteError,
    testing::Values(
        Failure{"device_full", Output::DevFull, Sigpipe::Default, {}, "No space left on device"},
        Failure{"stdout_closed", Output::Closed, Sigpipe::Default, {}, "Bad file descriptor"},
        Failure{"broken_pipe_sigpipe_ignored", Output::BrokenPipe, Sigpipe::Ignored, {}, "Broken pipe"},
        Failure{"broken_pipe_sigpipe_blocked", Output::BrokenPipe, Sigpipe::Blocked, {}, "Broken pipe"},
        Failure{"full_nonblocking_pipe",
                Output::FullPipe,
                Sigpipe::Default,
                {},
                "Resource temporarily unavailable"},
        Failure{"close_fails_io_error", Output::Pipe, Sigpipe::Default, EIO, "Input/output error"},
        Failure{"close_fails_quota", Output::Pipe, Sigpipe::Default, EDQUOT, "Disk quota exceeded"}),
    nameOfRow);

// A file that takes only so many bytes, with the write past them failing: wherever the
// report is cut, the file holds exactly what fitted and the cut is reported.
struct Cut {
    const char* name;
    int wholeLines;
    int bytesMore;  // past the whole lines; negative: short of them
};

class CutShort : public PointerSizes, public testing::WithParamInterface<Cut> {};

TEST_P(CutShort, FileHoldsWhatFittedAndTheLossIsReported)
{
    const auto room = static_cast<std::size_t>(GetParam().wholeLines * static_cast<int>(line().size()) +
                                               GetParam().bytesMore);
    Launch run = launch();
    run.output = Output::File;
    run.fileSizeLimit = room;
    const Result result = child::run(run);
    if (room >= report().size()) {
        expectReport(result);
        return;
    }
    expectWriteError(result, "File too large");
    EXPECT_EQ(result.out, report().substr(0, room));
}

INSTANTIATE_TEST_SUITE_P(Failure, CutShort,
                         testing::Values(Cut{"nothing_fits", 0, 0}, Cut{"one_line_fits", 1, 0},
                                         Cut{"mid_line_three", 2, 5}, Cut{"mid_line_five", 4, 5},
                                         Cut{"one_byte_short", 5, -1}, Cut{"exact_fit", 5, 0}),
                         nameOfRow);

TEST_F(PointerSizes, ReaderThatWentAwayEndsItBySigpipe)
{
    Launch run = launch();
    run.output = Output::BrokenPipe;
    const Result result = child::run(run);
    EXPECT_TRUE(result.finished && result.signal == SIGPIPE) << describe(result);
    EXPECT_EQ(result.err, "");
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): main gets argv as a bare pointer
    const std::vector<std::string> options(argv + 1, argv + argc);
    for (const std::string& option : options) {
        const auto take = [&option](const std::string& prefix, std::string& value) {
            if (option.rfind(prefix, 0) != 0) {
                return false;
            }
            value = option.substr(prefix.size());
            return true;
        };
        if (!take("--program=", settings.program) && !take("--width=", settings.width) &&
            !take("--emulator=", settings.emulator)) {
            std::cerr << "unknown option " << option
                      << "; known: --program=PATH --width=N --emulator=WORDS\n";
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
