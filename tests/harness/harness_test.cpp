// The harness proves itself before any case of the program is trusted: run on a probe
// that tells what it was started with, every start condition must arrive exactly as asked,
// and every way a child can end must be told apart.
#include "child.hpp"
#include "conditions.hpp"
#include "options.hpp"
#include "probe_report.hpp"

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using child::Disposition;
using child::ErrorOutput;
using child::Input;
using child::Launch;
using child::Output;
using child::Result;
// GoogleTest's printer finds it through the rows' namespace.
using harness::operator<<;  // NOLINT(misc-unused-using-decls)

std::string inputKind(Input input)
{
    switch (input) {
    case Input::Closed:
        return "closed";
    case Input::DevNull:
        return "device 1:3";
    case Input::SilentPipe:
        return "pipe";
    case Input::SilentFifo:
        return "named pipe";
    case Input::SilentSocket:
        return "socket";
    case Input::Terminal:
    case Input::CookedTerminal:
        return "terminal";
    case Input::File:
        return "file";
    }
    return "?";
}

std::string outputKind(Output output)
{
    switch (output) {
    case Output::Pipe:
        return "pipe";
    case Output::File:
    case Output::FileAtOffset:
    case Output::FullFileSystem:
        return "file";
    case Output::AppendedFile:
        return "file, append";
    case Output::Seqpacket:
        return "seqpacket";
    case Output::Terminal:
    case Output::CookedTerminal:
        return "terminal";
    case Output::Fifo:
        return "named pipe";
    case Output::FifoReaderGone:
        return "named pipe without reader";
    case Output::StreamSocket:
    case Output::SocketPeerGone:
    case Output::SocketPeerShut:
        return "socket";
    case Output::DevNull:
        return "device 1:3";
    case Output::DevFull:
        return "device 1:7";
    case Output::Closed:
        return "closed";
    case Output::BrokenPipe:
        return "pipe without reader";
    case Output::FullPipe:
        return "full pipe, non-blocking";
    case Output::StalledPipe:
        return "full pipe";
    }
    return "?";
}

// The probe's words for the signals a launch leaves ignored, or blocked: every other one
// starts at its default, unblocked.
std::string signalsThat(const Launch& run, Disposition disposition)
{
    std::string numbers;
    for (const auto& [signal, given] : run.signals) {
        if (given == disposition) {
            numbers += " " + std::to_string(signal);
        }
    }
    return numbers;
}

// The soft limit a child asking for <soft> gets, under this process's hard limit; what this
// process has where it asks for none.
rlim_t softLimitGiven(const rlimit& inherited, std::optional<rlim_t> soft)
{
    const rlim_t asked = soft.value_or(inherited.rlim_cur);
    const bool capped =
        inherited.rlim_max != RLIM_INFINITY && (asked == RLIM_INFINITY || asked > inherited.rlim_max);
    return capped ? inherited.rlim_max : asked;
}

std::string limitLine(const char* name, int resource, std::optional<rlim_t> soft)
{
    rlimit inherited{};
    ::getrlimit(resource, &inherited);
    const auto text = [](rlim_t value) {
        return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
    };
    return std::string(name) + " " + text(softLimitGiven(inherited, soft)) + " " + text(inherited.rlim_max) +
           "\n";
}

// The soft limit the launch asks for, if it asks for one.
std::optional<rlim_t> softLimitOf(const Launch& run, int resource,
                                  std::optional<rlim_t> otherwise = std::nullopt)
{
    const auto given = run.softLimits.find(resource);
    return given == run.softLimits.end() ? otherwise : std::optional<rlim_t>(given->second);
}

