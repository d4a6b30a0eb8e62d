// Behaviour of the built pointer-sizes program, run as a real process.
#include "child.hpp"
#include "suite.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace {

using child::Disposition;
using child::Errors;
using child::Launch;
using child::Output;
using child::Result;

// GoogleTest's printer finds it through the rows' namespace.
using suite::operator<<;  // NOLINT(misc-unused-using-decls)

// Runs the built program as a child process under many starting conditions and checks how it
// ended, what it wrote to stdout and what it wrote to stderr. Each test takes the base launch from
// this fixture, changes the parts its case is about, hands it to child::run and compares the
// result with text built from the configured pointer width. The parameterised fixtures derive from
// this one and draw their cases from tables of rows. The expected report is always five equal
// lines, so a change in the program's output must be matched in line() or report().
class PointerSizes : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string& width = suite::settings().width;
        // The width is pasted as text into the expected output, so an empty or non-digit setting
        // would make the comparisons meaningless. A fatal failure in SetUp keeps the test body
        // from running.
        ASSERT_FALSE(width.empty() || width.find_first_not_of("0123456789") != std::string::npos)
            << "the build's pointer width is not a number: \"" << width << "\"";
    }

    // Returns a new Launch by value, so what one test changes in it cannot reach another.
    [[nodiscard]] static Launch launch()
    {
        Launch result;
        result.command = suite::settings().command;
        result.patience = suite::settings().patience;
        return result;
    }

    [[nodiscard]] static std::string line()
    {
        // The blank before the newline is part of the expected output. With a width of "8" the
        // line is 38 bytes long, newline included.
        return suite::settings().width + " bytes (where each byte has 8 bits) \n";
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
        EXPECT_EQ(child::ending(result), "status 0") << describe(result);
        EXPECT_EQ(result.out, report());
        EXPECT_EQ(result.err, "");
    }

    // Leaves stdout unchecked, because how much of the report got out depends on the failure;
    // callers that know the amount compare it themselves.
    static void expectWriteError(const Result& result, const std::string& reason)
    {
        EXPECT_EQ(child::ending(result), "status 1") << describe(result);
        EXPECT_EQ(result.err, "pointer-sizes: write error: " + reason + "\n");
    }
};

// --- The same report, whatever the program is started with --------------------------------

class SameReport : public PointerSizes, public testing::WithParamInterface<suite::Condition> {};

TEST_P(SameReport, WhenStartedWith)
{
    expectReport(child::run(suite::startedWith(GetParam(), launch())));
}

INSTANTIATE_TEST_SUITE_P(Any, SameReport, testing::ValuesIn(suite::startConditions()), suite::nameOfRow);

TEST_F(PointerSizes, EachLineIsHandedToTheSystemOnItsOwn)
{
    Launch run = launch();
    run.output = Output::Seqpacket;
    const Result result = child::run(run);
    ASSERT_EQ(child::ending(result), "status 0") << describe(result);
    // A seqpacket socket keeps message boundaries, so five separate writes arrive as five
    // messages. A program that gathered the report into one write would deliver the same bytes as
    // a single message and fail here.
    EXPECT_EQ(result.messages, std::vector<std::string>(5, line()));
}

TEST_F(PointerSizes, OutputToDevNullSucceedsSilently)
{
    Launch run = launch();
    run.output = Output::DevNull;
    const Result result = child::run(run);
    EXPECT_EQ(child::ending(result), "status 0") << describe(result);
    EXPECT_EQ(result.err, "");
}

// --- A report that cannot be written, or cannot be closed, is an error -----------------

