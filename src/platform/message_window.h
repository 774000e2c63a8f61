#pragma once

// Message windows: how the library reaches its host.
//
// A host creates a window with VXCreateMessageWindow (see vxbody.h) and puts
// the handle into the settings record; the body posts and sends messages to
// it with the functions below.  The exported functions live in the api
// folder and call the ones declared here.  Each window has one queue; posted and sent
// messages come out in the order in which they went in.
//
// Callback mode (window created with a handler): the owner thread calls
// VXPumpMessages, which hands the messages queued so far to the handler one
// by one.  No internal lock is held while the handler runs, so a handler may
// post, send, create or destroy windows, and pump again.  Messages the
// handler itself queues wait for the next VXPumpMessages call.  When
// VXPumpMessages is called from a thread other than the owner it dispatches
// all the same, on that thread.
//
// Pull mode (window created without a handler): the host takes messages with
// VXGetMessage and handles them itself.  A sender waiting on a message that
// was taken that way is released by the next VXGetMessage or VXPumpMessages
// call on the same window (the host has come back for more, so it is done
// with the message), by the window's destruction or by its send group.
// VXPumpMessages on a pull-mode window dispatches nothing and returns 0 at
// once; VXGetMessage on a callback window takes the message without calling
// the handler.
//
// The field `sent` of a message is 1 when a sender waits for it to be
// handled, else 0.
//
// Destroying a window drops its queue and releases every sender waiting on
// it; a sender whose message is being handled at that moment is released
// when its handler returns.  A thread blocked in VXGetMessage on it returns
// -1, one blocked in VXPumpMessages returns the count dispatched so far.
//
// Handles count upwards from 1, skip 0 and handles in use, and are not
// reused until the 32-bit counter wraps.  VXCreateMessageWindow returns 0
// only when memory runs out.  No exception leaves the exported functions.

#include <cstdint>
#include <memory>

#include "vxbody/vxbody.h"

namespace vx {

struct SendGroupState;

// The window functions behind the exported VXCreateMessageWindow,
// VXDestroyMessageWindow, VXGetMessage and VXPumpMessages (see vxbody.h),
// with the same results.  No exception leaves them.
uint32_t createMessageWindow(VXMessageHandler handler, void* context);
int32_t destroyMessageWindow(uint32_t hwnd);
int32_t takeHostMessage(uint32_t hwnd, VXHostMessage* msg, int32_t timeoutMs);
int32_t pumpHostMessages(uint32_t hwnd, int32_t timeoutMs);

// Queues a message and returns at once: 1 when queued, 0 when dropped
// (handle 0, unknown or destroyed).
int32_t postHostMessage(uint32_t hwnd, uint32_t message, int32_t wParam, int32_t lParam);

// A set of sends that can be called off together, such as those of one body.
// release() wakes every send of the group that waits and makes later sends
// of the group queue their message like a post and return at once.
// Destroying the group releases it.  Thread-safe; release() may be called
// any number of times.  The group must outlive the start of every
// sendHostMessage call that names it.
class SendGroup {
public:
    SendGroup();
    ~SendGroup();
    SendGroup(const SendGroup&) = delete;
    SendGroup& operator=(const SendGroup&) = delete;

    void release();
    bool released() const;

private:
    friend int32_t sendHostMessage(uint32_t, uint32_t, int32_t, int32_t, SendGroup*);
    std::shared_ptr<SendGroupState> state_;
};

// Sends a message and returns the window's answer, which is always 0 since
// handlers return nothing (0 also when the message is dropped).
//
// From a thread other than the window's owner the message is queued and the
// call blocks until it has been handled (callback mode: the handler returned;
// pull mode: see above), the window is destroyed or the group is released.
// From the owner thread it never blocks: in callback mode the handler runs at
// once, ahead of anything queued; in pull mode the message is queued.
int32_t sendHostMessage(uint32_t hwnd, uint32_t message, int32_t wParam, int32_t lParam,
                        SendGroup* group = nullptr);

// How many messages wait in the window's queue (taken and in-flight ones
// not counted), or -1 for an unknown handle.  For diagnostics and tests.
int32_t queuedHostMessages(uint32_t hwnd);

}  // namespace vx