// What the probe must tell when started by this launch.
std::string expectedView(const Launch& run)
{
    // A child started with no argv at all has no argv[0]; a kernel may give it "" instead.
    std::string text = probe_report::nameLine(run.emptyArgv ? "" : run.argv0.value_or(run.command.front()));
    for (std::size_t i = 1; i < run.command.size() && !run.emptyArgv; ++i) {
        text += probe_report::argumentLine(run.command[i]);
    }
    for (const std::string& entry : run.environment.value_or(probe_report::environment())) {
        text += probe_report::environmentLine(entry);
    }
    text += "fd0 " + inputKind(run.input) + "\n";
    text += "fd1 " + outputKind(run.output) + "\n";
    const bool errorTerminal =
        run.errorOutput == ErrorOutput::Terminal || run.errorOutput == ErrorOutput::CookedTerminal;
    const std::string errorKind = run.errorOutput == ErrorOutput::SameAsOutput ? "same as fd1"
                                  : run.errorOutput == ErrorOutput::Pipe       ? "pipe"
                                  : errorTerminal                              ? "terminal"
                                                                               : "closed";
    text += "fd2 " + errorKind + "\n";
    text += "other-fds " + std::to_string(run.extraDescriptors + (run.callersFiles ? 2 : 0)) + "\n";
    text += std::string("callers-files ") + (run.callersFiles ? "3>>log 4<>data" : "none") + "\n";
    text += "ignored" + signalsThat(run, Disposition::Ignored) + "\n";
    text += "blocked" + signalsThat(run, Disposition::Blocked) + "\n";
    text += limitLine("fsize", RLIMIT_FSIZE, run.fileSizeLimit);
    text += limitLine("as", RLIMIT_AS, run.addressSpaceLimit);
    // No core file unless the launch allows one.
    text += limitLine("core", RLIMIT_CORE, softLimitOf(run, RLIMIT_CORE, 0));
    text += limitLine("nofile", RLIMIT_NOFILE, softLimitOf(run, RLIMIT_NOFILE));
    text += limitLine("cpu", RLIMIT_CPU, softLimitOf(run, RLIMIT_CPU));
    text += limitLine("stack", RLIMIT_STACK, softLimitOf(run, RLIMIT_STACK));
    text += std::string("working-directory ") + (run.workingDirectoryGone ? "gone" : "empty") + "\n";
    text += std::string("controlling-terminal ") + (run.controllingTerminal ? "yes" : "no") + "\n";
    const bool filtered = run.failStdout || !run.forbidden.empty();
    text += "seccomp-filters " + std::to_string(probe_report::seccompFilters() + (filtered ? 1 : 0)) + "\n";
    // Whoever the test is, with its capabilities, or nobody with none.
    text += run.unprivileged ? probe_report::userLine("65534", false) : probe_report::userLine();
    return text;
}

class Harness : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(harness::options().probe.empty()) << "no --probe given"; }

    [[nodiscard]] static Launch probe(const std::vector<std::string>& arguments = {})
    {
        Launch run;
        run.command = {harness::options().probe};
        run.command.insert(run.command.end(), arguments.begin(), arguments.end());
        return run;
    }
};

// A write to a file of the caller's is told, naming its descriptor; a program that leaves
// them alone changes nothing.
TEST_F(Harness, CallersFilesAreWatched)
{
    for (const auto& [arguments, changed] :
         {std::pair{std::vector<std::string>{"--probe-exit=0"}, ""},
          std::pair{std::vector<std::string>{"--probe-write-to=3"}, "descriptor 3 holds"},
          std::pair{std::vector<std::string>{"--probe-write-to=4"}, "descriptor 4 holds"}}) {
        Launch run = probe(arguments);
        run.callersFiles = true;
        const Result result = child::run(run);
        EXPECT_EQ(child::ending(result), "status 0") << arguments.front() << ": " << describe(result);
        EXPECT_EQ(result.sharedFileChanged.empty(), std::string(changed).empty()) << arguments.front();
        EXPECT_NE(result.sharedFileChanged.find(changed), std::string::npos)
            << arguments.front() << ": " << describe(result);
    }
}

// The program's start conditions, its failure cases', and those its other cases use.
const std::vector<harness::Condition>& everyCondition()
{
    static const std::vector<harness::Condition> rows = [] {
        std::vector<harness::Condition> all = harness::startConditions();
        all.insert(all.end(), harness::namingConditions().begin(), harness::namingConditions().end());
        all.insert(all.end(), harness::failureConditions().begin(), harness::failureConditions().end());
        const std::vector<harness::Condition> more{
            {"stdout_dev_null", [](Launch& run) { run.output = Output::DevNull; }},
            {"stdout_stalled_pipe", [](Launch& run) { run.output = Output::StalledPipe; }},
            {"sigxfsz_ignored", [](Launch& run) { run.signals[SIGXFSZ] = Disposition::Ignored; }},
            {"file_size_limit", [](Launch& run) { run.fileSizeLimit = 1234; }},
            {"address_space_limit", [](Launch& run) { run.addressSpaceLimit = 1U << 30U; }},
            {"controlling_terminal", [](Launch& run) { run.controllingTerminal = true; }},
            // As a caller can leave them, every one at once.
            {"every_signal_ignored",
             [](Launch& run) {
                 for (const auto& [number, name] : harness::catchableSignals()) {
                     run.signals[number] = Disposition::Ignored;
                 }
             }},
            {"every_signal_blocked",
             [](Launch& run) {
                 for (const auto& [number, name] : harness::catchableSignals()) {
                     run.signals[number] = Disposition::Blocked;
                 }
             }},
        };
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }();
    return rows;
}

