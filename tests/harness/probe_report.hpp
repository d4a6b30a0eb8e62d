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

// Who this process is, and whether it holds any capability, as the kernel says in
// /proc/self/status: "user 65534 capabilities none" for nobody of a user namespace's.
inline std::string userLine(const std::string& user, bool capable)
{
    return "user " + user + " capabilities " + (capable ? "some" : "none") + "\n";
}

inline std::string userLine()
{
    std::ifstream status("/proc/self/status");
    std::string user = "?";
    bool capable = false;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) == 0) {
            user = std::to_string(std::stoul(line.substr(4)));
        } else if (line.rfind("CapEff:", 0) == 0) {
            capable = std::stoull(line.substr(7), nullptr, 16) != 0;
        }
    }
    return userLine(user, capable);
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
