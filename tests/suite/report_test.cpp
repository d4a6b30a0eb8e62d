// Behaviour of the built pointer-sizes program, run as a real process.
#include "allowed_calls.hpp"
#include "child.hpp"
#include "conditions.hpp"
#include "options.hpp"
#include "suite.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using child::Disposition;
using child::ErrorOutput;
using child::Launch;
using child::Output;
using child::Result;

// GoogleTest's printer finds it through the rows' namespace.
using harness::operator<<;  // NOLINT(misc-unused-using-decls)

// What each platform's runtime makes of the same start and the same faults, stated once.
// A case that cannot apply on a platform is skipped there with the reason.
struct Platform {
    std::string lineEnd = "\n";
    bool diesBySigpipe = true;  // a reader that went away ends the program by SIGPIPE
    bool diesBySigxfsz = true;  // with SIGXFSZ at its default, a file past its limit ends it so
    std::string closedStdout;   // what is said when stdout is closed at the start
    std::map<std::string, std::string> reasons;  // the C library's words for a system error
    bool emptyWrites = false;                    // the C library follows each flush with an empty write
    // Another process of the runtime's holds the program's streams for a moment after it ends.
    bool streamsHeldAfterTheEnd = false;
    // Where the program has no POSIX signals of its own, so that what one does to it is its
    // runtime's: why. The runtime must still let a hang-up and a kill end it.
    std::string signalsAreTheRuntimes;
};

const Platform& platform()
{
    static const std::map<std::string, Platform> platforms{
        {"linux", Platform{}},
        // The C runtime writes text in CR LF, ends no program by SIGPIPE and has EINVAL for
        // a broken pipe and a file past its limit. The runner refuses a closed stdout before
        // wine would open a file of its own on it.
        {"windows",
         [] {
             Platform windows;
             windows.lineEnd = "\r\n";
             windows.diesBySigpipe = false;
             windows.closedStdout = "wine-run: standard output is closed\n";
             windows.reasons = {{"Broken pipe", "Invalid argument"}, {"File too large", "Invalid argument"}};
             // The wine server keeps a copy of the program's standard handles until it has
             // seen the program end, a moment later.
             windows.streamsHeldAfterTheEnd = true;
             windows.signalsAreTheRuntimes =
                 "a Windows program has no POSIX signals: what one does to it is wine's";
             return windows;
         }()},
        // Node, which runs the program, ignores SIGPIPE and SIGXFSZ, and the runner refuses a
        // closed stdout before node would hide it behind /dev/null.
        {"wasi",
         [] {
             Platform wasi;
             wasi.diesBySigpipe = false;
             wasi.diesBySigxfsz = false;
             wasi.closedStdout = "wasi-run: standard output is closed\n";
             // node's WASI has no code for EDQUOT and passes on ENOSYS
             wasi.reasons = {{"Input/output error", "I/O error"},
                             {"Disk quota exceeded", "Function not implemented"}};
             wasi.emptyWrites = true;
             wasi.signalsAreTheRuntimes = "a WASI program has no signals: what one does to it is node's";
             return wasi;
         }()},
    };
    return platforms.at(suite::settings().platform);
}

// The most processor time one run may take, from the fork on. The program alone takes about a
// millisecond; qemu, wine, node, a sanitizer's runtime or valgrind in front of it take more of
// their own, and so does a virtual machine whose processor qemu emulates. Each bound is far above what the
// sound program takes so, and a program that computes for a visible moment still passes none.
std::chrono::microseconds processorBudget()
{
    using std::chrono::milliseconds;
    if (suite::settings().underValgrind) {
        return milliseconds(20000);
    }
    // A machine's guest counts as its process's own whatever time its emulated processor
    // was kept waiting by a loaded host.
    if (suite::settings().insideTheEmulator) {
        return milliseconds(10000);
    }
    if (suite::settings().command.size() > 1 || !suite::settings().sanitizers.empty()) {
        return milliseconds(2000);
    }
    return milliseconds(250);
}

std::string reasonHere(const std::string& reason)
{
    const auto own = platform().reasons.find(reason);
    return own == platform().reasons.end() ? reason : own->second;
}

// A file of the case's own in TMPDIR, removed when the case is done with it.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& name)
    {
        const char* const tmpdir = std::getenv("TMPDIR");
        std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
                              "/pointer-sizes-" + name + "-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0 || ::close(fd) != 0) {
            throw std::runtime_error("cannot make a file in " + pattern + ": " + std::strerror(errno));
        }
        path_ = pattern;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    TemporaryFile(TemporaryFile&&) = delete;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile() { static_cast<void>(std::remove(path_.c_str())); }

    [[nodiscard]] const std::string& path() const { return path_; }

    [[nodiscard]] std::string read() const
    {
        std::ifstream file(path_);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

private:
    std::string path_;
};

// Runs <run> with the runner of <view> ("qemu", "wasi" or "wine") logging the program's calls,
// into <result>, and hands back the log.
std::string runLoggingCalls(Launch run, const std::string& view, Result& result)
{
    const TemporaryFile log("calls");
    if (view == "qemu") {
        run.command.insert(run.command.begin() + 1, {"-strace", "-D", log.path()});
    } else {
        run.command.insert(run.command.begin() + 1, "--log-calls=" + log.path());
    }
    result = child::run(run);
    return log.read();
}