class StartsAsAsked : public Harness, public testing::WithParamInterface<harness::Condition> {};

// Whether every limit the launch asks for is one this process already has: a hard limit below
// it (a build machine's core limit of 0) holds the child to what the test has.
bool limitsChangeNothingHere(const Launch& run)
{
    if (run.softLimits.empty()) {
        return false;
    }
    return std::all_of(run.softLimits.begin(), run.softLimits.end(), [](const auto& asked) {
        rlimit here{};
        ::getrlimit(asked.first, &here);
        return softLimitGiven(here, asked.second) == here.rlim_cur;
    });
}

TEST_P(StartsAsAsked, UnderCondition)
{
    const Launch base = probe();
    const Launch run = harness::startedWith(GetParam(), base);
    if (limitsChangeNothingHere(run)) {
        GTEST_SKIP() << "this process's hard limits leave the row nothing to change";
    }
    if (const std::optional<std::string> why = child::whyCannotStart(run)) {
        GTEST_SKIP() << *why;
    }
    // A row that leaves the launch as it was tests nothing; stdout_pipe is that launch itself.
    if (GetParam().name != "stdout_pipe") {
        EXPECT_NE(expectedView(run), expectedView(base)) << "the row changed nothing";
    }
    const Result result = child::run(run);
    EXPECT_EQ(child::ending(result), "status 0") << describe(result);
    // The report goes to one stream, and nothing else to the other; a cooked terminal ends
    // each of its lines in CR LF.
    std::string view = expectedView(run);
    if (child::readBack(run.output) ? run.output == Output::CookedTerminal
                                    : run.errorOutput == ErrorOutput::CookedTerminal) {
        view = harness::crLfLines(view);
    }
    EXPECT_EQ(child::readBack(run.output) ? result.out : result.err, view);
    EXPECT_EQ(child::readBack(run.output) ? result.err : result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Harness, StartsAsAsked, testing::ValuesIn(everyCondition()), harness::nameOfRow);

struct Ending {
    const char* name;
    const char* argument;
    const char* ending;
};

class EndsAsItDid : public Harness, public testing::WithParamInterface<Ending> {};

// A status is never taken for a signal of the same number, nor the other way round, and
// the statuses a shell gives to a program it could not run are the program's own here.
TEST_P(EndsAsItDid, ToldApart)
{
    const Result result = child::run(probe({GetParam().argument}));
    EXPECT_EQ(child::ending(result), GetParam().ending) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(Harness, EndsAsItDid,
                         testing::Values(Ending{"status_0", "--probe-exit=0", "status 0"},
                                         Ending{"status_3", "--probe-exit=3", "status 3"},
                                         Ending{"status_126", "--probe-exit=126", "status 126"},
                                         Ending{"status_127", "--probe-exit=127", "status 127"},
                                         Ending{"signal_3", "--probe-signal=3", "signal 3"},
                                         Ending{"output_then_sigsegv", "--probe-signal=11", "signal 11"}),
                         harness::nameOfRow);

// With a deadline of its own, far below the one the program's cases are given: the same
// code kills the child either way, and every case waits for this one to pass.
TEST_F(Harness, ChildStillRunningAtTheDeadlineIsKilled)
{
    Launch run;
    run.command = {"/bin/cat"};
    run.input = Input::SilentPipe;
    run.timeLimit = std::chrono::seconds(1);
    EXPECT_EQ(child::ending(child::run(run)), "killed after 1 s");
}

// A signal sent once the child waits in a write to its stalled reader ends it, as a user's
// Ctrl-C or kill would; the write itself never returned, so nothing was read.
TEST_F(Harness, SignalReachesAChildBlockedInAWrite)
{
    Launch run = probe({"--probe-writes"});
    run.output = Output::StalledPipe;
    run.signalWhenBlocked = SIGTERM;
    const Result result = child::run(run);
    EXPECT_EQ(child::ending(result), "signal " + std::to_string(SIGTERM)) << describe(result);
}

// A signal that stops the child is told, and the child is continued, as a shell's fg would:
// it then writes all it had to.
TEST_F(Harness, StopIsToldAndTheChildContinued)
{
    Launch run = probe({"--probe-writes"});
    run.output = Output::StalledPipe;
    run.signalWhenBlocked = SIGTSTP;
    run.readAfterStallOf = std::chrono::seconds(0);
    const Result result = child::run(run);
    EXPECT_EQ(result.stoppedBy, std::optional<int>(SIGTSTP)) << describe(result);
    EXPECT_EQ(child::ending(result), "status 0") << describe(result);
    EXPECT_EQ(result.out, "ab");
}

// A signal the child catches without SA_RESTART reaches it in its write, before the stalled
// reader takes anything: the write fails, as it would for a user's program.
TEST_F(Harness, CaughtSignalInterruptsTheWrite)
{
    Launch run = probe({"--probe-interrupted-write=" + std::to_string(SIGWINCH)});
    run.output = Output::StalledPipe;
    run.signalWhenBlocked = SIGWINCH;
    run.readAfterStallOf = std::chrono::seconds(0);
    const Result result = child::run(run);
    EXPECT_EQ(child::ending(result), "status 3") << describe(result);
    EXPECT_EQ(result.err, "interrupted\n");
}

struct Unstartable {
    const char* name;
    const char* program;
    const char* report;
};

class SetupFailure : public Harness, public testing::WithParamInterface<Unstartable> {};

// A child that never became the program is not reported as any ending the program could have.
TEST_P(SetupFailure, IsReportedByStep)
{
    Launch run;
    run.command = {GetParam().program};
    try {
        const Result result = child::run(run);
        ADD_FAILURE() << "started anyway: " << describe(result);
    } catch (const child::SetupFailed& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  std::string("could not start ") + GetParam().program + ": " + GetParam().report);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Harness, SetupFailure,
    testing::Values(Unstartable{"missing_program", "/nonexistent/program",
                                "starting the program (execve): No such file or directory"},
                    Unstartable{"directory", "/", "starting the program (execve): Permission denied"}),
    harness::nameOfRow);

// Each write reaches a SOCK_SEQPACKET reader as one message, an empty one too, which is
// not taken for the end.
TEST_F(Harness, SeqpacketKeepsEveryWriteApart)
{
    Launch run = probe({"--probe-writes"});
    run.output = Output::Seqpacket;
    const Result result = child::run(run);
    EXPECT_EQ(child::ending(result), "status 0") << describe(result);
    EXPECT_EQ(result.messages, (std::vector<std::string>{"a", "", "b"}));
}

// The probe built for one of the system call tables the host runs ("host", "i386", "x32"):
// x32's calls carry a mark of their own under x86-64's audit architecture, and i386's have
// numbers of their own, so a filter must be shown to hold in each.
class AbiProbe : public Harness, public testing::WithParamInterface<std::string> {
protected:
    void SetUp() override
    {
        Harness::SetUp();
        program_ = harness::options().probe;
        if (GetParam() != "host") {
            const auto given = harness::options().abiProbes.find(GetParam());
            if (given == harness::options().abiProbes.end()) {
                GTEST_SKIP() << "no --probe-" << GetParam() << " given";
            }
            program_ = given->second;
        }
    }

    [[nodiscard]] Launch abiProbe(const std::vector<std::string>& arguments) const
    {
        Launch run = probe(arguments);
        run.command.front() = program_;
        return run;
    }

    // Runs <run> into <result>; false, with why, where the kernel refuses the program at
    // exec, as one built without the table's calls does.
    [[nodiscard]] static bool runsHere(const Launch& run, Result& result, std::string& why)
    {
        try {
            result = child::run(run);
        } catch (const child::SetupFailed& failure) {
            if (GetParam() == "host" ||
                std::string(failure.what()).find(std::strerror(ENOEXEC)) == std::string::npos) {
                throw;
            }
            why = "this kernel runs no " + GetParam() + " program: " + failure.what();
            return false;
        }
        return true;
    }

private:
    std::string program_;
};

// The close filter (a failing stdout's close) is what alone catches a program that ignores
// how its output closed. It must hold in every system call table the host runs.
class CloseFilter : public AbiProbe {};

TEST_P(CloseFilter, FailsOnlyTheCloseOfStdout)
{
    const auto launch = [this](bool failClose) {
        Launch run = abiProbe({"--probe-close"});
        if (failClose) {
            run.failStdout = Launch::StdoutError{0, EIO};
        }
        return run;
    };
    Result plain;
    if (std::string why; !runsHere(launch(false), plain, why)) {
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(plain.err, "close 0\n") << describe(plain);
    const Result failed = child::run(launch(true));
    EXPECT_EQ(failed.err, "close " + std::to_string(EIO) + "\n") << describe(failed);
}

INSTANTIATE_TEST_SUITE_P(Abi, CloseFilter, testing::Values("host", "i386", "x32"),
                         [](const testing::TestParamInfo<std::string>& abi) { return abi.param; });

// A failing stdout fails exactly the write it names, counted from the first, with its errno,
// and lets every other go through, in each system call table the host runs (its close, the
// close filter above).
class StdoutError : public AbiProbe {};

TEST_P(StdoutError, FailsTheWriteAskedFor)
{
    // The probe writes "a", nothing, then "b", and ends 70 at the first write that fails.
    struct Expected {
        unsigned write;
        const char* out;
        const char* ending;
    };
    for (const auto& [write, left, ending] : {Expected{1, "", "status 70"}, Expected{2, "a", "status 70"},
                                              Expected{3, "a", "status 70"}, Expected{4, "ab", "status 0"}}) {
        Launch run = abiProbe({"--probe-writes"});
        run.failStdout = Launch::StdoutError{write, ENOSPC};
        Result result;
        if (std::string why; !runsHere(run, result, why)) {
            GTEST_SKIP() << why;
        }
        EXPECT_EQ(result.out, left) << "write " << write << " failed; " << describe(result);
        EXPECT_EQ(child::ending(result), ending) << "write " << write << " failed";
    }
}

// Each call a run under an allow-list that let them through was seen to make but <except>,
// once, with no argument held.
std::vector<child::Allowed> callsMadeIn(const Result& seen, const std::string& except = "")
{
    std::vector<child::Allowed> every;
    for (const child::Refused& call : seen.unlisted) {
        const auto same = [&call](const child::Allowed& allowed) { return allowed.call == call.call; };
        if (call.call != except && std::none_of(every.begin(), every.end(), same)) {
            every.push_back({call.call, {}, {}});
        }
    }
    return every;
}

// Under an allow-list as well, the write asked for still fails and the others go through,
// and stdout's calls are still held to the list.
TEST_P(StdoutError, HoldsItsWritesToAnAllowListBeside)
{
    Launch run = abiProbe({"--probe-writes"});
    run.allowedOnly = std::vector<child::Allowed>{};
    run.letUnlistedCallsThrough = true;
    Result seen;
    if (std::string why; !runsHere(run, seen, why)) {
        GTEST_SKIP() << why;
    }
    run.letUnlistedCallsThrough = false;
    run.allowedOnly = callsMadeIn(seen);
    run.failStdout = Launch::StdoutError{2, ENOSPC};
    const Result failed = child::run(run);
    EXPECT_EQ(failed.out, "a") << describe(failed);
    EXPECT_EQ(child::ending(failed), "status 70") << describe(failed);
    EXPECT_TRUE(failed.unlisted.empty()) << describe(failed);

    run.allowedOnly->erase(std::remove_if(run.allowedOnly->begin(), run.allowedOnly->end(),
                                          [](const child::Allowed& call) { return call.call == "write"; }),
                           run.allowedOnly->end());
    const Result refused = child::run(run);
    EXPECT_EQ(child::ending(refused), "signal " + std::to_string(SIGKILL)) << describe(refused);
    ASSERT_FALSE(refused.unlisted.empty()) << describe(refused);
    EXPECT_EQ(refused.unlisted.front().call, "write");
}

INSTANTIATE_TEST_SUITE_P(Abi, StdoutError, testing::Values("host", "i386", "x32"),
                         [](const testing::TestParamInfo<std::string>& abi) { return abi.param; });

// Under an allow-list, every call the probe makes past the harness's execve is named when the
// launch lets them through; allowing exactly those lets it run to its end, and an allowed
// call whose argument differs from the allowed value ends it there, named with its arguments.
class AllowList : public AbiProbe {
protected:
    void SetUp() override
    {
        AbiProbe::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        run_ = abiProbe({"--probe-ioctl=" + std::to_string(TCGETS)});
        run_.allowedOnly = std::vector<child::Allowed>{};
        run_.letUnlistedCallsThrough = true;
        if (std::string why; !runsHere(run_, seen_, why)) {
            GTEST_SKIP() << why;
        }
        ASSERT_EQ(child::ending(seen_), "status 0") << describe(seen_);
        run_.letUnlistedCallsThrough = false;
        // Each call it was seen to make, with no argument held, but its ioctl's request.
        std::vector<child::Allowed> every = callsMadeIn(seen_, "ioctl");
        every.push_back({"ioctl", {{1, TCGETS}}, {}});
        run_.allowedOnly = every;
    }

    Launch run_;
    Result seen_;
};

TEST_P(AllowList, NamesEveryCallWhenTheyAreLetThrough)
{
    const auto ioctl = [](const child::Refused& call) { return call.call == "ioctl"; };
    const auto made = std::find_if(seen_.unlisted.begin(), seen_.unlisted.end(), ioctl);
    ASSERT_NE(made, seen_.unlisted.end()) << "the probe's ioctl was not seen";
    EXPECT_EQ(made->arguments.at(1), TCGETS);
}

TEST_P(AllowList, LetsTheCallsItHoldsThrough)
{
    const Result allowed = child::run(run_);
    EXPECT_EQ(child::ending(allowed), "status 0") << describe(allowed);
    EXPECT_EQ(allowed.unlisted.size(), 0U);
}

TEST_P(AllowList, EndsTheChildAtACallItDoesNotHold)
{
    run_.allowedOnly->back() = {"ioctl", {{1, TIOCGWINSZ}}, {}};
    const Result refused = child::run(run_);
    EXPECT_EQ(child::ending(refused), "signal " + std::to_string(SIGKILL)) << describe(refused);
    ASSERT_EQ(refused.unlisted.size(), 1U);
    EXPECT_EQ(refused.unlisted.front().call, "ioctl");
    EXPECT_EQ(refused.unlisted.front().arguments.at(1), TCGETS);
}

// A line may hold the text an argument points at: the call goes through where the text is
// that, and ends the child where it is another.
TEST_P(AllowList, HoldsAPathByItsText)
{
    const auto readlink = [this](int which, std::vector<child::Allowed> list) {
        Launch run = abiProbe({"--probe-readlink=" + std::to_string(which)});
        run.allowedOnly = std::move(list);
        return child::run(run);
    };
    Launch run = abiProbe({"--probe-readlink=0"});
    run.allowedOnly = std::vector<child::Allowed>{};
    run.letUnlistedCallsThrough = true;
    const Result seen = child::run(run);
    const auto made =
        std::find_if(seen.unlisted.begin(), seen.unlisted.end(),
                     [](const child::Refused& call) { return call.call.rfind("readlink", 0) == 0; });
    ASSERT_NE(made, seen.unlisted.end()) << describe(seen);
    const std::string name = made->call;
    std::vector<child::Allowed> list = callsMadeIn(seen, name);
    list.push_back({name, {}, {{name == "readlinkat" ? 1U : 0U, "/proc/self/exe"}}});
    const Result same = readlink(0, list);
    EXPECT_EQ(child::ending(same), "status 0") << describe(same);
    const Result other = readlink(1, list);
    EXPECT_EQ(child::ending(other), "signal " + std::to_string(SIGKILL)) << describe(other);
    ASSERT_FALSE(other.unlisted.empty()) << describe(other);
    EXPECT_EQ(other.unlisted.front().call, name);
}

// Started without the vDSO, a program's clock is a system call the filter meets; with it,
// the same read makes none.
TEST_P(AllowList, SeesEveryClockReadWithoutTheVdso)
{
    const auto readsTheClockByACall = [this](bool withoutVdso) {
        Launch run = abiProbe({"--probe-clock"});
        run.allowedOnly = std::vector<child::Allowed>{};
        run.letUnlistedCallsThrough = true;
        run.withoutVdso = withoutVdso;
        const Result result = child::run(run);
        EXPECT_EQ(child::ending(result), "status 0") << describe(result);
        return std::any_of(result.unlisted.begin(), result.unlisted.end(), [](const child::Refused& call) {
            return call.call.rfind("clock_gettime", 0) == 0;
        });
    };
    EXPECT_TRUE(readsTheClockByACall(true)) << "without the vDSO, the clock was read with no call";
    if (readsTheClockByACall(false)) {
        GTEST_SKIP()
            << "this machine's clock source has no reader in the vDSO, so the vDSO changes nothing here";
    }
}

INSTANTIATE_TEST_SUITE_P(Abi, AllowList, testing::Values("host", "i386", "x32"),
                         [](const testing::TestParamInfo<std::string>& abi) { return abi.param; });

struct Filtered {
    const char* name;
    std::vector<const char*> arguments;
    child::Forbidden forbidden;
    const char* ending;
};

class CallFilter : public Harness, public testing::WithParamInterface<Filtered> {};

// A forbidden call ends the child by SIGSYS; a call the rule's argument allows, or a call
// the filter does not name, goes through.
TEST_P(CallFilter, EndsTheChildAtAForbiddenCall)
{
    Launch run = probe({GetParam().arguments.begin(), GetParam().arguments.end()});
    run.forbidden = {GetParam().forbidden};
    const Result result = child::run(run);
    EXPECT_EQ(child::ending(result), GetParam().ending) << describe(result);
}

const child::Forbidden sleeping{"clock_nanosleep", {}};
const child::Forbidden terminalChange{"ioctl", child::Forbidden::Argument{1, TCGETS}};

INSTANTIATE_TEST_SUITE_P(
    Harness, CallFilter,
    testing::Values(Filtered{"forbidden_call", {"--probe-sleep"}, sleeping, "signal 31"},
                    Filtered{"call_not_named", {"--probe-exit=0"}, sleeping, "status 0"},
                    Filtered{"argument_forbidden", {"--probe-ioctl=21523"}, terminalChange, "signal 31"},
                    Filtered{"argument_allowed", {"--probe-ioctl=21505"}, terminalChange, "status 0"}),
    harness::nameOfRow);

// The harness's own execve starts the child under the filter; any later one is forbidden.
TEST_F(Harness, CallFilterForbidsEveryExecButTheHarnesss)
{
    Launch run;
    run.command = {"/bin/sh", "-c", "exec /bin/true"};
    run.forbidden = {{"execve", {}}};
    const Result result = child::run(run);
    EXPECT_EQ(child::ending(result), "signal " + std::to_string(SIGSYS)) << describe(result);
}

// A process the child leaves behind holding its stdout keeps a reader from seeing the end.
TEST_F(Harness, StreamsHeldAfterTheChildEndedAreTold)
{
    const Result left = child::run(probe({"--probe-leave-child"}));
    EXPECT_NE(left.streamsHeldBy, "") << describe(left);
    const Result plain = child::run(probe());
    EXPECT_EQ(plain.streamsHeldBy, "") << describe(plain);
}

// A reader that stalls and then reads takes everything the child wrote, and nothing of the
// test's own filler.
TEST_F(Harness, StalledReaderReadsEverythingLater)
{
    Launch run = probe({"--probe-writes"});
    run.output = Output::StalledPipe;
    run.readAfterStallOf = std::chrono::seconds(1);
    const Result result = child::run(run);
    EXPECT_EQ(child::ending(result), "status 0") << describe(result);
    EXPECT_EQ(result.out, "ab");
}

// The child starts with every signal at its default and unblocked, even where the test
// process ignores or blocks some, as a shell's background job or nohup leaves them.
TEST_F(Harness, SignalsStartAtTheirDefaultWhateverTheTestHas)
{
    const std::vector<int> signals{SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1};
    std::vector<struct sigaction> before(signals.size());
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (std::size_t i = 0; i < signals.size(); ++i) {
        ASSERT_EQ(::sigaction(signals[i], &ignore, &before[i]), 0);
    }
    sigset_t blocked;
    sigset_t mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::sigprocmask(SIG_BLOCK, &blocked, &mask), 0);
    const Launch run = probe();
    const Result result = child::run(run);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    for (std::size_t i = 0; i < signals.size(); ++i) {
        ::sigaction(signals[i], &before[i], nullptr);
    }
    EXPECT_EQ(result.out, expectedView(run)) << describe(result);
}

// What reaches the controlling terminal, and a change to its modes, are seen.
TEST_F(Harness, ControllingTerminalIsWatched)
{
    Launch run;
    run.command = {"/bin/sh", "-c", "stty -echo </dev/tty"};
    run.controllingTerminal = true;
    const Result changed = child::run(run);
    EXPECT_TRUE(changed.controllingTerminalModesChanged) << describe(changed);
    run.command = {"/bin/sh", "-c", "echo to-the-terminal >/dev/tty"};
    const Result written = child::run(run);
    EXPECT_EQ(written.controllingTerminalGot, "to-the-terminal\r\n") << describe(written);
    EXPECT_FALSE(written.controllingTerminalModesChanged) << describe(written);
}

// A change to the modes or the window size of any terminal the child was given is seen.
TEST_F(Harness, TerminalStreamsAreWatched)
{
    Launch run;
    run.output = Output::CookedTerminal;
    run.command = {"/bin/sh", "-c", "stty -echoctl tostop <&1"};
    EXPECT_NE(child::run(run).terminalChanged, "");
    run.command = {"/bin/sh", "-c", "stty rows 24 cols 80 <&2"};
    run.output = Output::Pipe;
    run.errorOutput = ErrorOutput::Terminal;
    EXPECT_NE(child::run(run).terminalChanged, "");
    run.command = {"/bin/sh", "-c", "stty cols 100"};
    run.input = Input::Terminal;
    EXPECT_NE(child::run(run).terminalChanged, "");
    run.command = {"/bin/sh", "-c", "stty -a >/dev/null"};
    const Result looked = child::run(run);
    EXPECT_EQ(looked.terminalChanged, "") << describe(looked);
}

// What a harness killed outright left of a child's working directory goes once that harness is
// gone; a live harness's, a link and another file stay.
TEST_F(Harness, DeadHarnessesWorkingDirectoriesAreRemoved)
{
    const std::filesystem::path place =
        std::filesystem::temp_directory_path() / ("harness-test." + std::to_string(::getpid()));
    std::filesystem::remove_all(place);
    std::filesystem::create_directory(place);
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ::waitpid(gone, nullptr, 0);
    std::ifstream statFile("/proc/self/stat");
    std::string stat;
    std::getline(statFile, stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string start;
    for (int i = 0; i < 20 && fields >> start; ++i) {  // to field 22, counted from the state, field 3
    }
    const std::string self = std::to_string(::getpid()) + "." + start;
    const auto at = [&place](const std::string& name) { return place / ("pointer-sizes-cwd." + name); };
    std::filesystem::create_directories(at(std::to_string(gone) + ".1.dead") / "core");
    std::filesystem::create_directory(at(self + ".live"));
    std::filesystem::create_directory_symlink(place, at(std::to_string(gone) + ".1.link"));
    std::ofstream(at(std::to_string(gone) + ".1.file")) << "not a directory";
    child::removeDeadWorkingDirectories(place);
    EXPECT_FALSE(std::filesystem::exists(at(std::to_string(gone) + ".1.dead")));
    EXPECT_TRUE(std::filesystem::exists(at(self + ".live")));
    EXPECT_TRUE(std::filesystem::is_symlink(at(std::to_string(gone) + ".1.link")));
    EXPECT_TRUE(std::filesystem::exists(at(std::to_string(gone) + ".1.file")));
    std::filesystem::remove_all(place);
}

// The locale rows can fail only where the locale is really there: a program that takes
// the locale from the environment must see it.
TEST_F(Harness, EveryBuiltLocaleLoads)
{
    ASSERT_GT(harness::builtLocales().size(), 1U);
    for (const std::string& locale : harness::builtLocales()) {
        Launch run = probe({"--probe-locale"});
        run.environment = harness::localeEnvironment(locale);
        EXPECT_EQ(child::run(run).out, locale + ".UTF-8\n");
    }
    Launch missing = probe({"--probe-locale"});
    missing.environment = harness::missingLocale();
    EXPECT_EQ(child::run(missing).out, "none\n");
}

// German's system messages are there too: the error line must not take them.
TEST_F(Harness, GermanLocaleIsInstalled)
{
    Launch run = probe({"--probe-strerror"});
    run.environment = harness::germanLocale();
    const Result german = child::run(run);
    EXPECT_EQ(german.out,
              "Auf dem Ger\xc3\xa4t ist kein Speicherplatz mehr verf\xc3\xbc"
              "gbar\n")
        << describe(german);
    run.environment.emplace();
    EXPECT_EQ(child::run(run).out, "No space left on device\n");
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): main gets argv as a bare pointer
    const std::vector<std::string> options(argv + 1, argv + argc);
    const auto unknown = std::find_if_not(options.begin(), options.end(), harness::takeOption);
    if (unknown != options.end()) {
        std::cerr << "unknown option " << *unknown << "; known: " << harness::kOptionsUsage << "\n";
        return 2;
    }
    return RUN_ALL_TESTS();
}
