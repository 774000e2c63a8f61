// Progress of the long steps: a bar on a terminal, one line per step
// otherwise (logs, pipes, tests).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vxhost {

class Progress {
public:
    // terminal: draw a bar that redraws itself; otherwise print plain lines.
    Progress(std::FILE* out, bool terminal);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // True when out is a terminal.
    static bool isTerminal(std::FILE* out);

    // Starts a task of total steps (0 or less: the total is not known).
    void begin(std::string_view task, int32_t total);
    // done steps of the task are complete; label names the current one.
    void step(int32_t done, std::string_view label);
    // Ends the task with a short outcome ("done", "cancelled", ...).
    void finish(std::string_view outcome);
    // A line of its own, outside the bar.
    void note(std::string_view text);

private:
    void drawBar(std::string_view label);
    void clearBar();

    std::FILE* out_;
    bool terminal_;
    bool active_ = false;
    bool barShown_ = false;
    std::string task_;
    int32_t total_ = 0;
    int32_t done_ = 0;
};

}  // namespace vxhost
