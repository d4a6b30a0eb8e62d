#include "suite.hpp"

#include "probe_report.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace suite {
namespace {

Settings& mutableSettings()
{
    static Settings instance;
    return instance;
}

void addArguments(child::Launch& run, const std::vector<std::string>& arguments)
{
    run.command.insert(run.command.end(), arguments.begin(), arguments.end());
}

// What a build wrote beside its program, in build-info.txt (key=value lines).
struct BuildInfo {
    std::string program;
    std::string width;
    std::string byteOrder;
    std::string platform;
    std::string link;
    std::vector<std::string> emulator;
};

std::optional<BuildInfo> readBuildInfo(const std::string& buildDir)
{
    std::ifstream file(buildDir + "/build-info.txt");
    if (!file) {
        return std::nullopt;
    }
    BuildInfo info;
    for (std::string line; std::getline(file, line);) {
        const std::size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (key == "program") {
            info.program = value;
        } else if (key == "width") {
            info.width = value;
        } else if (key == "byte-order") {
            info.byteOrder = value;
        } else if (key == "platform") {
            info.platform = value;
        } else if (key == "link") {
            info.link = value;
        } else if (key == "emulator") {
            info.emulator.push_back(value);
        }
    }
    return info;
}

// Records in the suite's result (--gtest_output) which build it tested, so that whoever reads
// the result can tell it is that build's.
class TestedBuild : public testing::Environment {
public:
    TestedBuild(std::string program, BuildInfo info) : program_(std::move(program)), info_(std::move(info)) {}

    void SetUp() override
    {
        testing::Test::RecordProperty("program", program_);
        testing::Test::RecordProperty("width", info_.width);
        testing::Test::RecordProperty("byte-order", info_.byteOrder);
        testing::Test::RecordProperty("platform", info_.platform);
    }

private:
    std::string program_;
    BuildInfo info_;
};

// The child is started with the path as given, from the case's own directory: a relative
// path would name something else there, or nothing.
std::string absolute(const std::string& path)
{
    return path.empty() ? path : std::filesystem::absolute(path).lexically_normal().string();
}

}  // namespace

const Settings& settings()
{
    return mutableSettings();
}

std::optional<std::string> whyNotAloneInItsProcess()
{
    if (settings().command.size() > 1) {
        return "under an emulator or another tool, the process is that tool's and makes its calls";
    }
    if (settings().link.rfind("static", 0) != 0) {
        return "a dynamically linked program's loader opens and maps its libraries in the same process";
    }
    return std::nullopt;
}

std::vector<std::string> germanLocale()
{
    return {"LOCPATH=" + settings().locales, "LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8", "LANGUAGE=de"};
}

std::vector<std::string> missingLocale()
{
    return {"LANG=xx_YY.UTF-8", "LC_ALL=xx_YY.UTF-8"};
}

// A program looks at its first argument first: every one-letter option, in either case, with
// one dash and with two, and the words a program's options are usually made of, each alone.
std::vector<Condition> optionConditions()
{
    std::vector<std::pair<std::string, std::string>> options;  // row name, argument
    for (const std::string_view letters : {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}) {
        for (const char letter : letters) {
            const std::string name = std::isupper(static_cast<unsigned char>(letter)) != 0
                                         ? std::string("upper_") + letter
                                         : std::string(1, letter);
            options.emplace_back("args_dash_" + name, std::string("-") + letter);
            options.emplace_back("args_dashes_" + name, std::string("--") + letter);
        }
    }
    for (const char* word : {"version", "help", "usage", "verbose", "quiet", "debug", "list", "all", "long",
                             "json", "color", "bytes", "bits", "size", "sizes", "type", "types"}) {
        options.emplace_back(std::string("args_word_") + word, std::string("--") + word);
        options.emplace_back(std::string("args_word_dash_") + word, std::string("-") + word);
        options.emplace_back(std::string("args_word_bare_") + word, word);
    }
    options.emplace_back("args_question_mark", "-?");
    std::vector<Condition> rows;
    rows.reserve(options.size());
    for (const auto& [name, argument] : options) {
        rows.push_back({name, [argument = argument](child::Launch& run) { addArguments(run, {argument}); }});
    }
    return rows;
}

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
            {"stdout_terminal", [](Launch& run) { run.output = Output::Terminal; }},
            {"stdout_seqpacket", [](Launch& run) { run.output = Output::Seqpacket; }},
            // Standard input is never read, so nothing there can make the program wait.
            {"stdin_closed", [](Launch& run) { run.input = Input::Closed; }},
            {"stdin_silent_pipe", [](Launch& run) { run.input = Input::SilentPipe; }},
            {"stdin_terminal", [](Launch& run) { run.input = Input::Terminal; }},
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
            {"args_long", [](Launch& run) { addArguments(run, {std::string(100000, 'a')}); }},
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
        };
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }();
    return rows;
}

