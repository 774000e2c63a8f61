// The exported entry points of libvx48usbio.so: the 16 names and call shapes
// of the instrument's USB interface library, each forwarding to the
// simulated instrument.  Built once whole, and once per entry point with
// VX_SIM_OMIT_<name> defined for the one left out (libraries for the load-failure tests).
#include <cstdint>

#include "usb_simulator.h"

namespace vx::sim::usb::entry {
// Declarations of the simulator's implementations, in C++ linkage inside vx::sim::usb::entry, so
// they never clash with the extern "C" exports of the same names in the global namespace below.
int16_t CloseUSBHandle(int64_t h, int16_t* st);
int64_t GetUSBHandle(int64_t id, int16_t* st, int32_t t);
int16_t GetConnectedList(int64_t* l, int16_t* st, int32_t t);
int16_t SetStrCommand(int64_t h, char* b, int16_t* st, int32_t t);
int16_t GetStrCommand(int64_t h, char* b, int16_t* st, int32_t t);
int16_t GetMesDataLong(int64_t h, char* w, int32_t sel, int32_t* d, int16_t* st, int32_t t);
int16_t GetMesDataShort(int64_t h, char* w, int32_t sel, int16_t* d, int16_t* st, int32_t t);
int16_t GetTempData(int64_t h, char* w, int32_t n, float* temp, void* raw, int16_t* st, int32_t t);
int16_t ClearInterrupt(int64_t h, int16_t* st, int32_t t);
int16_t GetDllVersion(char* text, int32_t which, int16_t* st);
int16_t GetDriverVersion(int64_t h, char* text, int16_t* st);
// The one answer shared by the five entry points that are not simulated: SetMesDataLong,
// SetDefectAddress, GetDefectAddress, GetInternalStatus and SetInternalStatus.
int16_t Unsupported(int16_t* st);
}  // namespace vx::sim::usb::entry

// extern "C" keeps the plain, unmangled names that a loader looks up, and default visibility keeps
// each symbol exported even when the build hides symbols by default.
#define VX_SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace e = vx::sim::usb::entry;

#ifndef VX_SIM_OMIT_CloseUSBHandle
// Each export sits in its own #ifndef, so defining VX_SIM_OMIT_CloseUSBHandle drops only this
// symbol. The wrapper only forwards, and the simulator reports through st and the return value.
VX_SIM_EXPORT int16_t CloseUSBHandle(int64_t h, int16_t* st) { return e::CloseUSBHandle(h, st); }
#endif
#ifndef VX_SIM_OMIT_GetUSBHandle
// The 64-bit value returned here is the h that the later calls take back.
VX_SIM_EXPORT int64_t GetUSBHandle(int64_t id, int16_t* st, int32_t t) {
    return e::GetUSBHandle(id, st, t);
}
#endif
#ifndef VX_SIM_OMIT_GetConnectedList
VX_SIM_EXPORT int16_t GetConnectedList(int64_t* l, int16_t* st, int32_t t) {
    return e::GetConnectedList(l, st, t);
}
#endif
#ifndef VX_SIM_OMIT_SetStrCommand
VX_SIM_EXPORT int16_t SetStrCommand(int64_t h, char* b, int16_t* st, int32_t t) {
    return e::SetStrCommand(h, b, st, t);
}
#endif
#ifndef VX_SIM_OMIT_GetStrCommand
VX_SIM_EXPORT int16_t GetStrCommand(int64_t h, char* b, int16_t* st, int32_t t) {
    return e::GetStrCommand(h, b, st, t);
}
#endif
#ifndef VX_SIM_OMIT_GetMesDataLong
// The arguments are passed on unchanged and in order: the w buffer, the selector sel, the output
// array d, the status and the timeout t.
VX_SIM_EXPORT int16_t GetMesDataLong(int64_t h, char* w, int32_t sel, int32_t* d, int16_t* st,
                                     int32_t t) {
    return e::GetMesDataLong(h, w, sel, d, st, t);
}
#endif
#ifndef VX_SIM_OMIT_GetMesDataShort
VX_SIM_EXPORT int16_t GetMesDataShort(int64_t h, char* w, int32_t sel, int16_t* d, int16_t* st,
                                      int32_t t) {
    return e::GetMesDataShort(h, w, sel, d, st, t);
}
#endif
// Entry points the body never calls: the simulated instrument does not
// support them and says so.
#ifndef VX_SIM_OMIT_SetMesDataLong
VX_SIM_EXPORT int16_t SetMesDataLong(int64_t, int16_t* st) { return e::Unsupported(st); }
#endif
#ifndef VX_SIM_OMIT_SetDefectAddress
// Like SetMesDataLong, this hands only st to e::Unsupported. The handle is ignored.
VX_SIM_EXPORT int16_t SetDefectAddress(int64_t, int16_t* st) { return e::Unsupported(st); }
#endif
#ifndef VX_SIM_OMIT_GetDefectAddress
VX_SIM_EXPORT int16_t GetDefectAddress(int64_t, int16_t* st) { return e::Unsupported(st); }
#endif
#ifndef VX_SIM_OMIT_GetTempData
// The temperature output and the raw buffer are passed through as given, and what they receive is
// up to the simulator.
VX_SIM_EXPORT int16_t GetTempData(int64_t h, char* w, int32_t n, float* temp, void* raw,
                                  int16_t* st, int32_t t) {
    return e::GetTempData(h, w, n, temp, raw, st, t);
}
#endif
#ifndef VX_SIM_OMIT_GetInternalStatus
// Answered through e::Unsupported, which sees only st.
VX_SIM_EXPORT int16_t GetInternalStatus(int64_t, int16_t* st) { return e::Unsupported(st); }
#endif
#ifndef VX_SIM_OMIT_SetInternalStatus
VX_SIM_EXPORT int16_t SetInternalStatus(int64_t, int16_t* st) { return e::Unsupported(st); }
#endif
#ifndef VX_SIM_OMIT_ClearInterrupt
// The simulator acts on h, st and t as given.
VX_SIM_EXPORT int16_t ClearInterrupt(int64_t h, int16_t* st, int32_t t) {
    return e::ClearInterrupt(h, st, t);
}
#endif
#ifndef VX_SIM_OMIT_GetDllVersion
// Takes no handle, so the simulator answers it without looking up an instrument.
VX_SIM_EXPORT int16_t GetDllVersion(char* text, int32_t which, int16_t* st) {
    return e::GetDllVersion(text, which, st);
}
#endif
#ifndef VX_SIM_OMIT_GetDriverVersion
VX_SIM_EXPORT int16_t GetDriverVersion(int64_t h, char* text, int16_t* st) {
    return e::GetDriverVersion(h, text, st);
}
#endif
