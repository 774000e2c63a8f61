// The exported functions of the host's message windows and notifications.
#include "platform/message_window.h"
#include "platform/notify.h"
#include "vxbody/vxbody.h"

extern "C" {

// Passes handler and context straight to vx::createMessageWindow and returns its number unchanged;
// the other exports here forward their arguments the same way and return the inner call's result
// as is.
VX_API uint32_t VXCreateMessageWindow(VXMessageHandler handler, void* context) {
    return vx::createMessageWindow(handler, context);
}

VX_API int32_t VXDestroyMessageWindow(uint32_t hwnd) { return vx::destroyMessageWindow(hwnd); }

// timeoutMs goes through unchecked, so what zero or a negative value means is left to
// takeHostMessage.
VX_API int32_t VXGetMessage(uint32_t hwnd, VXHostMessage* msg, int32_t timeoutMs) {
    return vx::takeHostMessage(hwnd, msg, timeoutMs);
}

VX_API int32_t VXPumpMessages(uint32_t hwnd, int32_t timeoutMs) {
    return vx::pumpHostMessages(hwnd, timeoutMs);
}

VX_API void VXSetNotifyHandler(VXNotifyHandler handler, void* context) {
    vx::setNotifyHandler(handler, context);
}

}  // extern "C"