const std::vector<Condition>& namingConditions()
{
    using child::Launch;
    static const std::vector<Condition> rows{
        {"argv0_other", [](Launch& run) { run.argv0 = "other-name"; }},
        {"argv_empty", [](Launch& run) { run.emptyArgv = true; }},
    };
    return rows;
}

child::Launch startedWith(const Condition& condition, child::Launch base)
{
    condition.apply(base);
    return base;
}

}  // namespace suite

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    suite::Settings& settings = suite::mutableSettings();
    std::string program;
    suite::BuildInfo built;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): main gets argv as a bare pointer
    const std::vector<std::string> options(argv + 1, argv + argc);
    for (const std::string& option : options) {
        const auto given = [&option](const std::string& prefix, std::string* value = nullptr) {
            if (option.rfind(prefix, 0) != 0) {
                return false;
            }
            if (value != nullptr) {
                *value = option.substr(prefix.size());
            }
            return true;
        };
        std::string value;
        if (given("--build=", &value)) {
            const std::optional<suite::BuildInfo> info = suite::readBuildInfo(value);
            if (!info) {
                std::cerr << "there is no " << value << "/build-info.txt: is that a configured build?\n";
                return 2;
            }
            built = *info;
        } else if (given("--program=", &value)) {
            program = suite::absolute(value);
        } else if (given("--probe=", &value)) {
            settings.probe = suite::absolute(value);
        } else if (given("--locales=", &value)) {
            settings.locales = suite::absolute(value);
        } else if (given("--emulator=", &value)) {
            settings.command.push_back(value);
        } else if (given("--time-limit=", &value)) {
            settings.timeLimit = std::chrono::seconds(std::stoi(value));
        } else if (given("--record-starts=", &value)) {
            child::recordStartsIn(suite::absolute(value));
        } else if (given("--under-valgrind")) {
            settings.underValgrind = true;
        } else if (given("--require-all")) {
            settings.requireAll = true;
        } else {
            std::cerr << "unknown option " << option
                      << "; known: --build=DIR (a build tree, whose build-info.txt names the program) "
                         "--program=PATH (another program to test as that build) --emulator=WORD (a word "
                         "to run it with, once each) --probe=PATH (the harness's probe program) "
                         "--locales=DIR (where the German locale was built) --time-limit=SECONDS "
                         "--record-starts=FILE (the pid of each start, a line each) --under-valgrind "
                         "--require-all\n";
            return 2;
        }
    }
    settings.width = built.width;
    settings.platform = built.platform;
    settings.link = built.link;
    settings.command.insert(settings.command.end(), built.emulator.begin(), built.emulator.end());
    settings.command.push_back(program.empty() ? built.program : program);
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): GoogleTest owns its environments
    testing::AddGlobalTestEnvironment(new suite::TestedBuild(settings.command.back(), built));
    return RUN_ALL_TESTS();
}
