// The tool's link to the body library: one body, one message window, Ctrl-C.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "vxbody/vxbody.h"

namespace vxhost {

// ---- Ctrl-C ---------------------------------------------------------------

// While it lives, the first SIGINT only records the request (the running
// operation is then cancelled through the library); a second one ends the
// process as usual.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction previous_ {};
};

bool interruptRequested();
void requestInterrupt();  // what the SIGINT handler does
void clearInterrupt();

// ---- The body and its messages ---------------------------------------------

enum class BodyKind : int32_t { Device = 0, Demo = 1 };

struct HostMessage {
    int32_t code = -1;  // wParam
    int32_t value = 0;  // lParam
};

// The message number the tool puts into the settings record.
inline constexpr uint32_t kToolMessageId = 0x8001;

// Creates the body (InitLib) and a message window in callback mode on the
// calling thread; the destructor closes the connection, destroys the body
// and the window.  Only one Host may live at a time (the library has one
// body).
class Host {
public:
    explicit Host(BodyKind kind);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    BodyKind kind() const { return kind_; }
    int32_t initStatus() const { return initStatus_; }
    uint32_t window() const { return window_; }

    // Puts the window and the message number into a settings record.
    void attach(VXBodySettingStruct& s) const;

    // setConnectBody; remembers the connection for the destructor when the
    // body keeps it (0, and the two "lenses dropped" statuses).
    int32_t connect(int32_t serialNo, const std::string& folder);
    bool connected() const { return connected_; }

    // Called for every message as it is handled, on this thread.  Messages
    // sent by the body on this thread (the dark frames inside
    // setBodySetting) are handled at once.
    void setObserver(std::function<void(const HostMessage&)> observer);
    // Called for every message as well, before the observer; it stays when
    // the observer changes (a server's event stream listens here).
    void setTap(std::function<void(const HostMessage&)> tap);

    // Gives up waiting after this long (0: wait as long as it takes).
    void setWaitLimit(std::chrono::milliseconds limit) { waitLimit_ = limit; }

    struct WaitResult {
        std::optional<HostMessage> last;  // the final message; empty on time-out
        bool interrupted = false;         // Ctrl-C came while waiting
    };
    // Handles messages until one with a code in finalCodes arrives.  On
    // Ctrl-C it asks the library to cancel (setUserCancel) once and keeps
    // waiting for the operation's last message.
    WaitResult waitFor(std::initializer_list<int32_t> finalCodes);

    // Handles what is queued, waiting up to timeoutMs for the first message.
    void pump(int32_t timeoutMs);
    // Forgets the messages handled so far, so that a later waitFor does not
    // take a final message nobody waited for (a server between its jobs).
    void discardReceived() { received_.clear(); }

    // True when a cancel was passed to the library since the last reset.
    bool cancelSent() const { return cancelSent_; }
    void resetCancel() { cancelSent_ = false; }

    // Asks, from any thread, for what runs to be cancelled: passed to the
    // library like a Ctrl-C at the next message or wait slice, until it is
    // withdrawn.
    void requestCancel() { cancelRequested_.store(true); }
    void withdrawCancel() { cancelRequested_.store(false); }

private:
    static void onMessage(void* context, const VXHostMessage* msg);
    void handle(const VXHostMessage& msg);
    void forwardInterrupt();

    BodyKind kind_;
    int32_t initStatus_ = 0;
    uint32_t window_ = 0;
    bool connected_ = false;
    bool cancelSent_ = false;
    std::atomic<bool> cancelRequested_{false};
    std::chrono::milliseconds waitLimit_{0};
    std::function<void(const HostMessage&)> observer_;
    std::function<void(const HostMessage&)> tap_;
    std::vector<HostMessage> received_;
};

// The instruments the library lists (getConnectedList): the non-empty
// entries of its eight.
std::vector<int64_t> listInstruments();

}  // namespace vxhost
