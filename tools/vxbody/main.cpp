// vxbody: the command-line host of the body library.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "progress.h"
#include "session.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    vxhost::CommandLine cmd;
    const vxhost::ParseOutcome parsed = vxhost::parseCommandLine(args, cmd, std::cout, std::cerr);
    if (!parsed.run) return parsed.exitCode;
    std::cout.flush();

    vxhost::InterruptGuard interrupts;
    vxhost::Progress progress(stderr, vxhost::Progress::isTerminal(stderr));
    return vxhost::runCommand(cmd, progress, stdout, stderr);
}
