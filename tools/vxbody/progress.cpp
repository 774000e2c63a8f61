/*
 * Reports one task at a time through begin, step and finish, plus notes that stand outside any
 * task. Each call first hands an event to the listener, then writes to out_: on a terminal, a bar
 * redrawn in place; otherwise, one plain line per call. barShown_ tells note whether the current
 * line holds a bar to wipe before printing and to redraw afterwards. A task still open on
 * destruction is finished as "stopped".
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>

namespace vxhost {
namespace {
constexpr int32_t kBarWidth = 30;
}

Progress::Progress(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

Progress::~Progress() {
    if (active_) finish("stopped");
}

bool Progress::isTerminal(std::FILE* out) { return out != nullptr && isatty(fileno(out)) == 1; }

void Progress::begin(std::string_view task, int32_t total) {
    // A task still open is closed as "done" first, which fills its count up to its total.
    if (active_) finish("done");
    task_.assign(task);
    total_ = total;
    done_ = 0;
    active_ = true;
    tell(ProgressEvent::Kind::Begin, "");
    if (out_ == nullptr) return;
    if (terminal_)
        drawBar("");
    else
        std::fprintf(out_, "%s: started\n", task_.c_str());
    std::fflush(out_);
}

void Progress::step(int32_t done, std::string_view label) {
    // Steps outside a task are dropped, and the listener hears nothing of them.
    if (!active_) return;
    done_ = done;
    tell(ProgressEvent::Kind::Step, label);
    if (out_ == nullptr) return;
    if (terminal_) {
        drawBar(label);
    } else if (total_ > 0) {
        std::fprintf(out_, "%s: %d/%d %.*s\n", task_.c_str(), done_, total_,
                     static_cast<int>(label.size()), label.data());
    } else {
        std::fprintf(out_, "%s: %.*s\n", task_.c_str(), static_cast<int>(label.size()),
                     label.data());
    }
    std::fflush(out_);
}

void Progress::finish(std::string_view outcome) {
    if (!active_) return;
    active_ = false;
    // Only a "done" outcome with a known total fills the count; any other outcome keeps the last
    // step's count, so the bar shows where the task stopped.
    if (outcome == "done" && total_ > 0) done_ = total_;
    tell(ProgressEvent::Kind::Finish, outcome);
    if (out_ == nullptr) return;
    if (terminal_) {
        drawBar(outcome);
        std::fputc('\n', out_);
        // The newline leaves the final bar on a line of its own, so a later note must not wipe it.
        barShown_ = false;
    } else {
        std::fprintf(out_, "%s: %.*s\n", task_.c_str(), static_cast<int>(outcome.size()),
                     outcome.data());
    }
    std::fflush(out_);
}

void Progress::note(std::string_view text) {
    if (listener_) listener_({ProgressEvent::Kind::Note, {}, 0, 0, text});
    if (out_ == nullptr) return;
    clearBar();
    std::fprintf(out_, "%.*s\n", static_cast<int>(text.size()), text.data());
    if (active_ && terminal_) drawBar("");
    std::fflush(out_);
}

void Progress::setListener(std::function<void(const ProgressEvent&)> listener) {
    listener_ = std::move(listener);
}

void Progress::tell(ProgressEvent::Kind kind, std::string_view text) {
    if (listener_) listener_({kind, task_, total_, done_, text});
}

void Progress::drawBar(std::string_view label) {
    std::string bar(kBarWidth, ' ');
    if (total_ > 0) {
        // Example: done 7 of total 20 gives 7 * 30 / 20 = 10 hashes; the clamp keeps a count above
        // the total or below 0 inside the bar.
        const int32_t filled = std::clamp(done_ * kBarWidth / total_, 0, kBarWidth);
        std::fill_n(bar.begin(), filled, '#');
    }
    // "\r" returns to the start of the line, "\033[K" clears what is left.
    std::fprintf(out_, "\r%s [%s] %d/%d %.*s\033[K", task_.c_str(), bar.c_str(), done_,
                 std::max(total_, 0), static_cast<int>(label.size()), label.data());
    barShown_ = true;
}

void Progress::clearBar() {
    if (!terminal_ || !barShown_) return;
    std::fputs("\r\033[K", out_);
    barShown_ = false;
}

}  // namespace vxhost
