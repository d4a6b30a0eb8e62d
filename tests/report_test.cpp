// Behaviour of the built pointer-sizes program, run as a real process.
//
// Settings, after GoogleTest's own options:
//   --program=PATH     the program under test
//   --width=N          the pointer width, in bytes, of the target it was built for
//   --emulator=WORDS   optional words put before the program: an emulator, valgrind
#include "child.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using child::Errors;
using child::Input;
using child::Launch;
using child::Output;
using child::Result;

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

    [[nodiscard]] static Launch launch(const std::vector<std::string>& arguments = {})
    {
        Launch result;
        result.command = words(settings.emulator);
        result.command.push_back(settings.program);
        result.command.insert(result.command.end(), arguments.begin(), arguments.end());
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

// --- The report on every kind of standard output that can be read back -------------------

struct Reader {
    const char* name;
    Output output;
};

class ReportReaches : public PointerSizes, public testing::WithParamInterface<Reader> {};

TEST_P(ReportReaches, ExactBytes)
{
    Launch run = launch();
    run.output = GetParam().output;
    expectReport(child::run(run));
}

INSTANTIATE_TEST_SUITE_P(Output, ReportReaches,
                         testing::Values(Reader{"pipe", Output::Pipe}, Reader{"file", Output::File},
                                         Reader{"terminal", Output::Terminal},
                                         Reader{"seqpacket", Output::Seqpacket}),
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

// --- Arguments are ignored ---------------------------------------------------------------

struct Arguments {
    const char* name;
    std::vector<std::string> words;
};

class IgnoresArguments : public PointerSizes, public testing::WithParamInterface<Arguments> {};

TEST_P(IgnoresArguments, SameReport)
{
    expectReport(child::run(launch(GetParam().words)));
}

INSTANTIATE_TEST_SUITE_P(Arguments, IgnoresArguments,
                         testing::Values(Arguments{"one", {"x"}}, Arguments{"empty", {""}},
                                         Arguments{"options", {"--help", "--version", "-h", "-", "--"}},
                                         Arguments{"not_utf8", {"\xff\xfe", "\xc3\x28", "caf\xe9"}},
                                         Arguments{"shell_characters",
                                                   {"; echo injected", "$(id)", "*", "> out"}},
                                         Arguments{"many", std::vector<std::string>(2000, "argument")},
                                         Arguments{"long", {std::string(100000, 'a')}}),
                         nameOfRow);

// --- Standard input is never read --------------------------------------------------------

struct Stdin {
    const char* name;
    Input input;
};

class IgnoresStdin : public PointerSizes, public testing::WithParamInterface<Stdin> {};

TEST_P(IgnoresStdin, NeitherReadsNorWaits)
{
    Launch run = launch();
    run.input = GetParam().input;
    expectReport(child::run(run));
}

INSTANTIATE_TEST_SUITE_P(Stdin, IgnoresStdin,
                         testing::Values(Stdin{"closed", Input::Closed}, Stdin{"dev_null", Input::DevNull},
                                         Stdin{"silent_pipe", Input::SilentPipe},
                                         Stdin{"terminal", Input::Terminal}),
                         nameOfRow);

// --- The environment changes nothing ------------------------------------------------------

struct Environment {
    const char* name;
    std::vector<std::string> variables;
};

class IgnoresEnvironment : public PointerSizes, public testing::WithParamInterface<Environment> {};

TEST_P(IgnoresEnvironment, SameReport)
{
    Launch run = launch();
    run.environment = GetParam().variables;
    expectReport(child::run(run));
}

INSTANTIATE_TEST_SUITE_P(Environment, IgnoresEnvironment,
                         testing::Values(Environment{"empty", {}},
                                         Environment{"german_locale",
                                                     {"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8",
                                                      "LC_NUMERIC=de_DE.UTF-8"}},
                                         Environment{"arabic_locale", {"LC_ALL=ar_EG.UTF-8"}},
                                         Environment{"c_utf8_locale", {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}}),
                         nameOfRow);

// --- A report that cannot be written is an error -----------------------------------------

struct Failure {
    const char* name;
    Output output;
    bool ignoreSigpipe;
    const char* reason;
};

class ReportsWriteError : public PointerSizes, public testing::WithParamInterface<Failure> {};

TEST_P(ReportsWriteError, OneLineOnStderrAndStatusOne)
{
    Launch run = launch();
    run.output = GetParam().output;
    run.ignoreSigpipe = GetParam().ignoreSigpipe;
    expectWriteError(child::run(run), GetParam().reason);
}

TEST_P(ReportsWriteError, StatusOneEvenWithStderrClosed)
{
    Launch run = launch();
    run.output = GetParam().output;
    run.ignoreSigpipe = GetParam().ignoreSigpipe;
    run.errors = Errors::Closed;
    const Result result = child::run(run);
    EXPECT_TRUE(result.finished && result.exitCode == 1) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(
    Failure, ReportsWriteError,
    testing::Values(Failure{"device_full", Output::DevFull, false, "No space left on device"},
                    Failure{"stdout_closed", Output::Closed, false, "Bad file descriptor"},
                    Failure{"broken_pipe_sigpipe_ignored", Output::BrokenPipe, true, "Broken pipe"}),
    nameOfRow);

TEST_F(PointerSizes, WriteThatFailsPartWayThroughTheReport)
{
    // Room for two lines and a few bytes of the third: the failure comes late and mid-line.
    const std::string expected = report().substr(0, 2 * line().size() + 5);
    Launch run = launch();
    run.output = Output::File;
    run.fileSizeLimit = expected.size();
    const Result result = child::run(run);
    expectWriteError(result, "File too large");
    EXPECT_EQ(result.out, expected);
}

TEST_F(PointerSizes, ReaderThatWentAwayEndsItBySigpipe)
{
    Launch run = launch();
    run.output = Output::BrokenPipe;
    const Result result = child::run(run);
    EXPECT_TRUE(result.finished && result.signal == SIGPIPE) << describe(result);
    EXPECT_EQ(result.err, "");
}

TEST_F(PointerSizes, StderrClosedDoesNotDisturbAGoodRun)
{
    Launch run = launch();
    run.errors = Errors::Closed;
    const Result result = child::run(run);
    EXPECT_TRUE(result.finished && result.exitCode == 0) << describe(result);
    EXPECT_EQ(result.out, report());
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): main gets argv as a bare pointer
    const std::vector<std::string> options(argv + 1, argv + argc);
    for (const std::string& option : options) {
        const auto is = [&option](const std::string& prefix) { return option.rfind(prefix, 0) == 0; };
        if (is("--program=")) {
            settings.program = option.substr(std::string("--program=").size());
        } else if (is("--width=")) {
            settings.width = option.substr(std::string("--width=").size());
        } else if (is("--emulator=")) {
            settings.emulator = option.substr(std::string("--emulator=").size());
        } else {
            std::cerr << "unknown option " << option
                      << "; known: --program=PATH --width=N --emulator=WORDS\n";
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
