// vxbody: the command-line host of the body library.
#include <malloc.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "progress.h"
#include "session.h"

namespace {

// Blocks of this size and larger are mapped from the system and given back
// when freed.  Left to itself the allocator raises this bound to the largest
// block freed so far, and then keeps freed pictures, surfaces and copies in
// its heap: each picture written would add its size to the process for good.
constexpr int kOwnMappingBytes = 128 * 1024;

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    mallopt(M_TRIM_THRESHOLD, kOwnMappingBytes);
    std::vector<std::string> args(argv + 1, argv + argc);
    vxhost::CommandLine cmd;
    const vxhost::ParseOutcome parsed = vxhost::parseCommandLine(args, cmd, std::cout, std::cerr);
    if (!parsed.run) return parsed.exitCode;
    std::cout.flush();

    vxhost::InterruptGuard interrupts;
    vxhost::Progress progress(stderr, vxhost::Progress::isTerminal(stderr));
    return vxhost::runCommand(cmd, progress, stdout, stderr);
}
