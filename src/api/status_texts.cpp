// The meaning of every status the library answers, in words: one table for
// every host (the host tool and the Python package read it through
// VXGetStatusText).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "vxbody/vxbody.h"

namespace vx {
namespace {

// Pairs a status with its words; the views point at string literals, so a text handed out by
// lookup stays valid for the whole program.
struct StatusEntry {
    int32_t code;
    std::string_view text;
};

// Causes are one thousand apart; a lower step's reply may be added to them.
constexpr int32_t kCauseSpacing = 1000;

// Every code except 0 and -1 is negative; -10100 is not a whole thousand, so it is matched only
// exactly, while -10105 rounds to cause -10000 with reply -105.
constexpr std::array kStatusTable{
    StatusEntry{0, "success"},
    StatusEntry{-1, "not started: no message window or message number was set"},
    StatusEntry{-10000, "a null pointer was handed over where a buffer is needed"},
    StatusEntry{-10100, "no instrument body has this handle (closed or never opened)"},
    StatusEntry{-11000, "no instrument body (InitLib not called) or it has no table store"},
    StatusEntry{-12000, "the system refused memory or a thread"},
    StatusEntry{-13000, "a measurement of this body has not ended yet"},
    StatusEntry{-21000,
                "the instrument could not be opened, is not the one asked for, or its filter "
                "wheels did not initialise"},
    StatusEntry{-22000, "exposure index outside the exposure table"},
    StatusEntry{-23000, "no dark frame for the current exposure step"},
    StatusEntry{-30000, "the instrument rejected the effective area"},
    StatusEntry{-31000, "sync mode could not be switched on"},
    StatusEntry{-32000, "sync frequency outside 2.0 to 20000.0 Hz"},
    StatusEntry{-33000, "the colour filter wheel did not reach its position"},
    StatusEntry{-35000, "the instrument rejected the shutter time"},
    StatusEntry{-36000, "averaging index rejected"},
    StatusEntry{-37000, "the instrument rejected the gain"},
    StatusEntry{-38000, "sensor temperature unreadable or out of range, or no exposure table"},
    StatusEntry{-39000, "resolution index or single-channel setting rejected"},
    StatusEntry{-40000, "the exposure could not be started"},
    StatusEntry{-41000, "the image transfer from the instrument failed"},
    StatusEntry{-42000, "the instrument stayed busy long past its exposure and was given up"},
    StatusEntry{-43000, "the finder exposure could not be started"},
    StatusEntry{-45000, "auto exposure failed"},
    StatusEntry{-46000, "too bright even at the shortest exposure step"},
    StatusEntry{-47000, "auto exposure found no suitable exposure step"},
    StatusEntry{-50000, "lens type rejected"},
    StatusEntry{-52000, "lens position rejected"},
    StatusEntry{-61000, "the USB interface library or one of its entry points is missing"},
    StatusEntry{-70000, "unusable user calibration, or an exposure step without shutter time"},
    StatusEntry{-71000, "a calibration file or the lens list is missing or unreadable"},
    StatusEntry{-72000,
                "lenses were dropped because calibration files are missing (still connected)"},
    StatusEntry{-73000, "the lens gain file cannot be read, or no lens remains"},
    StatusEntry{-74000,
                "lenses were dropped because their calibration is out of date (still connected)"},
    StatusEntry{-75000, "the defect map has a 5 x 5 area that is entirely defective"},
    StatusEntry{-76000, "no zero-calibration defect map is in use"},
    StatusEntry{-77000, "zero calibration: more defects than the first limit"},
    StatusEntry{-78000, "zero calibration: more defects than the second limit"},
    StatusEntry{-80000, "cancelled by the user"},
    StatusEntry{-81000, "no finder was running"},
    StatusEntry{-85000, "unusable calculation rectangle"},
    StatusEntry{-86000, "calculation mode other than 0, 1 or 2"},
    StatusEntry{-87000, "the level limit is not a finite number"},
    StatusEntry{-89000, "the instrument stayed busy longer than any exposure takes"},
    StatusEntry{-90000, "no instrument connected"},
};

// Linear scan in table order, so with a duplicated code the first entry wins; an empty view means
// no entry, which works because no text in the table is empty.
std::string_view lookup(int32_t code) {
    for (const StatusEntry& e : kStatusTable)
        if (e.code == code) return e.text;
    return {};
}

// The known cause nearest to status, and the reply added to it.
std::pair<int32_t, int32_t> splitCause(int32_t status) {
    // lround rounds halves away from zero: -21005 gives -21.005, cause -21000 and reply -5, while
    // -40500 gives -40.5, cause -41000 and reply 500.
    const auto cause = static_cast<int32_t>(
        std::lround(static_cast<double>(status) / kCauseSpacing) * kCauseSpacing);
    return {cause, status - cause};
}

std::string statusText(int32_t status) {
    if (std::string_view exact = lookup(status); !exact.empty()) return std::string(exact);
    const auto [cause, reply] = splitCause(status);
    // Cause 0 is left out so that a small stray status such as -5 is not shown as success with a
    // reply; it becomes unknown status instead.
    const std::string_view text = cause != 0 ? lookup(cause) : std::string_view{};
    // Also taken when the rounded cause has no entry: 600 rounds to cause 1000 and reads as an
    // unexpected positive status.
    if (text.empty()) return status > 0 ? "unexpected positive status" : "unknown status";
    return std::string(text) + " (instrument reply " + std::to_string(reply) + ")";
}

}  // namespace
}  // namespace vx

extern "C" {

VX_API int32_t VXGetStatusText(int32_t status, char* text, int32_t size) {
    if (text == nullptr || size < 1) return VX_ERR_NULL_ARGUMENT;
    try {
        const std::string words = vx::statusText(status);
        // Leaves room for the terminator: with size 8 the 14-character text unknown status is cut
        // to unknown.
        const std::size_t n = std::min(words.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(text, words.data(), n);
        text[n] = '\0';
        // Returns the full length, not the copied count, so a result of size or more tells the
        // caller the text was cut and how large a buffer to pass.
        return static_cast<int32_t>(words.size());
    } catch (...) {
        // Building the text can throw on allocation; the buffer is still left holding an empty
        // string, for which size of at least 1 guarantees room.
        text[0] = '\0';
        return VX_ERR_RESOURCES;
    }
}

}  // extern "C"