// The calls a runner's log of <view> shows the program made, in order.
std::vector<allowed_calls::Seen> callsIn(const std::string& log, const std::string& view)
{
    return view == "wine" ? allowed_calls::fromRelayLog(log, suite::settings().command.back())
                          : allowed_calls::fromCallLog(log);
}

// The lines a list would need for each call of <made> it does not hold, each once.
std::vector<std::string> unlistedLines(const allowed_calls::List& list,
                                       const std::vector<allowed_calls::Seen>& made)
{
    std::vector<std::string> lines;
    for (const allowed_calls::Seen& call : made) {
        const std::string line = allowed_calls::lineFor(call);
        if (!allowed_calls::holds(list, call) && std::find(lines.begin(), lines.end(), line) == lines.end()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Where a brk of qemu's log leaves the heap's end, or the end it asked for where that is
// further: what it asked for counts, even where qemu's own heap refused it more.
std::uint64_t heapEndAskedBy(const allowed_calls::Seen& brk)
{
    const std::uint64_t end = std::stoull(brk.result, nullptr, 16);
    const bool asks = !brk.arguments.empty() && brk.arguments[0].rfind("0x", 0) == 0;
    return std::max<std::uint64_t>(end, asks ? std::stoull(brk.arguments[0], nullptr, 16) : end);
}

// The memory a run's log of <view> shows the program asked for, and how, a line each: under
// qemu-user how far the heap grows and what is mapped, under wine what the C runtime and the
// system allocate, for WASI what the module's memory grew to.
std::pair<std::uint64_t, std::string> memoryAskedFor(const std::string& log, const std::string& view)
{
    if (view == "wasi") {
        // "PID memory BYTES", once the module has ended
        const std::size_t at = log.rfind(" memory ");
        const std::string bytes =
            at == std::string::npos ? "" : log.substr(at + 8, log.find('\n', at) - at - 8);
        if (bytes.empty() || bytes.find_first_not_of("0123456789") != std::string::npos) {
            throw std::runtime_error("the runner's log tells no size of the module's memory");
        }
        return {std::stoull(bytes), "a memory of " + bytes + " bytes\n"};
    }
    const std::vector<allowed_calls::Seen> made = callsIn(log, view);
    // Under wine: which arguments give an allocation's size, multiplied.
    const std::map<std::string, std::vector<std::size_t>> sizes{
        {"msvcrt.malloc", {0}},         {"msvcrt.calloc", {0, 1}},   {"msvcrt.realloc", {1}},
        {"KERNEL32.VirtualAlloc", {1}}, {"KERNEL32.HeapAlloc", {2}}, {"ntdll.RtlAllocateHeap", {2}},
    };
    std::optional<std::uint64_t> heapStart;
    std::uint64_t heapEnd = 0;
    std::uint64_t other = 0;
    std::string asked;
    for (const allowed_calls::Seen& call : made) {
        const auto size = sizes.find(call.call);
        if (view == "qemu" && call.call == "brk" && call.result.rfind("0x", 0) == 0) {
            heapStart = heapStart.value_or(std::stoull(call.result, nullptr, 16));
            heapEnd = std::max(heapEnd, heapEndAskedBy(call));
            asked += "brk(" + (call.arguments.empty() ? "" : call.arguments[0]) + ") = " + call.result + "\n";
        } else if (view == "qemu" && (call.call == "mmap" || call.call == "mmap2") &&
                   call.arguments.size() > 1) {
            other += std::stoull(call.arguments[1], nullptr, 0);
            asked += call.call + " of " + call.arguments[1] + " bytes\n";
        } else if (view == "wine" && size != sizes.end()) {
            std::uint64_t bytes = 1;
            for (const std::size_t index : size->second) {
                bytes *= index < call.arguments.size() ? std::stoull(call.arguments[index]) : 0;
            }
            other += bytes;
            asked += call.call + " of " + std::to_string(bytes) + " bytes\n";
        }
    }
    return {heapEnd - heapStart.value_or(heapEnd) + other, asked};
}

// Whether a log a tool in front of the program keeps would change how a run starts: valgrind
// and qemu open theirs on the lowest free descriptor, and write it under the same file size
// limit, which ends the tool where SIGXFSZ ends it.
bool aLogWouldChange(const Launch& run)
{
    const auto sigxfsz = run.signals.find(SIGXFSZ);
    const bool sigxfszEnds = sigxfsz == run.signals.end() || sigxfsz->second == Disposition::Default;
    return run.output == Output::Closed || run.errorOutput == ErrorOutput::Closed ||
           (run.fileSizeLimit && sigxfszEnds);
}

// Whether a runner's log of the calls would miss some of a run's, or change it: one cut short
// by a file size limit would pass what it lost, and a user who is not root may not write the
// test's log.
bool aCallLogWouldMissSome(const Launch& run)
{
    return aLogWouldChange(run) || run.fileSizeLimit || run.unprivileged;
}

class PointerSizes : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string& width = suite::settings().width;
        ASSERT_FALSE(width.empty() || width.find_first_not_of("0123456789") != std::string::npos)
            << "the build's pointer width is not a number: \"" << width << "\"";
        ASSERT_FALSE(report().empty()) << "the build's build-info.txt gives no report (report-hex)";
    }

    // The memory the program takes is a C++ runtime's start, a few hundred kilobytes of heap:
    // a few times that is room enough.
    static constexpr std::uint64_t kMemoryRoom = 16U << 20U;

    // Where the program runs alone in its process, every run is held to its list of calls,
    // without the vDSO and, on x86, with the time-stamp counter made to fault, so that no
    // clock is read without a call: whatever a case sets up, a program that writes a file,
    // signals, waits or reads the time where it should not is ended there. Its address space
    // is held to the room it needs.
    [[nodiscard]] static Launch launch()
    {
        Launch result;
        result.command = suite::settings().command;
        result.timeLimit = harness::options().timeLimit;
        if (const auto& list = heldTo(); list && list->view == "native") {
            result.allowedOnly = allowed_calls::forFilter(*list);
            result.withoutVdso = true;
            result.addressSpaceLimit = kMemoryRoom;
#if defined(__x86_64__) || defined(__i386__)
            result.timeStampCounterFaults = true;
#endif
        }
        return result;
    }

    // The list every run is held to: natively by the harness's filter, under qemu-user and
    // for WASI by the runner's log of the program's calls. Wine's trace of them slows every
    // run many times over, so there only the cases of the calls are held to it.
    static const std::optional<allowed_calls::List>& heldTo()
    {
        static const std::optional<allowed_calls::List> list = []() -> std::optional<allowed_calls::List> {
            const std::string view = suite::callView().view;
            const std::string path =
                harness::options().callLists + "/" + suite::settings().target + "." + view;
            // A new target has no list yet: the calls' own cases say so, and print the one it needs.
            if ((view != "native" && view != "qemu" && view != "wasi") || suite::settings().target.empty() ||
                harness::options().callLists.empty() || !std::filesystem::exists(path)) {
                return std::nullopt;
            }
            return allowed_calls::read(path, view);
        }();
        return list;
    }

    // Runs a case's launch, and where a runner logs the program's calls, holds them to the
    // list and what they ask of memory to its room, unless the log would change the run or
    // miss some of it.
    static Result runWatched(const Launch& run)
    {
        const auto& list = heldTo();
        if (!list || list->view == "native" || aCallLogWouldMissSome(run)) {
            return child::run(run);
        }
        Result result;
        const std::string log = runLoggingCalls(run, list->view, result);
        std::string all;
        for (const std::string& needed : unlistedLines(*list, callsIn(log, list->view))) {
            all += "  " + needed + "\n";
        }
        EXPECT_EQ(all, "") << "the program made calls " << list->path << " does not hold; "
                           << describe(result);
        // The WASI runner tells the module's memory once the module has ended by itself.
        if (list->view == "qemu" || result.exitCode) {
            const auto [bytes, asked] = memoryAskedFor(log, list->view);
            EXPECT_LE(bytes, kMemoryRoom) << "it asked for:\n" << asked << describe(result);
        }
        return result;
    }

    // The report as the build defines it for its width and platform: five lines alike.
    [[nodiscard]] static const std::string& report()
    {
        return suite::settings().report;
    }

    [[nodiscard]] static std::string line()
    {
        return report().substr(0, report().find('\n') + 1);
    }

    // <shown>: the report as the reader sees it.
    static void expectReport(const Result& result, const std::string& shown = report())
    {
        EXPECT_EQ(child::ending(result), "status 0") << describe(result);
        EXPECT_EQ(result.out, shown);
        EXPECT_EQ(result.err, "");
        expectNothingLeftBehind(result);
    }

    // <cooked>: stderr is a terminal in its first mode, which shows a line feed as CR LF.
    static void expectWriteError(const Result& result, const std::string& reason, bool cooked = false)
    {
        EXPECT_EQ(child::ending(result), "status 1") << describe(result);
        const std::string said = "pointer-sizes: write error: " + reasonHere(reason) + platform().lineEnd;
        EXPECT_EQ(result.err, cooked ? harness::crLfLines(said) : said);
        expectNothingLeftBehind(result);
    }

    // A reader sees the end of the output when the program ends: nothing it started lives on.
    static void expectNothingLeftBehind(const Result& result)
    {
        EXPECT_TRUE(result.unlisted.empty()) << describe(result);
        EXPECT_EQ(result.sharedFileChanged, "") << describe(result);
        EXPECT_EQ(result.terminalChanged, "") << describe(result);
        EXPECT_EQ(result.leftInWorkingDirectory, "") << describe(result);
        expectWithinBudget(result);
        if (!platform().streamsHeldAfterTheEnd) {
            EXPECT_EQ(result.streamsHeldBy, "") << describe(result);
        }
    }

    static void expectWithinBudget(const Result& result)
    {
        if (result.finished) {
            EXPECT_LE(result.processorTime.count(), processorBudget().count())
                << "it took more of the processor, in microseconds, than a run of it may: "
                << describe(result);
        }
    }
};

// Why a row cannot apply on this platform, where its entry says so; rows of other tables
// apply everywhere.
template <class Row>
std::optional<std::string> whyNotHere(const Row& /*row*/)
{
    return std::nullopt;
}

std::optional<std::string> whyNotHere(const harness::Condition& row)
{
    const auto why = row.notOn.find(suite::settings().platform);
    return why == row.notOn.end() ? std::nullopt : std::optional<std::string>(why->second);
}

// A case of one table row, run as that row's launch. A row that cannot apply on this
// platform, or under the tool in front of the program, is skipped before the case runs,
// with the reason.
template <class Row>
class RowCase : public PointerSizes, public testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        PointerSizes::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        const Row& row = this->GetParam();
        run_ = launchOf(row);
        if (const std::optional<std::string> why = whyNotHere(row)) {
            GTEST_SKIP() << *why;
        }
        if (const std::optional<std::string> why = child::whyCannotStart(run_)) {
            GTEST_SKIP() << *why;
        }
        if (suite::settings().underValgrind && aLogWouldChange(run_)) {
            GTEST_SKIP() << "valgrind would change this start: it opens its log on the lowest free "
                            "descriptor and writes it under the same file size limit";
        }
    }

    [[nodiscard]] virtual Launch launchOf(const Row& row) const = 0;

    [[nodiscard]] const Launch& rowLaunch() const { return run_; }

