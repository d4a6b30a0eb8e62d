/*
 * Turns command-line options one at a time into a single process-wide settings object, which the
 * rest of the harness reads through a const reference. Paths become absolute as they are taken, so
 * options should be parsed before the working directory changes. An option given twice keeps its
 * last value, except that probes for different ABIs add up.
 */
#include "options.hpp"

#include <filesystem>

namespace harness {
namespace {

Options& mutableOptions()
{
    static Options instance;
    return instance;
}

}  // namespace

const char* const kOptionsUsage =
    "--probe=PATH (the harness's probe program) --probe-ABI=PATH (the probe built for another ABI the "
    "host may run: i386, x32) --locales=DIR (where the German locale was built) "
    "--call-lists=DIR (the lists of calls each ABI's sound program makes) --seed=N (what the start "
    "conditions' worlds are drawn from) --time-limit=SECONDS "
    "--record-starts=FILE (the pid of each start, a line each)";

const Options& options()
{
    return mutableOptions();
}

bool takeOption(const std::string& option)
{
    std::string value;
    // Sets value only on a match, so each branch below reads the text after its own prefix.
    const auto given = [&option, &value](const std::string& prefix) {
        if (option.rfind(prefix, 0) != 0) {
            return false;
        }
        value = option.substr(prefix.size());
        return true;
    };
    Options& taken = mutableOptions();
    if (given("--probe=")) {
        taken.probe = absolute(value);
    } else if (const std::size_t equals = option.find('='); option.rfind("--probe-", 0) == 0 &&
                                                            equals != std::string::npos &&
                                                            given(option.substr(0, equals + 1))) {
        // For --probe-i386=/tmp/p, equals is 12 and the key is the 4 characters from 8, "i386"; a
        // later '=' stays in the path.
        taken.abiProbes[option.substr(std::string("--probe-").size(),
                                      equals - std::string("--probe-").size())] = absolute(value);
    } else if (given("--locales=")) {
        taken.locales = absolute(value);
    } else if (given("--call-lists=")) {
        taken.callLists = absolute(value);
    } else if (given("--seed=")) {
        // Text that is no number throws here instead of returning false.
        taken.seed = std::stoul(value);
    } else if (given("--time-limit=")) {
        taken.timeLimit = std::chrono::seconds(std::stoi(value));
    } else if (given("--record-starts=")) {
        child::recordStartsIn(absolute(value));
    } else {
        return false;
    }
    return true;
}

std::string absolute(const std::string& path)
{
    // Normalising is purely textual: /a/b/../c becomes /a/c even if b is a symbolic link.
    return path.empty() ? path : std::filesystem::absolute(path).lexically_normal().string();
}

}  // namespace harness
