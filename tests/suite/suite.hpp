// What the behaviour suite shares between the program's cases and the harness's own: the
// settings it was started with, and the table of start conditions under which the program
// must print the same report.
#pragma once

#include "child.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace suite {

struct Settings {
    std::vector<std::string> command;  // what runs the program: an emulator's words, then the program
    std::string width;                 // the pointer width of the build, in bytes
    std::string platform;              // linux, windows or wasi
    std::string link;                  // static-pie, static, dynamic-pie or dynamic
    std::string probe;                 // the harness's own test program
    std::string locales;               // a directory holding the de_DE.UTF-8 locale
    bool requireAll = false;           // a case that cannot run here fails rather than skips
    // Every start runs under valgrind, which opens its log on the lowest free descriptor and
    // writes it under the program's file size limit.
    bool underValgrind = false;
    // A child still running after this long is killed.
    std::chrono::seconds timeLimit = child::Launch{}.timeLimit;
};

const Settings& settings();

// The environment of a German locale that is really installed.
std::vector<std::string> germanLocale();

// The environment of a locale that is installed nowhere.
std::vector<std::string> missingLocale();

struct Condition {
    std::string name;
    std::function<void(child::Launch&)> apply;
};

const std::vector<Condition>& startConditions();

// Starts under another name: another argv[0], or no argv at all. Only a program started
// directly gets these; under an emulator the emulator's name would change.
const std::vector<Condition>& namingConditions();

// The launch a condition makes of a base launch.
child::Launch startedWith(const Condition& condition, child::Launch base);

// Each table row names its case, so that ctest lists the case by what it covers and a
// failure message shows the row by that name rather than as raw bytes.
constexpr auto nameOfRow = [](const auto& row) { return std::string(row.param.name); };

// Whether a build's program runs with nothing in front of it and no loader of its own, so
// that a filter or a limit on its process meets the program's calls alone; else why not.
std::optional<std::string> whyNotAloneInItsProcess();

template <class Row, class = decltype(Row::name)>
std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.name;
}

}  // namespace suite