struct Failure {
    const char* name;
    Output output;
    // Matters for the broken pipe rows: unless SIGPIPE is ignored or blocked, the signal ends the
    // program before it can report the failed write.
    Disposition sigpipe;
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
        // A failed ASSERT in the base SetUp returns only from that function, so this one has to
        // look for the failure and stop by itself.
        if (HasFatalFailure()) {
            return;
        }
        // Tests whether the row asks for a failing close at all, not which errno it asks for. FAIL
        // returns from SetUp, so a run that requires every case never reaches the skip.
        if (GetParam().failCloseWith && !child::canFailClose()) {
            if (suite::settings().requireAll) {
                FAIL()
                    << "the close filter does not know this host's system calls, and every case is required";
            }
            GTEST_SKIP() << "the close filter does not know this host's system calls";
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
    // With stderr closed the error line has nowhere to go, so the exit status alone must tell of
    // the loss.
    EXPECT_EQ(child::ending(result), "status 1") << describe(result);
}

// The program reads no environment, so the error line is the same under a real locale.
TEST_P(ReportsWriteError, SameLineUnderAGermanLocale)
{
    Launch run = failingLaunch();
    run.environment = suite::germanLocale();
    expectWriteError(child::run(run), GetParam().reason);
}

// An empty fourth field leaves close alone. The two close rows write to an ordinary pipe, so the
// report arrives whole and the error can come only from the close.
INSTANTIATE_TEST_SUITE_P(
    Failure, ReportsWriteError,
    testing::Values(
        Failure{"device_full", Output::DevFull, Disposition::Default, {}, "No space left on device"},
        Failure{"stdout_closed", Output::Closed, Disposition::Default, {}, "Bad file descriptor"},
        Failure{"broken_pipe_sigpipe_ignored", Output::BrokenPipe, Disposition::Ignored, {}, "Broken pipe"},
        Failure{"broken_pipe_sigpipe_blocked", Output::BrokenPipe, Disposition::Blocked, {}, "Broken pipe"},
        Failure{"full_nonblocking_pipe",
                Output::FullPipe,
                Disposition::Default,
                {},
                "Resource temporarily unavailable"},
        Failure{"close_fails_io_error", Output::Pipe, Disposition::Default, EIO, "Input/output error"},
        Failure{"close_fails_quota", Output::Pipe, Disposition::Default, EDQUOT, "Disk quota exceeded"}),
    suite::nameOfRow);

// A file that takes only so many bytes: wherever the report is cut, the file holds exactly
// what fitted. With SIGXFSZ at its default, as every shell leaves it, the kernel ends the
// program by that signal, as it ends any program; with it ignored, the write fails and
// the program reports the loss.
struct Cut {
    const char* name;
    int wholeLines;
    int bytesMore;  // past the whole lines; negative: short of them
    Disposition sigxfsz;
};

class CutShort : public PointerSizes, public testing::WithParamInterface<Cut> {};

TEST_P(CutShort, FileHoldsWhatFittedAndTheLossIsTold)
{
    // The sum is done in int so that a negative bytesMore subtracts. With 38-byte lines,
    // mid_line_three gives 2 * 38 + 5 = 81 and one_byte_short gives 5 * 38 - 1 = 189. A row whose
    // sum fell below zero would wrap to a huge limit and count as a fit.
    const auto room = static_cast<std::size_t>(GetParam().wholeLines * static_cast<int>(line().size()) +
                                               GetParam().bytesMore);
    Launch run = launch();
    run.output = Output::File;
    run.fileSizeLimit = room;
    run.sigxfsz = GetParam().sigxfsz;
    const Result result = child::run(run);
    // The limit stops only bytes beyond it, so a report of exactly that size succeeds whatever
    // SIGXFSZ is set to.
    if (room >= report().size()) {
        expectReport(result);
        return;
    }
    if (GetParam().sigxfsz == Disposition::Default) {
        EXPECT_EQ(child::ending(result), "signal " + std::to_string(SIGXFSZ)) << describe(result);
        EXPECT_EQ(result.err, "");
    } else {
        expectWriteError(result, "File too large");
    }
    // Holds for both endings: a write that crosses the limit is cut short at it, and only the next
    // one fails or raises the signal. With 81 bytes of room the file keeps two lines and the first
    // five bytes of the third.
    EXPECT_EQ(result.out, report().substr(0, room));
}

INSTANTIATE_TEST_SUITE_P(Failure, CutShort,
                         testing::Values(Cut{"nothing_fits", 0, 0, Disposition::Ignored},
                                         Cut{"one_line_fits", 1, 0, Disposition::Ignored},
                                         Cut{"mid_line_three", 2, 5, Disposition::Ignored},
                                         Cut{"mid_line_five", 4, 5, Disposition::Ignored},
                                         Cut{"one_byte_short", 5, -1, Disposition::Ignored},
                                         Cut{"exact_fit", 5, 0, Disposition::Ignored},
                                         Cut{"nothing_fits_sigxfsz", 0, 0, Disposition::Default},
                                         Cut{"mid_line_three_sigxfsz", 2, 5, Disposition::Default},
                                         Cut{"one_byte_short_sigxfsz", 5, -1, Disposition::Default},
                                         Cut{"exact_fit_sigxfsz", 5, 0, Disposition::Default}),
                         suite::nameOfRow);

// Counterpart of the broken pipe rows above: with the launch's own SIGPIPE setting the program
// dies by the signal and so prints no error line.
TEST_F(PointerSizes, ReaderThatWentAwayEndsItBySigpipe)
{
    Launch run = launch();
    run.output = Output::BrokenPipe;
    const Result result = child::run(run);
    EXPECT_EQ(child::ending(result), "signal " + std::to_string(SIGPIPE)) << describe(result);
    EXPECT_EQ(result.err, "");
}

}  // namespace
