// The command line of vxbody.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "options.h"

namespace vxhost {

struct ParseOutcome {
    bool run = false;  // false: nothing to do (help shown, or an error)
    int exitCode = 0;  // the process's exit code when run is false
};

// Exit codes of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;       // the instrument or the library reported a failure
inline constexpr int kExitUsage = 2;        // the command line is wrong
inline constexpr int kExitOutput = 3;       // the results could not be written
inline constexpr int kExitEnvironment = 4;  // a companion program or folder is missing
inline constexpr int kExitCancelled = 130;  // stopped with Ctrl-C

// args without the program name.  Help goes to out, errors to err.
ParseOutcome parseCommandLine(const std::vector<std::string>& args, CommandLine& cmd,
                              std::ostream& out, std::ostream& err);

}  // namespace vxhost
