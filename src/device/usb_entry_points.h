// The USB interface library's entry points: their call shapes, the names
// they are looked up by, and the text shown when a name does not resolve.
// The library is loaded at run time, so this header is the whole contract
// between the body and whichever library stands in for the instrument's.
//
// Every entry point but GetUSBHandle returns a 16-bit result, negative on
// failure, and most leave the library's own error code in the status word.
// Handles and instrument ids are 64-bit; time-outs are milliseconds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vx::usb {

using CloseUSBHandleFn = int16_t (*)(int64_t handle, int16_t* status);
using GetUSBHandleFn = int64_t (*)(int64_t instrumentId, int16_t* status, int32_t timeoutMs);
using GetConnectedListFn = int16_t (*)(int64_t* list, int16_t* status, int32_t timeoutMs);
using SetStrCommandFn = int16_t (*)(int64_t handle, char* buffer, int16_t* status,
                                    int32_t timeoutMs);
using GetStrCommandFn = int16_t (*)(int64_t handle, char* buffer, int16_t* status,
                                    int32_t timeoutMs);
using GetMesDataLongFn = int16_t (*)(int64_t handle, char* work, int32_t selector, int32_t* data,
                                     int16_t* status, int32_t timeoutMs);
using GetMesDataShortFn = int16_t (*)(int64_t handle, char* work, int32_t selector, int16_t* data,
                                      int16_t* status, int32_t timeoutMs);
// Never called by the body; bound so that an incomplete library is refused.
using UnusedEntryFn = void (*)();
// The temperature comes before the raw area here, whatever order callers
// keep their own pointers in.
using GetTempDataFn = int16_t (*)(int64_t handle, char* work, int32_t count, float* temperature,
                                  void* raw, int16_t* status, int32_t timeoutMs);
using ClearInterruptFn = int16_t (*)(int64_t handle, int16_t* status, int32_t timeoutMs);
using GetDllVersionFn = int16_t (*)(char* text, int32_t which, int16_t* status);
using GetDriverVersionFn = int16_t (*)(int64_t handle, char* text, int16_t* status);

// The bound entry points, in load order.
struct EntryPoints {
    CloseUSBHandleFn CloseUSBHandle = nullptr;
    GetUSBHandleFn GetUSBHandle = nullptr;
    GetConnectedListFn GetConnectedList = nullptr;
    SetStrCommandFn SetStrCommand = nullptr;
    GetStrCommandFn GetStrCommand = nullptr;
    GetMesDataLongFn GetMesDataLong = nullptr;
    GetMesDataShortFn GetMesDataShort = nullptr;
    UnusedEntryFn SetMesDataLong = nullptr;
    UnusedEntryFn SetDefectAddress = nullptr;
    UnusedEntryFn GetDefectAddress = nullptr;
    GetTempDataFn GetTempData = nullptr;
    UnusedEntryFn GetInternalStatus = nullptr;
    UnusedEntryFn SetInternalStatus = nullptr;
    ClearInterruptFn ClearInterrupt = nullptr;
    GetDllVersionFn GetDllVersion = nullptr;
    GetDriverVersionFn GetDriverVersion = nullptr;
};

struct EntryPointName {
    const char* name;
    const char* loadFailure;  // shown when the name does not resolve
};

inline constexpr std::size_t kEntryPointCount = 16;

// Load order.  Only the first text says "Error"; the others are spelled as
// the users of this library have always seen them.
inline constexpr std::array<EntryPointName, kEntryPointCount> kEntryPointNames{{
    {"CloseUSBHandle", "DLL Function Load Error!(1)"},
    {"GetUSBHandle", "DLL Function Load Eroor!(4)"},
    {"GetConnectedList", "DLL Function Load Eroor!(5)"},
    {"SetStrCommand", "DLL Function Load Eroor!(6)"},
    {"GetStrCommand", "DLL Function Load Eroor!(7)"},
    {"GetMesDataLong", "DLL Function Load Eroor!(8)"},
    {"GetMesDataShort", "DLL Function Load Eroor!(9)"},
    {"SetMesDataLong", "DLL Function Load Eroor!(11)"},
    {"SetDefectAddress", "DLL Function Load Eroor!(12)"},
    {"GetDefectAddress", "DLL Function Load Eroor!(13)"},
    {"GetTempData", "DLL Function Load Eroor!(14)"},
    {"GetInternalStatus", "DLL Function Load Eroor!(15)"},
    {"SetInternalStatus", "DLL Function Load Eroor!(16)"},
    {"ClearInterrupt", "DLL Function Load Eroor!(17)"},
    {"GetDllVersion", "DLL Function Load Eroor!(18)"},
    {"GetDriverVersion", "DLL Function Load Eroor!(19)"},
}};

inline constexpr const char* kLibraryLoadFailure = "Lib DLL Load Eroor!";

// The library file: VX48USBIO_LIBRARY when set, else this name through the
// normal library search.
inline constexpr const char* kLibraryPathVariable = "VX48USBIO_LIBRARY";
inline constexpr const char* kLibraryFileName = "libvx48usbio.so";

// Sizes both sides of the interface rely on.
inline constexpr std::size_t kWorkBufferSize = 4096;     // text and data calls get this work buffer
inline constexpr std::size_t kConnectedListEntries = 8;  // the connected list's length
inline constexpr int64_t kConnectedListEnd = -1;         // marks the unused entries of the list
inline constexpr int32_t kTemperatureReadings = 10;      // count of GetTempData
inline constexpr std::size_t kTemperatureRawBytes = 20;  // raw area of GetTempData
inline constexpr int32_t kCountImageSelector = 0;        // GetMesDataLong: the count plane
inline constexpr int32_t kFinderImageSelector = 2;       // GetMesDataShort: the finder frame

}  // namespace vx::usb
