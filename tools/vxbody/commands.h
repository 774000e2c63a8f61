// The subcommands of vxbody.
#pragma once

#include <cstdio>

#include "options.h"

namespace vxhost {

class Progress;

// Runs the command; results go to out, progress and errors to progress and
// err.  Returns the process exit code.
int runCommand(const CommandLine& cmd, Progress& progress, std::FILE* out, std::FILE* err);

}  // namespace vxhost
