/*
 * Asks the body library for a status code's text, retrying once in a larger buffer when needed,
 * and puts the number in front for messages.
 */
#include "status_text.h"

#include <vector>

#include "vxbody/vxbody.h"

namespace vxhost {

std::string statusMeaning(int32_t status) {
    std::vector<char> text(160);
    int32_t length = VXGetStatusText(status, text.data(), static_cast<int32_t>(text.size()));
    // A returned length of 160 or more did not fit, so the buffer grows to that length plus the
    // terminator.
    if (length >= static_cast<int32_t>(text.size())) {
        text.resize(static_cast<std::size_t>(length) + 1);
        length = VXGetStatusText(status, text.data(), static_cast<int32_t>(text.size()));
    }
    if (length < 0) return "no text for this status";
    return std::string(text.data());
}

std::string describeStatus(int32_t status) {
    return "status " + std::to_string(status) + ": " + statusMeaning(status);
}

}  // namespace vxhost
