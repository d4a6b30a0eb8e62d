// The words in which the probe reports what it was started with, shared by the probe and by
// the harness test that predicts its report.
#pragma once

#include "hex.hpp"

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace probe_report {

// Arguments and environment entries are reported in hex, so that every byte counts.
inline std::string nameLine(const std::string& argv0)
{
    return "name " + hex::encode(argv0) + "\n";
}

inline std::string argumentLine(const std::string& argument)
{
    return "arg " + hex::encode(argument) + "\n";
}

inline std::string environmentLine(const std::string& entry)
{
    return "var " + hex::encode(entry) + "\n";
}

// How many seccomp filters this process is under, as the kernel says in /proc/self/status.
inline int seccompFilters()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Seccomp_filters:", 0) == 0) {
            return std::stoi(line.substr(line.find_first_not_of(" \t", 16)));
        }
    }
    return 0;
}

inline std::vector<std::string> environment()
{
    std::vector<std::string> entries;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): environ is a bare C array
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

}  // namespace probe_report