private:
    Launch run_;
};

// --- The same report, whatever the program is started with --------------------------------

class SameReport : public RowCase<harness::Condition> {
protected:
    [[nodiscard]] Launch launchOf(const harness::Condition& row) const override
    {
        return harness::startedWith(row, launch());
    }
};

TEST_P(SameReport, WhenStartedWith)
{
    // A terminal in its first mode shows each line feed as CR LF.
    expectReport(runWatched(rowLaunch()),
                 rowLaunch().output == Output::CookedTerminal ? harness::crLfLines(report()) : report());
}

INSTANTIATE_TEST_SUITE_P(Any, SameReport, testing::ValuesIn(harness::startConditions()), harness::nameOfRow);

TEST_F(PointerSizes, EachLineIsHandedToTheSystemOnItsOwn)
{
    Launch run = launch();
    run.output = Output::Seqpacket;
    const Result result = runWatched(run);
    ASSERT_EQ(child::ending(result), "status 0") << describe(result);
    std::vector<std::string> messages = result.messages;
    if (platform().emptyWrites) {
        messages.erase(std::remove(messages.begin(), messages.end(), ""), messages.end());
    }
    EXPECT_EQ(messages, std::vector<std::string>(5, line()));
}

TEST_F(PointerSizes, OutputToDevNullSucceedsSilently)
{
    Launch run = launch();
    run.output = Output::DevNull;
    const Result result = runWatched(run);
    EXPECT_EQ(child::ending(result), "status 0") << describe(result);
    EXPECT_EQ(result.err, "");
}

