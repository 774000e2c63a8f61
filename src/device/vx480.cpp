// CVX480: the body that drives a real instrument over the USB interface
// library.
#include <algorithm>
#include <cstring>

#include "device/usb_lib.h"
#include "vxbody/vxbody.hpp"

namespace {

// The host's text buffers hold a work buffer's text and a terminator; a
// failed version query leaves them filled with spaces.
void copyVersionText(char* out, int32_t result, const std::string& text) {
    if (result == 0) {
        const std::size_t n = std::min(text.size(), vx::usb::kWorkBufferSize);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
        return;
    }
    std::memset(out, ' ', vx::usb::kWorkBufferSize);
    out[vx::usb::kWorkBufferSize] = '\0';
}

}  // namespace

CVX480::CVX480() = default;

CVX480::~CVX480() {
    stopAllThreads();
    const int64_t handle = usbHandle.exchange(0);
    if (handle != 0 && usbLib) usbLib->CloseUSBHandle(handle);
    usbLib.reset();
}

int32_t CVX480::InitLib() {
    usbLib = std::make_unique<vx::CUSBLib>();
    return usbLib->loadLibrary() == 0 ? 0 : VX_ERR_USB_LIBRARY;
}

int32_t CVX480::GetConnectedList(int64_t* list) {
    if (!usbLib) return VX_ERR_USB_LIBRARY;
    return usbLib->GetConnectedList(list);
}

int32_t CVX480::GetDLLVersion(char* text, int16_t which) {
    if (text == nullptr) return VX_ERR_NULL_ARGUMENT;
    std::string version;
    const int32_t r = usbLib ? usbLib->GetDllVersion(version, which) : VX_ERR_USB_LIBRARY;
    copyVersionText(text, r, version);
    return r;
}
