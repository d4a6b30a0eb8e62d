/*
 * Gathers what is known of one build and its runner into a single process-wide Settings, then runs
 * the GoogleTest cases against it. Data flows one way: main reads build-info.txt and the options,
 * fills the record through mutableSettings, and the rest reads it through settings(). The query
 * functions judge from the command, the link kind and the valgrind flag how the program's process
 * can be observed. They call command.front(), so they need main to have appended the program
 * first.
 */
#include "suite.hpp"

#include "hex.hpp"
#include "options.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace suite {
namespace {

Settings& mutableSettings()
{
    static Settings instance;
    return instance;
}

// What a build wrote beside its program, in build-info.txt (key=value lines).
struct BuildInfo {
    std::string program;
    std::string width;
    std::string report;
    std::string platform;
    std::string link;
    std::string target;
    std::string sanitizers;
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
        // The split is at the first '=', so a value may hold more of them: "emulator=a=b" gives
        // key "emulator" and value "a=b". Without any '=', find gives npos, the whole line becomes
        // the key and the value is empty.
        const std::size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (key == "program") {
            info.program = value;
        } else if (key == "width") {
            info.width = value;
        } else if (key == "report-hex") {
            // A value that does not decode leaves the report empty, just as a missing key does.
            info.report = hex::decode(value).value_or("");
        } else if (key == "platform") {
            info.platform = value;
        } else if (key == "link") {
            info.link = value;
        } else if (key == "target") {
            info.target = value;
        } else if (key == "sanitizers") {
            info.sanitizers = value;
        } else if (key == "emulator") {
            // This key may repeat, one word per line, and file order becomes argument order. For
            // the other keys the last line wins.
            info.emulator.push_back(value);
        }
    }
    return info;
}

// Records in the suite's result (--gtest_output) which program its cases ran, so that
// whoever reads the result can tell it is that build's. GoogleTest writes each byte of a
// non-ASCII path as a character of its own, so the path is given in hexadecimal too.
class TestedBuild : public testing::Environment {
public:
    explicit TestedBuild(std::string program) : program_(std::move(program)) {}

    void SetUp() override
    {
        // Environments are set up before the first test starts, so these properties belong to the
        // whole run and not to one case.
        testing::Test::RecordProperty("program", program_);
        testing::Test::RecordProperty("program-hex", hex::encode(program_));
    }

private:
    std::string program_;
};

}  // namespace

const Settings& settings()
{
    return mutableSettings();
}

namespace {

// A dynamic build's calls are its loader's too.
std::optional<std::string> whyNotStatic()
{
    // rfind from position 0 is a prefix test, so "static" and "static-pie" both pass. An empty
    // link does not, and counts as dynamic.
    if (settings().link.rfind("static", 0) != 0) {
        return "a dynamically linked program's loader opens and maps its libraries in the same process";
    }
    return std::nullopt;
}

}  // namespace

bool underQemuUser()
{
    // Only the first word is judged, without its directory: "/usr/bin/qemu-arm" gives "qemu-arm".
    // The qemu-system names are excluded because they emulate a whole machine, not one process.
    const std::string runner = std::filesystem::path(settings().command.front()).filename();
    return settings().command.size() > 1 && runner.rfind("qemu-", 0) == 0 &&
           runner.rfind("qemu-system", 0) != 0;
}

std::optional<std::string> whyNotAloneInItsProcess()
{
    if (settings().command.size() > 1) {
        return "under an emulator or another tool, the process is that tool's and makes its calls";
    }
    return whyNotStatic();
}

CallView callView()
{
    // Exactly one of the two strings is filled on every path. The link kind comes first, as it
    // rules out a view under any runner.
    if (const auto why = whyNotStatic()) {
        return {"", *why};
    }
    // Must precede the size test: --under-valgrind adds no word to the command, so a lone program
    // would otherwise be reported as "native".
    if (settings().underValgrind) {
        return {"", "under valgrind, the process is valgrind's and makes its calls"};
    }
    if (settings().command.size() == 1) {
        return {"native", ""};
    }
    if (underQemuUser()) {
        return {"qemu", ""};
    }
    const std::string runner = std::filesystem::path(settings().command.front()).filename();
    if (runner == "wasi-run") {
        return {"wasi", ""};
    }
    if (runner == "wine-run") {
        return {"wine", ""};
    }
    return {"", runner + " shows the suite no log of the program's own calls"};
}

}  // namespace suite

int main(int argc, char** argv)
{
    // Must come before the options are copied: GoogleTest removes its own flags from argv and
    // lowers argc, and what remains would otherwise be refused as unknown.
    testing::InitGoogleTest(&argc, argv);
    suite::Settings& settings = suite::mutableSettings();
    std::string program;
    suite::BuildInfo built;
    bool native = false;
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
            program = harness::absolute(value);
        } else if (given("--emulator=", &value)) {
            settings.command.push_back(value);
        } else if (given("--native")) {
            native = true;
        } else if (given("--under-valgrind")) {
            settings.underValgrind = true;
        } else if (!harness::takeOption(option)) {
            std::cerr
                << "unknown option " << option
                << "; known: --build=DIR (a build tree, whose build-info.txt names the program) "
                   "--program=PATH (another program to test as that build) --emulator=WORD (a word "
                   "to run it with, once each) --native (run the build's program without its emulator: the "
                   "suite runs on the program's own processor) --under-valgrind "
                << harness::kOptionsUsage << "\n";
            return 2;
        }
    }
    settings.width = built.width;
    settings.report = built.report;
    settings.platform = built.platform;
    settings.link = built.link;
    settings.target = built.target;
    settings.sanitizers = built.sanitizers;
    settings.insideTheEmulator = native;
    if (!native) {
        // Words from --emulator are already in place, so they stand outermost: --emulator=a with a
        // build emulator of "b c" gives a, b, c, then the program. --native drops only the build's
        // words.
        settings.command.insert(settings.command.end(), built.emulator.begin(), built.emulator.end());
    }
    // The program goes last, so back() names it below, and a command of size one means that
    // nothing runs in front of it.
    settings.command.push_back(program.empty() ? built.program : program);
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): GoogleTest owns its environments
    testing::AddGlobalTestEnvironment(new suite::TestedBuild(settings.command.back()));
    return RUN_ALL_TESTS();
}
