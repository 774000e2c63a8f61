#include "platform/notify.h"

#include <cstdio>
#include <mutex>

#include "vxbody/vxbody.h"

namespace vx {

namespace {

constexpr const char* kStderrPrefix = "vxbody: ";

struct NotifySink {
    // Recursive so that a handler may notify or replace itself.
    std::recursive_mutex mutex;
    VXNotifyHandler handler = nullptr;
    void* context = nullptr;
};

NotifySink& sink() {
    static NotifySink instance;
    return instance;
}

void writeLine(const std::string& text) {
    std::string line = kStderrPrefix;
    for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

void notifyUser(const std::string& text) {
    NotifySink& target = sink();
    std::lock_guard lock(target.mutex);
    if (target.handler)
        target.handler(target.context, text.c_str());
    else
        writeLine(text);
}

void setNotifyHandler(VXNotifyHandler handler, void* context) {
    try {
        NotifySink& target = sink();
        std::lock_guard lock(target.mutex);
        target.handler = handler;
        target.context = handler ? context : nullptr;
    } catch (...) {
        // Only a failing lock can throw; the old handler then stays.
    }
}

}  // namespace vx
