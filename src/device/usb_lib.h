// CUSBLib: the device body's binding to the instrument's USB interface
// library, and the one place where commands meet the instrument.
//
// The library is loaded at run time (loadLibrary).  Until all 16 entry
// points are bound every operation refuses with VX_ERR_USB_LIBRARY (the
// handle calls give a null handle, drainInterrupts 0), so no unresolved
// entry point is ever called.  Every command and data transfer runs entirely
// under commandLock: one exchange at a time, whatever thread asks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "device/command_protocol.h"
#include "device/usb_entry_points.h"
#include "platform/command_semaphore.h"
#include "platform/dynamic_library.h"
#include "vxbody/vxbody.h"

namespace vx {

// The arguments of one command code; each code reads or writes those it
// needs (see the overloads of CUSBLib::command).
struct CommandArguments {
    int32_t* a = nullptr;
    int32_t* b = nullptr;
    int32_t* c = nullptr;
    int32_t* d = nullptr;
    int32_t* e = nullptr;
    void* data = nullptr;
    void* data2 = nullptr;
    std::string* text = nullptr;
};

class CUSBLib {
public:
    static constexpr int32_t kCommandTimeoutMs = 5000;
    static constexpr int32_t kMinDrainTimeoutMs = 1000;
    static constexpr int32_t kDrainCalls = 1007;
    // Result of command for a code that has no exchange (30, and outside 0..31).
    static constexpr int32_t kUnassignedCode = -1;

    CUSBLib() = default;
    ~CUSBLib() = default;
    CUSBLib(const CUSBLib&) = delete;
    CUSBLib& operator=(const CUSBLib&) = delete;

    // Loads the library (VX48USBIO_LIBRARY, else libvx48usbio.so) and binds
    // its 16 entry points in order.  0 on success; -1 after telling the user
    // the failure (one text: the missing library, or the first name that
    // did not resolve).  loadError() then holds the loader's own text.
    int32_t loadLibrary();
    // Binds entry points that live in this process (a simulated instrument
    // linked in).  Refuses a table with a null entry like loadLibrary does.
    int32_t bindEntryPoints(const usb::EntryPoints& entries);
    bool isLoaded() const { return loaded_; }
    const std::string& loadError() const { return loadError_; }

    // ---- connection (no lock) ----
    // The library's handle, 0 on failure.  All 64 bits count.
    int64_t GetUSBHandle(int64_t instrumentId);
    void CloseUSBHandle(int64_t handle);
    // usb::kConnectedListEntries ids, usb::kConnectedListEnd after the last.
    int32_t GetConnectedList(int64_t* list);

    // ---- versions (no lock) ----
    // The library's result; text receives the version text whatever it is.
    int32_t GetDllVersion(std::string& text, int16_t which);
    int32_t GetDriverVersion(int64_t handle, std::string& text);

    // 1 when the instrument has no interrupt left to clear, 0 when it still
    // has after kDrainCalls calls or when the link fails.  No lock.
    int32_t drainInterrupts(int64_t handle);

    // ---- commands (under commandLock) ----
    int32_t command(int64_t handle, int32_t code, const CommandArguments& args);
    int32_t command(int64_t handle, int32_t code) {
        return command(handle, code, CommandArguments{});
    }
    // Codes with values a..e (read for arguments, written for results),
    // and the 32-bit image reads (a is the destination).
    int32_t command(int64_t handle, int32_t code, int32_t* a, int32_t* b = nullptr,
                    int32_t* c = nullptr, int32_t* d = nullptr, int32_t* e = nullptr) {
        return command(handle, code, CommandArguments{a, b, c, d, e});
    }
    // The 16-bit image reads.
    int32_t command(int64_t handle, int32_t code, int16_t* image) {
        CommandArguments args;
        args.data = image;
        return command(handle, code, args);
    }
    // The temperature read: count readings, the raw area, the temperature.
    int32_t command(int64_t handle, int32_t code, int32_t* count, void* raw, float* temperature) {
        CommandArguments args;
        args.a = count;
        args.data = raw;
        args.data2 = temperature;
        return command(handle, code, args);
    }
    // The text codes.
    int32_t command(int64_t handle, int32_t code, std::string* text) {
        CommandArguments args;
        args.text = text;
        return command(handle, code, args);
    }

    // One exchange: sends the command text held in buffer, reads the reply
    // into it and parses it into reply (views into buffer).  Returns the
    // reply's status code, -1 for a reply without CR or status field, or the
    // library's status on a failed call.  The caller holds commandLock.
    int32_t sendCommand(int64_t handle, std::span<char, usb::kWorkBufferSize> buffer,
                        protocol::Reply& reply);

    // ---- data transfers (the caller holds commandLock) ----
    int32_t readLongImage(int64_t handle, int32_t selector, int32_t* destination);
    int32_t readShortImage(int64_t handle, int32_t selector, int16_t* destination);
    int32_t readTemperature(int64_t handle, int32_t count, void* raw, float* temperature);

    const int32_t commandTimeout = kCommandTimeoutMs;
    CommandSemaphore commandLock{1};

private:
    int32_t failWith(const char* text);

    DynamicLibrary module_;
    usb::EntryPoints entry_{};
    bool loaded_ = false;
    std::string loadError_;
};

}  // namespace vx