// --- A report that cannot be written, or cannot be closed, is an error -----------------

// Each failure case is one row of the harness's table, which the harness shows to arrive as
// asked: its launch, the reason the program must give, and where it cannot apply.
class ReportsWriteError : public RowCase<harness::Condition> {
protected:
    // The program's own error line, or the runner's where it refuses a closed stdout itself.
    void expectLoss(const Result& result) const
    {
        if (rowLaunch().output == Output::Closed && !platform().closedStdout.empty()) {
            EXPECT_EQ(child::ending(result), "status 1") << describe(result);
            EXPECT_EQ(result.err, platform().closedStdout);
            return;
        }
        expectWriteError(result, GetParam().reason, rowLaunch().errorOutput == ErrorOutput::CookedTerminal);
    }

    [[nodiscard]] Launch launchOf(const harness::Condition& row) const override
    {
        return harness::startedWith(row, launch());
    }
};

TEST_P(ReportsWriteError, OneLineOnStderrAndStatusOne)
{
    const Result result = runWatched(rowLaunch());
    expectLoss(result);
    // Where the writes themselves went through, the report is all there: only the close failed.
    if (rowLaunch().failStdout && rowLaunch().failStdout->write == 0) {
        EXPECT_EQ(result.out, report());
    }
}

TEST_P(ReportsWriteError, StatusOneEvenWithStderrClosed)
{
    Launch run = rowLaunch();
    run.errorOutput = ErrorOutput::Closed;
    const Result result = runWatched(run);
    EXPECT_EQ(child::ending(result), "status 1") << describe(result);
}

// The program reads no environment, so the error line is the same under any locale: one that
// is really installed, and one that is installed nowhere.
TEST_P(ReportsWriteError, SameLineWhateverTheLocale)
{
    for (const auto& [locale, environment] :
         {std::pair{"German", harness::germanLocale()}, std::pair{"missing", harness::missingLocale()}}) {
        SCOPED_TRACE(std::string(locale) + " locale");
        Launch run = rowLaunch();
        run.environment = environment;
        expectLoss(runWatched(run));
    }
}

INSTANTIATE_TEST_SUITE_P(Failure, ReportsWriteError, testing::ValuesIn(harness::failureConditions()),
                         harness::nameOfRow);

