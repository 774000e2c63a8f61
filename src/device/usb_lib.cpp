/*
 * Binds the USB library's entry points, either by loading the library at run time or from a table
 * in this process, and runs each instrument exchange through them. forEachEntry walks the slots of
 * usb::EntryPoints in the order of kEntryPointNames, so a failure is named by its index. Both
 * binders leave loaded_ false and entry_ empty until all 16 slots are in place. command dispatches
 * on the code's ResultKind. Data codes go straight to a read call. Text codes are formatted and
 * sent by sendCommand, and their reply fields are copied back through the caller's pointers.
 */
#include "device/usb_lib.h"

#include <cstdlib>
#include <cstring>

#include "platform/notify.h"
#include "vxbody/vxbody.h"

namespace vx {
namespace {

// The result of a failed library call: its status word, sign-extended.  A
// library that fails but leaves a status that is not negative would make
// the failure look like success, so the call's own result stands then.
int32_t failure(int16_t result, int16_t status) {
    // A result of -1 with status -5 gives -5; a result of -1 with status 0 gives -1.
    return status < 0 ? static_cast<int32_t>(status) : static_cast<int32_t>(result);
}

int32_t transferResult(int16_t result, int16_t status) {
    // Any result that is not negative becomes 0.
    return result >= 0 ? 0 : failure(result, status);
}

template <class F>
bool bindOne(DynamicLibrary& library, const char* name, F& slot) {
    void* address = library.symbol(name);
    if (address == nullptr) return false;
    // The call shape comes only from the slot's type F; the symbol lookup gives a bare address.
    slot = reinterpret_cast<F>(address);
    return true;
}

// Calls f with each slot of entries and its name, in load order, until f
// returns false; returns the index where it stopped (kEntryPointCount: all).
template <class F>
std::size_t forEachEntry(usb::EntryPoints& e, F&& f) {
    std::size_t i = 0;
    // A generic lambda handles each slot in its own function-pointer type. The && chain stops at
    // the first false, and i is counted up only on success, so i ends at the index of the first
    // failing slot.
    auto step = [&](auto& slot) {
        if (i < usb::kEntryPointCount && f(usb::kEntryPointNames[i].name, slot))
            ++i;
        else
            return false;
        return true;
    };
    (void)(step(e.CloseUSBHandle) && step(e.GetUSBHandle) && step(e.GetConnectedList) &&
           step(e.SetStrCommand) && step(e.GetStrCommand) && step(e.GetMesDataLong) &&
           step(e.GetMesDataShort) && step(e.SetMesDataLong) && step(e.SetDefectAddress) &&
           step(e.GetDefectAddress) && step(e.GetTempData) && step(e.GetInternalStatus) &&
           step(e.SetInternalStatus) && step(e.ClearInterrupt) && step(e.GetDllVersion) &&
           step(e.GetDriverVersion));
    return i;
}

std::string textOf(const char* work) {
    // strnlen stops at the work buffer's size, so a text the library left without a NUL still ends
    // within the buffer.
    return std::string(work, strnlen(work, usb::kWorkBufferSize));
}

}  // namespace

// The binding is cleared before the user is told, so no half-bound table stays callable.
int32_t CUSBLib::failWith(const char* text) {
    loaded_ = false;
    entry_ = usb::EntryPoints{};
    notifyUser(text);
    return -1;
}

int32_t CUSBLib::loadLibrary() {
    loaded_ = false;
    entry_ = usb::EntryPoints{};
    // An empty variable counts as unset and falls back to the file name.
    const char* configured = std::getenv(usb::kLibraryPathVariable);
    const std::string path =
        configured != nullptr && *configured != '\0' ? configured : usb::kLibraryFileName;
    if (!module_.open(path)) {
        loadError_ = module_.lastError();
        return failWith(usb::kLibraryLoadFailure);
    }
    usb::EntryPoints bound{};
    const std::size_t n = forEachEntry(
        bound, [this](const char* name, auto& slot) { return bindOne(module_, name, slot); });
    // n is the index of the first name that did not resolve, which picks its load-failure text.
    if (n < usb::kEntryPointCount) {
        // The library stays loaded; nothing of it is called.
        loadError_ = module_.lastError();
        return failWith(usb::kEntryPointNames[n].loadFailure);
    }
    loadError_.clear();
    entry_ = bound;
    loaded_ = true;
    return 0;
}

int32_t CUSBLib::bindEntryPoints(const usb::EntryPoints& entries) {
    loaded_ = false;
    // Entries given here replace any loaded library, so the module is closed before they are
    // checked.
    module_.close();
    usb::EntryPoints copy = entries;
    const std::size_t n =
        forEachEntry(copy, [](const char*, auto& slot) { return slot != nullptr; });
    if (n < usb::kEntryPointCount) {
        loadError_ = std::string("no entry point ") + usb::kEntryPointNames[n].name;
        return failWith(usb::kEntryPointNames[n].loadFailure);
    }
    loadError_.clear();
    entry_ = entries;
    loaded_ = true;
    return 0;
}

int64_t CUSBLib::GetUSBHandle(int64_t instrumentId) {
    if (!loaded_) return 0;
    int16_t status = 0;
    // The status word is not read; a failure is seen only as the handle the library returns.
    return entry_.GetUSBHandle(instrumentId, &status, commandTimeout);
}

void CUSBLib::CloseUSBHandle(int64_t handle) {
    if (!loaded_) return;
    int16_t status = 0;
    entry_.CloseUSBHandle(handle, &status);
}

int32_t CUSBLib::GetConnectedList(int64_t* list) {
    if (!loaded_) return VX_ERR_USB_LIBRARY;
    if (list == nullptr) return VX_ERR_NULL_ARGUMENT;
    int16_t status = 0;
    try {
        // The library's own result is passed up as it is, with the status ignored; an exception
        // that escapes the library call becomes -1.
        return entry_.GetConnectedList(list, &status, commandTimeout);
    } catch (...) {
        return -1;
    }
}

int32_t CUSBLib::GetDllVersion(std::string& text, int16_t which) {
    if (!loaded_) return VX_ERR_USB_LIBRARY;
    char work[usb::kWorkBufferSize] = {};
    int16_t status = 0;
    const int16_t r = entry_.GetDllVersion(work, which, &status);
    text = textOf(work);
    return r;
}

int32_t CUSBLib::GetDriverVersion(int64_t handle, std::string& text) {
    if (!loaded_) return VX_ERR_USB_LIBRARY;
    char work[usb::kWorkBufferSize] = {};
    int16_t status = 0;
    const int16_t r = entry_.GetDriverVersion(handle, work, &status);
    text = textOf(work);
    return r;
}

int32_t CUSBLib::drainInterrupts(int64_t handle) {
    if (!loaded_) return 0;
    // Each call gets a fifth of the command time-out, but at least kMinDrainTimeoutMs: with 5000
    // ms that is max(1000, 1000) = 1000 ms.
    const int32_t perCall = std::max(commandTimeout / 5, kMinDrainTimeoutMs);
    for (int32_t call = 1; call <= kDrainCalls; ++call) {
        int16_t status = 0;
        const int16_t r = entry_.ClearInterrupt(handle, &status, perCall);
        // The last call's result is not looked at: after kDrainCalls calls the answer is 0
        // whatever that call returned. A positive result on an earlier call goes on to the next
        // call.
        if (call == kDrainCalls) break;
        if (r == 0) return 1;
        // A failing link will not clear anything by being asked again.
        if (r < 0) return 0;
    }
    return 0;
}

int32_t CUSBLib::readLongImage(int64_t handle, int32_t selector, int32_t* destination) {
    char work[usb::kWorkBufferSize] = {};
    int16_t status = 0;
    const int16_t r =
        entry_.GetMesDataLong(handle, work, selector, destination, &status, commandTimeout);
    return transferResult(r, status);
}

int32_t CUSBLib::readShortImage(int64_t handle, int32_t selector, int16_t* destination) {
    char work[usb::kWorkBufferSize] = {};
    int16_t status = 0;
    const int16_t r =
        entry_.GetMesDataShort(handle, work, selector, destination, &status, commandTimeout);
    return transferResult(r, status);
}

int32_t CUSBLib::readTemperature(int64_t handle, int32_t count, void* raw, float* temperature) {
    char work[usb::kWorkBufferSize] = {};
    int16_t status = 0;
    const int16_t r =
        entry_.GetTempData(handle, work, count, temperature, raw, &status, commandTimeout);
    return transferResult(r, status);
}

int32_t CUSBLib::sendCommand(int64_t handle, std::span<char, usb::kWorkBufferSize> buffer,
                             protocol::Reply& reply) {
    // Reset first, so that a failed call leaves the caller a reply with status kNoReply and no
    // fields.
    reply = protocol::Reply{};
    int16_t status = 0;
    int16_t r = entry_.SetStrCommand(handle, buffer.data(), &status, commandTimeout);
    if (r < 0) return failure(r, status);
    // The reply is judged on what the library writes now, never on what is
    // left of the command.
    std::memset(buffer.data(), 0, buffer.size());
    status = 0;
    r = entry_.GetStrCommand(handle, buffer.data(), &status, commandTimeout);
    if (r < 0) return failure(r, status);
    reply = protocol::parseReply(
        std::string_view(buffer.data(), strnlen(buffer.data(), buffer.size())));
    // The instrument's status is the result, so "SSS12" comes back as 12. Library failures come
    // back negative.
    return reply.status;
}

int32_t CUSBLib::command(int64_t handle, int32_t code, const CommandArguments& args) {
    using protocol::ResultKind;
    // The lock is taken before the loaded check and held to the end, so data reads and text
    // exchanges alike run one at a time.
    SemaphoreGuard hold(commandLock);
    if (!loaded_) return VX_ERR_USB_LIBRARY;
    const protocol::CommandFormat* f = protocol::commandFormat(code);
    if (f == nullptr || f->result == ResultKind::None) return kUnassignedCode;

    switch (f->result) {
        case ResultKind::LongImage:
            if (args.a == nullptr) return VX_ERR_NULL_ARGUMENT;
            // The selector is the code's offset from ReadLong0: code 18 reads selector 2.
            return readLongImage(handle, code - protocol::code::ReadLong0, args.a);
        case ResultKind::ShortImage:
            if (args.data == nullptr) return VX_ERR_NULL_ARGUMENT;
            return readShortImage(handle, code - protocol::code::ReadShort0,
                                  static_cast<int16_t*>(args.data));
        case ResultKind::Temperature:
            if (args.a == nullptr || args.data == nullptr || args.data2 == nullptr)
                return VX_ERR_NULL_ARGUMENT;
            // a points at the reading count, data at the raw area and data2 at the temperature.
            // readTemperature passes the temperature before the raw area, in GetTempData's own
            // order.
            return readTemperature(handle, *args.a, args.data, static_cast<float*>(args.data2));
        default: break;
    }

    int32_t* const slots[] = {args.a, args.b, args.c, args.d, args.e};
    int32_t values[std::size(slots)] = {};
    // Only the first f->arguments pointers must be set: SEA needs a through d, and e is not read.
    for (int32_t i = 0; i < f->arguments; ++i) {
        if (slots[i] == nullptr) return VX_ERR_NULL_ARGUMENT;
        values[i] = *slots[i];
    }
    char buffer[usb::kWorkBufferSize] = {};
    // Data codes have already returned, so this fails only on a text too long for the buffer; that
    // too gives kUnassignedCode.
    if (protocol::formatCommand(
            code, std::span<const int32_t>(values, static_cast<std::size_t>(f->arguments)),
            buffer) < 0)
        return kUnassignedCode;
    protocol::Reply reply;
    const int32_t r = sendCommand(handle, buffer, reply);
    // A negative r is a library failure or a reply without a status field. Non-negative instrument
    // statuses still go on to fill the results.
    if (r < 0) return r;

    switch (f->result) {
        // For Value codes the number in field 1 replaces the status as the result: "GAT00,016\r"
        // gives 16.
        case ResultKind::Value: return reply.value(1);
        case ResultKind::FourValues:
        case ResultKind::TwoValues: {
            const int32_t n = f->result == ResultKind::FourValues ? 4 : 2;
            // Null result pointers are skipped, and missing fields are written as 0.
            for (int32_t i = 0; i < n; ++i)
                if (slots[i] != nullptr) *slots[i] = reply.value(static_cast<std::size_t>(i) + 1);
            return r;
        }
        case ResultKind::Text:
            if (args.text != nullptr)
                *args.text = reply.fieldCount > 1 ? std::string(reply.fields[1]) : std::string();
            return r;
        default: return r;
    }
}

}  // namespace vx
