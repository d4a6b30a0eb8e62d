// The start conditions of a launch that the program's cases use, each a named row, so that
// the harness can show every one of them to arrive as asked before any case trusts it.
#pragma once

#include "child.hpp"

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace harness {

// A named start of the program: its launch, and, in the same row, what the program's case
// needs to know of it.
struct Condition {
    std::string name;
    std::function<void(child::Launch&)> apply;
    // For a failure: what the program must say of it, in the C library's words.
    std::string reason = {};
    // Where the case cannot apply: for a platform of the suite ("windows", "wasi"), why not.
    std::map<std::string, std::string> notOn = {};
};

// Under which the program must print the same report.
const std::vector<Condition>& startConditions();

// Starts under another name: another argv[0], or no argv at all. Only a program started
// directly gets these; under an emulator the emulator's name would change.
const std::vector<Condition>& namingConditions();

// Under which the report cannot be written, or cannot be closed; each with its reason. A row
// without one stops the table's first use (the listing of the cases), by its name.
const std::vector<Condition>& failureConditions();

// Every error a write or close of stdout can meet (a full disk, a quota, a device's failure, a
// file past its limit, a reader gone, a full non-blocking pipe, a bad or unwritable
// descriptor, a device that is no more, an interruption, a refusal, a socket's peer that reset
// or timed out or never connected, no buffer room), at each of the report's five writes and
// at its close: "enospc_at_write_3", "eio_at_close".
const std::vector<Condition>& stdoutErrors();

// Every signal a program can catch, block or ignore, by its name: "sighup", "sigrtmin_plus_3".
// The C library keeps the first real-time signals for itself, and they are not among them.
struct CatchableSignal {
    int number;
    std::string name;
};
const std::vector<CatchableSignal>& catchableSignals();

// The launch a condition makes of a base launch.
child::Launch startedWith(const Condition& condition, child::Launch base);

// The environment of a German locale that is really installed (where --locales says).
std::vector<std::string> germanLocale();

// The environment of a locale that is installed nowhere.
std::vector<std::string> missingLocale();

// The locales this tree builds, by name (fa_IR), and the environment that takes one of them.
std::vector<std::string> builtLocales();
std::vector<std::string> localeEnvironment(const std::string& locale);

// <text> as a terminal in its first mode shows it: each line feed as CR LF.
std::string crLfLines(const std::string& text);

// Each table row names its case, so that ctest lists the case by what it covers and a
// failure message shows the row by that name rather than as raw bytes.
constexpr auto nameOfRow = [](const auto& row) { return std::string(row.param.name); };

template <class Row, class = decltype(Row::name)>
std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.name;
}

}  // namespace harness
