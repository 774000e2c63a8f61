/*
 * Keeps the Ctrl-C request in a flag that the signal handler can set, and wraps the library's
 * single body. Host creates the body and a message window. The library calls onMessage, which
 * keeps messages carrying kToolMessageId in received_, passes them to the tap and then the
 * observer, and forwards any pending cancel. waitFor scans received_ for a final code and pumps
 * the window in slices between scans. listInstruments reads the library's fixed-size list.
 */
#include "session.h"

#include <algorithm>
#include <array>

namespace vxhost {
namespace {

volatile std::sig_atomic_t g_interrupt = 0;

extern "C" void onSigint(int) { g_interrupt = 1; }

// Length of each pump in waitFor, which bounds how late a cancel or the wait limit is noticed.
constexpr int32_t kPumpSliceMs = 50;
constexpr int32_t kListEntries = 8;
constexpr int64_t kEmptyListEntry = -1;
// Connections the body keeps although some lenses were dropped.
constexpr int32_t kLensesMissing = -72000;
constexpr int32_t kLensesOutdated = -74000;

}  // namespace

InterruptGuard::InterruptGuard() {
    struct sigaction action {};
    action.sa_handler = onSigint;
    sigemptyset(&action.sa_mask);
    // The first Ctrl-C is ours; the second one takes the default way out.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &previous_);
}

InterruptGuard::~InterruptGuard() { sigaction(SIGINT, &previous_, nullptr); }

bool interruptRequested() { return g_interrupt != 0; }
void requestInterrupt() { g_interrupt = 1; }
void clearInterrupt() { g_interrupt = 0; }

Host::Host(BodyKind kind) : kind_(kind) {
    initStatus_ = InitLib(static_cast<int32_t>(kind));
    // The code treats a window of 0 as none: attach then sets no message number, pump does
    // nothing, and waitFor stops after a single scan.
    window_ = VXCreateMessageWindow(&Host::onMessage, this);
}

Host::~Host() {
    if (connected_) setCloseBody();
    // Destroying the body stops its threads; the window goes after it so
    // that no message is left waiting for it.
    InitDLL();
    if (window_ != 0) VXDestroyMessageWindow(window_);
}

void Host::attach(VXBodySettingStruct& s) const {
    s.hwndParent = window_;
    s.messageId = window_ != 0 ? kToolMessageId : 0;
}

int32_t Host::connect(int32_t serialNo, const std::string& folder) {
    const int32_t r = setConnectBody(serialNo, folder.c_str());
    // Any other status leaves connected_ false, so the destructor skips setCloseBody.
    connected_ = r == 0 || r == kLensesMissing || r == kLensesOutdated;
    return r;
}

void Host::setObserver(std::function<void(const HostMessage&)> observer) {
    observer_ = std::move(observer);
}

void Host::setTap(std::function<void(const HostMessage&)> tap) { tap_ = std::move(tap); }

void Host::onMessage(void* context, const VXHostMessage* msg) {
    if (context != nullptr && msg != nullptr) static_cast<Host*>(context)->handle(*msg);
}

void Host::handle(const VXHostMessage& msg) {
    if (msg.message != kToolMessageId) return;
    const HostMessage m{msg.wParam, msg.lParam};
    // Stored before the callbacks run, so that a later scan in waitFor finds the message.
    received_.push_back(m);
    if (tap_) tap_(m);
    if (observer_) observer_(m);
    // Messages sent on this thread arrive while a long call (the dark
    // frames) holds it: pass a Ctrl-C on from here as well.
    forwardInterrupt();
}

void Host::forwardInterrupt() {
    // cancelSent_ limits setUserCancel to one call until resetCancel. cancelRequested_ is atomic
    // because requestCancel may come from another thread.
    if ((interruptRequested() || cancelRequested_.load()) && !cancelSent_) {
        setUserCancel();
        cancelSent_ = true;
    }
}

void Host::pump(int32_t timeoutMs) {
    if (window_ != 0) VXPumpMessages(window_, timeoutMs);
}

Host::WaitResult Host::waitFor(std::initializer_list<int32_t> finalCodes) {
    WaitResult result;
    const auto start = std::chrono::steady_clock::now();
    std::size_t seen = 0;
    for (;;) {
        // seen persists across pumps, so each message is checked only once. Example: codes 5, 7
        // and 9 with finalCodes {7} return 7 and leave 9 in received_ for the next wait.
        for (; seen < received_.size(); ++seen) {
            if (std::find(finalCodes.begin(), finalCodes.end(), received_[seen].code) !=
                finalCodes.end()) {
                result.last = received_[seen];
                received_.erase(received_.begin(),
                                received_.begin() + static_cast<std::ptrdiff_t>(seen + 1));
                // Reports any cancel sent since the last resetCancel, not only one sent during
                // this wait.
                result.interrupted = cancelSent_;
                return result;
            }
        }
        forwardInterrupt();
        if (waitLimit_.count() > 0 && std::chrono::steady_clock::now() - start > waitLimit_) break;
        if (window_ == 0) break;
        pump(kPumpSliceMs);
    }
    received_.clear();
    result.interrupted = cancelSent_;
    return result;
}

std::vector<int64_t> listInstruments() {
    std::array<int64_t, kListEntries> list{};
    list.fill(kEmptyListEntry);
    std::vector<int64_t> found;
    // Slots prefilled with kEmptyListEntry mark the unused entries; a negative status returns an
    // empty list.
    if (getConnectedList(list.data()) < 0) return found;
    for (int64_t id : list)
        if (id != kEmptyListEntry) found.push_back(id);
    return found;
}

}  // namespace vxhost
