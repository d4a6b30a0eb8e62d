// What the harness's own cases and the program's cases both take from the command line.
#pragma once

#include "child.hpp"

#include <chrono>
#include <map>
#include <string>

namespace harness {

struct Options {
    std::string probe;      // the harness's own test program
    std::string locales;    // a directory holding the de_DE.UTF-8 locale
    std::string callLists;  // a directory of lists of the calls the sound program makes, one per ABI
    // The same probe built for the other system call tables the host may run (i386, x32), by name.
    std::map<std::string, std::string> abiProbes;
    // What the drawn worlds of the start conditions are drawn from: a run's seed, which
    // draws the same worlds again.
    unsigned long seed = 0;
    // A child still running after this long is killed.
    std::chrono::seconds timeLimit = child::Launch{}.timeLimit;
};

const Options& options();

// Takes <option> where it is one of these; false where it is none:
extern const char* const kOptionsUsage;
bool takeOption(const std::string& option);

// A path as given, made absolute: the child is started from the case's own directory, where
// a relative path would name something else, or nothing.
std::string absolute(const std::string& path);

}  // namespace harness
