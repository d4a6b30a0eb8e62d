// The system calls the sound program is seen to make on one ABI, as a list a run is held to:
// natively through the harness's filter, under qemu-user through qemu's own log of the
// guest's calls, for WASI through the runner's log of its module's, and under wine through
// its trace of the DLL functions the program's own code calls. A line is a call's name, then
// INDEX=VALUE for each argument that must hold that value, where a VALUE in double quotes is
// the text the argument points at (a path); a call that may take several values has a line
// for each.
#pragma once

#include "child.hpp"

#include <string>
#include <utility>
#include <vector>

namespace allowed_calls {

// How a run's calls are seen, which is also how its list writes them: "native" names and
// values are the host kernel's (a value may be a name such as TCGETS); "qemu" ones are as
// qemu's log prints them, "syscall-N" for a call it does not name; "wasi" ones are the WASI
// functions, as the runner logs them; "wine" ones are the DLL functions the program calls.
struct List {
    std::string path;
    std::string view;
    struct Line {
        std::string call;
        std::vector<std::pair<unsigned, std::string>> arguments;
    };
    std::vector<Line> lines;
};

// Throws, naming the file and line, where a line does not read.
List read(const std::string& path, const std::string& view);

// The list as the harness's filter takes it; throws on a value it cannot resolve.
std::vector<child::Allowed> forFilter(const List& list);

// One call as it was seen: its name and each argument as a token, and what it returned where
// the log tells.
struct Seen {
    std::string call;
    std::vector<std::string> arguments;
    std::string result;
};

Seen seen(const child::Refused& call);

// Every call of qemu's -strace log, or of the WASI runner's, which writes it alike, in order.
std::vector<Seen> fromCallLog(const std::string& log);

// Every call into a DLL that the Windows program <program> makes from its own code, in order,
// from wine's relay and loaddll trace: "msvcrt.fwrite", each argument as a number. A call
// is the program's when it returns into the program's image, which is loaded where the trace
// says and is as large as the program's header says. Throws where the trace, not empty,
// never shows the program loaded.
std::vector<Seen> fromRelayLog(const std::string& log, const std::string& program);

bool holds(const List& list, const Seen& call);

// The line a list would need to hold the call: its name and the arguments that matter for it.
std::string lineFor(const Seen& call);

// The list as its file gives it, a line each.
std::string text(const List& list);

}  // namespace allowed_calls