// Whatever error a write or the close of stdout meets, at whichever point of the report, the
// program says so in one line and ends with status 1; what it wrote before stays written.
class FailsAtAnyPoint : public RowCase<harness::Condition> {
protected:
    [[nodiscard]] Launch launchOf(const harness::Condition& row) const override
    {
        return harness::startedWith(row, launch());
    }
};

TEST_P(FailsAtAnyPoint, OneLineOnStderrAndStatusOne)
{
    if (suite::settings().platform != "linux") {
        GTEST_SKIP() << "its runtime writes stdout through a descriptor of its own, whose calls the kernel "
                        "cannot be told apart";
    }
    const child::Launch::StdoutError failure = *rowLaunch().failStdout;
    const Result result = runWatched(rowLaunch());
    expectWriteError(result, std::strerror(failure.error));
    std::string before;
    for (unsigned written = 1; written < (failure.write == 0 ? 6 : failure.write); ++written) {
        before += line();
    }
    EXPECT_EQ(result.out, before);
}

INSTANTIATE_TEST_SUITE_P(StdoutError, FailsAtAnyPoint, testing::ValuesIn(harness::stdoutErrors()),
                         harness::nameOfRow);

// A file that takes only so many bytes: wherever the report is cut, the file holds exactly
// what fitted. The limit is a soft one below the hard one, as a user's ulimit -S sets it:
// the program must not raise it. With SIGXFSZ at its default, as every shell leaves it, the kernel ends the
// program by that signal, as it ends any program; with it ignored, the write fails and
// the program reports the loss.
struct Cut {
    const char* name;
    int wholeLines;
    int bytesMore;  // past the whole lines; negative: short of them
    Disposition sigxfsz;
};

class CutShort : public RowCase<Cut> {
protected:
    [[nodiscard]] static std::size_t room(const Cut& row)
    {
        return static_cast<std::size_t>(row.wholeLines * static_cast<int>(line().size()) + row.bytesMore);
    }

    [[nodiscard]] Launch launchOf(const Cut& row) const override
    {
        Launch run = launch();
        run.output = Output::File;
        run.fileSizeLimit = room(row);
        run.signals[SIGXFSZ] = row.sigxfsz;
        return run;
    }
};

TEST_P(CutShort, FileHoldsWhatFittedAndTheLossIsTold)
{
    const std::size_t room = CutShort::room(GetParam());
    const Result result = runWatched(rowLaunch());
    if (room >= report().size()) {
        expectReport(result);
        return;
    }
    if (GetParam().sigxfsz == Disposition::Default && platform().diesBySigxfsz) {
        EXPECT_EQ(child::ending(result), "signal " + std::to_string(SIGXFSZ)) << describe(result);
        EXPECT_EQ(result.err, "");
    } else {
        expectWriteError(result, "File too large");
    }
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
                                         Cut{"one_byte_short_sigxfsz", 5, -1, Disposition::Default}),
                         harness::nameOfRow);

// The program names itself, whatever name it was started under.
class NamedOtherwise : public RowCase<harness::Condition> {
protected:
    [[nodiscard]] Launch launchOf(const harness::Condition& row) const override
    {
        Launch run = harness::startedWith(row, launch());
        run.output = Output::DevFull;
        return run;
    }

    void SetUp() override
    {
        RowCase::SetUp();
        if (!HasFatalFailure() && !IsSkipped() && suite::settings().command.size() > 1) {
            GTEST_SKIP() << "under an emulator or another tool, argv[0] is that tool's";
        }
    }
};

TEST_P(NamedOtherwise, WriteErrorStillSaysPointerSizes)
{
    expectWriteError(runWatched(rowLaunch()), "No space left on device");
}

INSTANTIATE_TEST_SUITE_P(Failure, NamedOtherwise, testing::ValuesIn(harness::namingConditions()),
                         harness::nameOfRow);

// A program whose reader has stalled answers every signal as its default action has it, as
// a user's Ctrl-C, Ctrl-Z and fg, a window's resize or a kill reach it: a signal that ends a
// process ends it while it waits to write, one that stops a process stops it until it is
// continued, and one that is ignored changes nothing; either way, the report then comes
// whole. A signal the caller left ignored or blocked (nohup, a script's &) stays so, and
// changes nothing either.
struct Interruption {
    std::string name;
    int signal;
    Disposition inherited;
};

std::vector<Interruption> interruptions()
{
    std::vector<Interruption> rows;
    for (const auto& [number, name] : harness::catchableSignals()) {
        rows.push_back({name, number, Disposition::Default});
        rows.push_back({name + "_inherited_ignored", number, Disposition::Ignored});
        rows.push_back({name + "_inherited_blocked", number, Disposition::Blocked});
    }
    return rows;
}

enum class Action { End, Stop, Nothing };

Action defaultActionOf(int signal)
{
    switch (signal) {
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
        return Action::Stop;
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
        return Action::Nothing;
    default:
        return Action::End;
    }
}

bool among(const Interruption& row, std::initializer_list<int> signals)
{
    return std::find(signals.begin(), signals.end(), row.signal) != signals.end();
}

