/*
 * Checks the one-line texts the tool gives for status codes. describeStatus puts "status N: "
 * before the meaning, and for codes that carry an instrument reply it names that reply. A
 * parameterised case checks the prefix, the wording, the single line and the presence or absence
 * of a reply. Further tests require a real meaning for every error code of the interface, and the
 * same words that VXGetStatusText returns.
 */
#include "status_text.h"

#include <gtest/gtest.h>

#include <string>

#include "vxbody/vxbody.h"
#include "vxbody/vxbody_handles.h"

namespace {

struct StatusCase {
    int32_t status;
    const char* contains;  // part of the explanation
    // nullptr means the text must not mention an instrument reply at all.
    const char* reply;     // the instrument reply named, or nullptr
};

class StatusTextTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTextTest, ExplainsTheStatusOnOneLine) {
    const StatusCase c = GetParam();
    const std::string text = vxhost::describeStatus(c.status);
    // rfind starting at position 0 can only match at the start, so this checks the prefix.
    EXPECT_EQ(text.rfind("status " + std::to_string(c.status) + ": ", 0), 0u) << text;
    EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    if (c.reply != nullptr)
        EXPECT_NE(text.find(std::string("(instrument reply ") + c.reply + ")"), std::string::npos)
            << text;
    else
        EXPECT_EQ(text.find("instrument reply"), std::string::npos) << text;
}

// Codes with no entry, such as -123 or -64000, fall back to "unknown status". A positive code
// other than 0 gets its own wording.
INSTANTIATE_TEST_SUITE_P(
    Codes, StatusTextTest,
    ::testing::Values(StatusCase{0, "success", nullptr},
                      StatusCase{VX_ERR_CALIB_FILE, "calibration file", nullptr},
                      StatusCase{VX_ERR_CANCELLED, "cancelled", nullptr},
                      StatusCase{VX_ERR_CALC_RECT, "calculation rectangle", nullptr},
                      StatusCase{-74000, "out of date", nullptr},
                      StatusCase{-1, "not started", nullptr},
                      // A filter move answered with -1 (r - 33000).
                      StatusCase{-33001, "filter wheel", "-1"},
                      // An averaging count answered with a positive code 3 (r - 36000).
                      StatusCase{-35997, "averaging", "3"},
                      StatusCase{-123, "unknown status", nullptr},
                      StatusCase{-64000, "unknown status", nullptr},
                      StatusCase{7, "unexpected positive status", nullptr}));

TEST(StatusText, EveryCodeOfTheInterfaceHasAMeaning) {
    for (int32_t code : {VX_ERR_NULL_ARGUMENT,      VX_ERR_NO_TABLE_STORE,
                         VX_ERR_RESOURCES,          VX_ERR_BUSY,
                         VX_ERR_EXPOSURE_INDEX,     VX_ERR_NO_DARK_FRAME,
                         VX_ERR_SYNC_MODE,          VX_ERR_SYNC_FREQUENCY,
                         VX_ERR_AVERAGING,          VX_ERR_TEMPERATURE,
                         VX_ERR_RESOLUTION,         VX_ERR_LENS_TYPE,
                         VX_ERR_LENS_POSITION,      VX_ERR_USB_LIBRARY,
                         VX_ERR_USER_CALIBRATION,   VX_ERR_CALIB_FILE,
                         VX_ERR_CALIB_MISSING,      VX_ERR_CALIB_OUTDATED,
                         VX_ERR_CANCELLED,          VX_ERR_NO_FINDER,
                         VX_ERR_CALC_RECT,          VX_ERR_CALC_MODE,
                         VX_ERR_LEVEL_LIMIT,        VX_ERR_NOT_CONNECTED,
                         VX_ERR_NO_USER_DEFECT_MAP, VX_ERR_INSTRUMENT_TIMEOUT,
                         VX_ERR_STAYED_BUSY,        VX_ERR_NO_INSTRUMENT,
                         VX_ERR_BAD_HANDLE}) {
        // Each named error code must map to its own wording, not to the fallback given for codes
        // missing from the table.
        const std::string meaning = vxhost::statusMeaning(code);
        EXPECT_FALSE(meaning.empty()) << code;
        EXPECT_NE(meaning, "unknown status") << code;
    }
}

// The tool's words are the library's: one table.
TEST(StatusText, TheToolPrintsTheLibrarysText) {
    // The codes cover success, "not started", a named error, both reply-carrying codes, an unknown
    // code and a positive one.
    for (int32_t code : {0, -1, VX_ERR_CANCELLED, -33001, -35997, -123, 7}) {
        // The buffer is zeroed so the text ends in a terminator. The length returned must be
        // positive for every code, the unknown ones included.
        char text[256] = {};
        const int32_t length = VXGetStatusText(code, text, static_cast<int32_t>(sizeof text));
        ASSERT_GT(length, 0) << code;
        EXPECT_EQ(vxhost::statusMeaning(code), std::string(text)) << code;
        EXPECT_EQ(vxhost::describeStatus(code), "status " + std::to_string(code) + ": " + text);
    }
}

}  // namespace
