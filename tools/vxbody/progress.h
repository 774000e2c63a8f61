// Progress of the long steps: a bar on a terminal, one line per step
// otherwise (logs, pipes, tests).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace vxhost {

// What a listener of the progress hears: the same calls, as they come.
struct ProgressEvent {
    enum class Kind { Begin, Step, Finish, Note };
    Kind kind = Kind::Note;
    std::string_view task;  // empty for a note
    int32_t total = 0;
    int32_t done = 0;
    std::string_view text;  // the step's label, the outcome or the note
};

class Progress {
public:
    // terminal: draw a bar that redraws itself; otherwise print plain lines.
    // A null out prints nothing (a listener may still hear everything).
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

    // Hears every begin, step, finish and note, on the calling thread.
    void setListener(std::function<void(const ProgressEvent&)> listener);

private:
    void drawBar(std::string_view label);
    void clearBar();
    void tell(ProgressEvent::Kind kind, std::string_view text);

    std::FILE* out_;
    bool terminal_;
    bool active_ = false;
    bool barShown_ = false;
    std::string task_;
    int32_t total_ = 0;
    int32_t done_ = 0;
    std::function<void(const ProgressEvent&)> listener_;
};

}  // namespace vxhost
