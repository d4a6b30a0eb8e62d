// Times commands side by side: every round runs each command once, in a fresh random
// order, so that a machine that is busier in one moment than in the next weighs on all of
// them alike. Each run gets only PATH=/usr/bin:/bin and /dev/null for its streams.
//
//   startup-interleave ROUNDS COMMAND [ARG...] [-- COMMAND [ARG...]]...
//
// Prints one line a command: the median wall time in microseconds, the median of the
// per-round ratios to the first command's time, and the median minor page faults.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

struct Sample {
    double microseconds = 0;
    long minorFaults = 0;
};

[[noreturn]] void quit(const std::string& why)
{
    std::cerr << "startup-interleave: " << why << '\n';
    std::exit(1);
}

Sample runOnce(std::vector<char*>& argv)
{
    static std::string path = "PATH=/usr/bin:/bin";
    std::vector<char*> environment{path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        quit("cannot set up a spawn");
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) !=
            0) {
            quit("cannot set up a spawn");
        }
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const std::string program = argv.front();
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environment.data()) != 0) {
        quit("cannot start " + program);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        quit(program + " did not end with status 0");
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    posix_spawn_file_actions_destroy(&actions);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): glibc declares the counts in unions
    return {took.count(), usage.ru_minflt};
}

template <class T>
T median(std::vector<T> values)
{
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): main gets argv as a bare pointer
    const std::vector<char*> words(argv + 1, argv + argc);
    const long rounds = words.empty() ? 0 : std::strtol(words.front(), nullptr, 10);
    if (words.size() < 2 || rounds < 1) {
        quit("usage: startup-interleave ROUNDS COMMAND [ARG...] [-- COMMAND [ARG...]]...");
    }
    std::vector<std::vector<char*>> commands(1);
    for (auto word = words.begin() + 1; word != words.end(); ++word) {
        if (std::string(*word) == "--") {
            commands.emplace_back();
        } else {
            commands.back().push_back(*word);
        }
    }
    for (auto& command : commands) {
        command.push_back(nullptr);
    }

    std::vector<std::vector<Sample>> samples(commands.size());
    std::vector<std::size_t> order(commands.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 shuffle(std::random_device{}());
    for (std::size_t round = 0; round < static_cast<std::size_t>(rounds); ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (const std::size_t i : order) {
            samples[i].push_back(runOnce(commands[i]));
        }
    }
    for (const auto& own : samples) {
        std::vector<double> times;
        std::vector<double> ratios;
        std::vector<long> faults;
        for (std::size_t round = 0; round < static_cast<std::size_t>(rounds); ++round) {
            times.push_back(own[round].microseconds);
            ratios.push_back(own[round].microseconds / samples[0][round].microseconds);
            faults.push_back(own[round].minorFaults);
        }
        std::cout << std::fixed << std::setprecision(0) << median(times) << ' ' << std::setprecision(2)
                  << median(ratios) << ' ' << median(faults) << '\n';
    }
    return 0;
}