// Why the program's own answer to a signal of <row> cannot be seen on this platform, if it
// cannot: its runtime answers it first.
std::optional<std::string> whyTheRuntimeAnswers(const Interruption& row)
{
    const std::string& why = platform().signalsAreTheRuntimes;
    const bool hangUpOrKill =
        row.inherited == Disposition::Default && (row.signal == SIGHUP || row.signal == SIGTERM);
    if (!why.empty() && !hangUpOrKill) {
        return why;
    }
    return std::nullopt;
}

// Why the program's own answer to a signal of <row> cannot be seen under the tool in front of
// it, if it cannot: the tool answers it first.
std::optional<std::string> whyTheToolAnswers(const Interruption& row)
{
    if (suite::underQemuUser()) {
        if (row.inherited == Disposition::Ignored && defaultActionOf(row.signal) == Action::End) {
            return "qemu catches every signal that would end the program, one its caller left ignored too, "
                   "and the signal then interrupts the program's write";
        }
        if (row.inherited == Disposition::Blocked && among(row, {SIGILL, SIGFPE, SIGSEGV})) {
            return "qemu takes a SIGILL, SIGFPE or SIGSEGV for a fault of the program's own, which no mask "
                   "holds off";
        }
    }
    if (suite::settings().underValgrind) {
        if ((row.inherited == Disposition::Ignored &&
             among(row, {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV})) ||
            (row.inherited == Disposition::Blocked &&
             among(row, {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS}))) {
            return "valgrind takes SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV and a blocked SIGSYS for faults "
                   "of "
                   "the program's own, which no mask or ignoring holds off";
        }
        if (row.signal == SIGRTMAX) {
            return "valgrind keeps the last real-time signal for itself";
        }
        if (row.inherited == Disposition::Default && row.signal == SIGSTKFLT) {
            return "valgrind catches SIGSTKFLT, which then interrupts the program's write";
        }
        if (row.inherited == Disposition::Default && defaultActionOf(row.signal) == Action::Stop) {
            return "under valgrind, a write that a stop interrupted fails with EINTR once continued";
        }
    }
    if (!suite::settings().sanitizers.empty() && row.inherited != Disposition::Blocked &&
        among(row, {SIGSEGV, SIGBUS, SIGFPE})) {
        return "AddressSanitizer catches SIGSEGV, SIGBUS and SIGFPE to report a fault";
    }
    return std::nullopt;
}

class Interrupted : public RowCase<Interruption> {
protected:
    void SetUp() override
    {
        RowCase::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (const auto why = whyTheRuntimeAnswers(GetParam())) {
            GTEST_SKIP() << *why;
        }
        if (const auto why = whyTheToolAnswers(GetParam())) {
            GTEST_SKIP() << *why;
        }
    }

    [[nodiscard]] Launch launchOf(const Interruption& row) const override
    {
        Launch run = launch();
        run.output = Output::StalledPipe;
        run.signalWhenBlocked = row.signal;
        run.readAfterStallOf = std::chrono::seconds(0);
        run.signals[row.signal] = row.inherited;
        return run;
    }
};

// Whether <err> is what the emulator itself writes when the program it runs ends by
// <signal>: where qemu can dump a target's core, it tells of a signal whose default is to
// dump one, by the target's number for it.
bool isEmulatorsLine(const std::string& err, int signal)
{
    const std::vector<int> dumpingCore{SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                       SIGFPE,  SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS};
    if (!suite::underQemuUser() ||
        std::find(dumpingCore.begin(), dumpingCore.end(), signal) == dumpingCore.end()) {
        return false;
    }
    const std::string start = "qemu: uncaught target signal ";
    const std::string end = std::string(" (") + ::strsignal(signal) + ") - core dumped\n";
    return err.size() > start.size() + end.size() && err.rfind(start, 0) == 0 &&
           err.compare(err.size() - end.size(), end.size(), end) == 0 &&
           err.find_first_not_of("0123456789", start.size()) == err.size() - end.size();
}

TEST_P(Interrupted, WhileItsReaderStalls)
{
    const Interruption& row = GetParam();
    const Result result = runWatched(rowLaunch());
    const Action action =
        row.inherited == Disposition::Default ? defaultActionOf(row.signal) : Action::Nothing;
    if (action == Action::End) {
        EXPECT_EQ(child::ending(result), "signal " + std::to_string(row.signal)) << describe(result);
        if (!isEmulatorsLine(result.err, row.signal)) {
            EXPECT_EQ(result.err, "");
        }
        return;
    }
    EXPECT_EQ(result.stoppedBy.has_value(), action == Action::Stop) << describe(result);
    expectReport(result);
}

INSTANTIATE_TEST_SUITE_P(Failure, Interrupted, testing::ValuesIn(interruptions()), harness::nameOfRow);

// A reader that stalls for a while and then reads gets the whole report: the program waits
// for room as long as it takes, with no timer of its own.
TEST_F(PointerSizes, ReaderThatStallsThenReadsGetsItAll)
{
    Launch run = launch();
    run.output = Output::StalledPipe;
    run.readAfterStallOf = std::chrono::seconds(3);
    expectReport(runWatched(run));
}

// The program's controlling terminal is none of its streams: it gets nothing, and its modes
// stay as they were.
TEST_F(PointerSizes, ControllingTerminalIsLeftAlone)
{
    Launch run = launch();
    run.controllingTerminal = true;
    const Result result = runWatched(run);
    expectReport(result);
    EXPECT_EQ(result.controllingTerminalGot, "");
    EXPECT_FALSE(result.controllingTerminalModesChanged) << describe(result);
}

// --- What the program must not do ---------------------------------------------------------

// A case that needs the program alone in its process, with no emulator or loader making
// calls of their own there, is skipped elsewhere with the reason.
class AloneInItsProcess : public PointerSizes {
protected:
    void SetUp() override
    {
        PointerSizes::SetUp();
        if (const auto why = suite::whyNotAloneInItsProcess(); why && !HasFatalFailure()) {
            GTEST_SKIP() << *why;
        }
    }
};

// The program reads no file, starts nothing, waits for nothing and changes nothing about
// its process or terminal: under a filter that ends it at any call of a family, it still
// prints the whole report.
struct Footprint {
    const char* name;
    std::vector<child::Forbidden> calls;
};

class Makes : public AloneInItsProcess, public testing::WithParamInterface<Footprint> {};

std::vector<child::Forbidden> calls(std::initializer_list<const char*> names)
{
    std::vector<child::Forbidden> all(names.size());
    std::transform(names.begin(), names.end(), all.begin(), [](const char* name) {
        return child::Forbidden{name, {}};
    });
    return all;
}

TEST_P(Makes, NoCallOfTheFamily)
{
    Launch run = launch();
    // Each family's filter alone, so that it is what ends the program.
    run.allowedOnly.reset();
    run.withoutVdso = false;
    run.forbidden = GetParam().calls;
    const Result result = child::run(run);
    // Which call it was, from one run under each of the family's calls alone.
    std::string made;
    if (result.signal == SIGSYS) {
        for (const child::Forbidden& call : GetParam().calls) {
            run.forbidden = {call};
            if (child::run(run).signal == SIGSYS) {
                made += " " + call.call;
            }
        }
    }
    EXPECT_EQ(made, "") << "the program made a forbidden call";
    expectReport(result);
}

INSTANTIATE_TEST_SUITE_P(
    Footprint, Makes,
    testing::Values(
        Footprint{"files", calls({"open", "openat", "openat2", "creat", "mknod", "mknodat", "mkdir",
                                  "mkdirat", "link", "linkat", "symlink", "symlinkat", "rename", "renameat",
                                  "renameat2", "unlink", "unlinkat", "truncate", "truncate64"})},
        Footprint{"processes_or_threads", calls({"fork", "vfork", "clone", "clone3", "execve", "execveat"})},
        Footprint{"waits",
                  calls({"nanosleep", "clock_nanosleep", "clock_nanosleep_time64", "pause", "rt_sigsuspend",
                         "rt_sigtimedwait", "rt_sigtimedwait_time64", "select", "_newselect", "pselect6",
                         "pselect6_time64", "poll", "ppoll", "ppoll_time64", "epoll_wait", "epoll_pwait",
                         "epoll_pwait2", "wait4", "waitid"})},
        Footprint{"timers_or_alarms", calls({"alarm", "setitimer", "timer_create", "timerfd_create"})},
        // Reading a limit is what the C library does; setting one is not.
        Footprint{"limit_changes", {{"setrlimit", {}}, {"prlimit64", child::Forbidden::Argument{2, 0}}}},
        // The C library asks whether a stream is a terminal (TCGETS); nothing else.
        Footprint{"terminal_requests", {{"ioctl", child::Forbidden::Argument{1, TCGETS}}}}),
    harness::nameOfRow);

// The program makes no system call but those the sound program is seen to make on its ABI,
// each with the arguments that say what it does: where it runs natively it runs under a
// filter that ends it at any other, and under qemu-user qemu logs every call of the guest's,
// as the WASI runner logs every call of its module's and wine every call the program's code
// makes into a DLL.
// The list is of one C library's calls, so that a new library's show here as a diff, named.
// It reads no clock either: it starts without the vDSO, so that every clock is a system call,
// and on x86 the processor's time-stamp counter is made to fault.
class MakesOnlyListedCalls : public PointerSizes, public testing::WithParamInterface<harness::Condition> {
protected:
    void SetUp() override
    {
        PointerSizes::SetUp();
        view_ = suite::callView();
        if (HasFatalFailure()) {
            return;
        }
        if (!view_.whyNot.empty()) {
            GTEST_SKIP() << view_.whyNot;
        }
        if (suite::settings().target.empty()) {
            GTEST_SKIP() << "no row of the matrix is this build's, so no list of its calls is";
        }
        ASSERT_FALSE(harness::options().callLists.empty()) << "no --call-lists given";
        path_ = harness::options().callLists + "/" + suite::settings().target + "." + view_.view;
    }

    // Every call of a run that the list does not hold, the list's lines for them, and how the
    // run ended.
    struct Unlisted {
        std::vector<std::string> lines;
        Result result;
    };

    [[nodiscard]] Unlisted unlistedIn(const allowed_calls::List& list, Launch run, bool letThrough) const
    {
        Unlisted found;
        std::vector<allowed_calls::Seen> made;
        if (view_.view == "native") {
            run.allowedOnly = allowed_calls::forFilter(list);
            run.letUnlistedCallsThrough = letThrough;
            run.withoutVdso = true;
#if defined(__x86_64__) || defined(__i386__)
            run.timeStampCounterFaults = true;
#endif
            found.result = child::run(run);
            std::transform(found.result.unlisted.begin(), found.result.unlisted.end(),
                           std::back_inserter(made), allowed_calls::seen);
        } else {
            made = callsIn(runLoggingCalls(run, view_.view, found.result), view_.view);
        }
        found.lines = unlistedLines(list, made);
        return found;
    }

    suite::CallView view_;
    std::string path_;
};

TEST_P(MakesOnlyListedCalls, UnderCondition)
{
    const Launch run = harness::startedWith(GetParam(), launch());
    if (view_.view != "native" && aLogWouldChange(run)) {
        GTEST_SKIP() << "the runner's log would take the closed descriptor, and the program would write "
                        "its report into the log";
    }
    allowed_calls::List list{path_, view_.view, {}};
    bool listed = true;
    try {
        list = allowed_calls::read(path_, view_.view);
    } catch (const std::runtime_error& missing) {
        ADD_FAILURE() << missing.what();
        listed = false;
    }
    std::cout << "The calls allowed on " << suite::settings().target << " (" << view_.view << "), from "
              << path_ << ":\n"
              << allowed_calls::text(list);
    const Unlisted first = unlistedIn(list, run, false);
    if (first.lines.empty()) {
        // It made no call to wait on, and it read no clock: on x86 the time-stamp counter
        // faults, and reading it ends the program by SIGSEGV.
        EXPECT_FALSE(first.result.signal) << describe(first.result);
        return;
    }
    // Where the filter ended it at the first, the rest come from a run that lets them through.
    const Unlisted all = view_.view == "native" ? unlistedIn(list, run, true) : first;
    std::string lines;
    for (const std::string& line : all.lines) {
        lines += "  " + line + "\n";
    }
    EXPECT_TRUE(first.lines.empty()) << (listed ? "the program made a call its list does not hold: "
                                                : "the program's calls here: ")
                                     << first.lines.front() << "\nThe lines " << path_
                                     << " would need for every such call:\n"
                                     << lines;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, MakesOnlyListedCalls,
    testing::Values(harness::Condition{"stdout_pipe", [](Launch&) {}},
                    harness::Condition{"stdout_terminal", [](Launch& run) { run.output = Output::Terminal; }},
                    harness::Condition{"stdout_full_device",
                                       [](Launch& run) { run.output = Output::DevFull; }},
                    harness::Condition{"stdout_closed", [](Launch& run) { run.output = Output::Closed; }}),
    harness::nameOfRow);

// Where the program is alone in its process, a limit on the address space holds it to its
// room, as in every case. Under qemu-user, wine or node no limit holds it apart from
// the runner's own memory, but the runner's log shows what it asks for.
TEST_F(PointerSizes, RunsWithinAFewTimesWhatItNeeds)
{
    const auto whyNotAlone = suite::whyNotAloneInItsProcess();
    if (!whyNotAlone) {
        Launch run = launch();
        run.addressSpaceLimit = kMemoryRoom;
        expectReport(child::run(run));
        return;
    }
    // A dynamic build's loader maps its libraries under qemu too, and that counts.
    const std::string view = suite::underQemuUser() ? "qemu" : suite::callView().view;
    if (view != "qemu" && view != "wine" && view != "wasi") {
        GTEST_SKIP() << *whyNotAlone;
    }
    Result result;
    const std::string log = runLoggingCalls(launch(), view, result);
    ASSERT_EQ(child::ending(result), "status 0") << describe(result);
    const auto [bytes, asked] = memoryAskedFor(log, view);
    EXPECT_LE(bytes, kMemoryRoom) << "it asked for:\n" << asked;
}

// A reader that went away, whatever its stdout was: a pipe, a named pipe, or a socket whose
// peer closed or shut its end. Where the runtime ignores SIGPIPE, the write fails instead,
// and that is reported.
struct GoneReader {
    std::string name;
    Output output;
};

class ReaderGone : public PointerSizes, public testing::WithParamInterface<GoneReader> {};

TEST_P(ReaderGone, EndsItBySigpipe)
{
    Launch run = launch();
    run.output = GetParam().output;
    const Result result = runWatched(run);
    if (!platform().diesBySigpipe) {
        expectWriteError(result, "Broken pipe");
        return;
    }
    EXPECT_EQ(child::ending(result), "signal " + std::to_string(SIGPIPE)) << describe(result);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Failure, ReaderGone,
                         testing::Values(GoneReader{"pipe", Output::BrokenPipe},
                                         GoneReader{"named_pipe", Output::FifoReaderGone},
                                         GoneReader{"socket_peer_gone", Output::SocketPeerGone},
                                         GoneReader{"socket_peer_shut", Output::SocketPeerShut}),
                         [](const testing::TestParamInfo<GoneReader>& row) { return row.param.name; });

}  // namespace
