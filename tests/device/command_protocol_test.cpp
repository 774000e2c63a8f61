// The command texts of every code and the reading of replies, on the text
// functions themselves.
#include "device/command_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::protocol {
namespace {

std::string format(int32_t c, std::vector<int32_t> a) {
    char out[128];
    const int32_t n = formatCommand(c, a, out);
    return n < 0 ? "<none>" : std::string(out, static_cast<std::size_t>(n));
}

TEST(CommandProtocol, WidthsArePrintedAtLeastAndLargerValuesWhole) {
    EXPECT_EQ(format(code::SSS, {16667}), "SSS,0016667\r\n");
    EXPECT_EQ(format(code::SSS, {123456789}), "SSS,123456789\r\n");
    EXPECT_EQ(format(code::SAT, {1234}), "SAT,1234\r\n");
    EXPECT_EQ(format(code::SAG, {12}), "SAG,12\r\n");
    EXPECT_EQ(format(code::smr, {1, 4, 0, 2, 88}), "smr,1,4,000,002,088\r\n");
}

TEST(CommandProtocol, CodesWithoutTextOrWithTooFewArgumentsPrintNothing) {
    for (int32_t c : {16, 17, 18, 19, 20, 21, 22, 30, 32, -1})
        EXPECT_EQ(format(c, {1, 2, 3, 4, 5}), "<none>") << c;
    EXPECT_EQ(format(code::SEA, {1, 2, 3}), "<none>");
    char tiny[4];
    EXPECT_EQ(formatCommand(code::SSS, std::vector<int32_t>{1}, tiny), -1);
}

struct ReplyCase {
    const char* text;
    int32_t status;
    std::vector<std::string> fields;
};

TEST(CommandProtocol, RepliesAreSplitAndTheStatusReadFromFieldZero) {
    const ReplyCase cases[] = {
        {"GAT00,12\r\n", 0, {"GAT00", "12"}},
        {"GAT05,12\r\n", 5, {"GAT05", "12"}},
        {"SSS07\r\n", 7, {"SSS07"}},
        {"SSSA7\r\n", 0, {"SSSA7"}},            // letter and digit: atoi gives 0
        {"7\r\n", 7, {"7"}},                    // shorter than two: converted whole
        {"GEA00,,12\r\n", 0, {"GEA00", "12"}},  // two commas make one separator
        {",,GEA00,1\r\n", 0, {"GEA00", "1"}},   // leading commas are skipped
        {"GEA00,1,2,3,4,5\r\n", 0, {"GEA00", "1", "2", "3", "4"}},  // the sixth is ignored
        {"GMS01\rGMS00\r", 1, {"GMS01"}},                           // the first CR ends the reply
        {"GMS00", kNoReply, {}},                                    // no CR
        {"\rGMS00\r\n", kNoReply, {}},                              // nothing before the CR
        {",,,\r\n", kNoReply, {}},                                  // no status field
        {"SSS-5\r\n", -5, {"SSS-5"}},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Reply r = parseReply(c.text);
        EXPECT_EQ(r.status, c.status);
        ASSERT_EQ(r.fieldCount, c.fields.size());
        for (std::size_t i = 0; i < c.fields.size(); ++i) EXPECT_EQ(r.fields[i], c.fields[i]);
    }
}

TEST(CommandProtocol, ValuesConvertLikeAtolWithinThe32BitRange) {
    EXPECT_EQ(fieldNumber(" 42x"), 42);
    EXPECT_EQ(fieldNumber("-17"), -17);
    EXPECT_EQ(fieldNumber("+8"), 8);
    EXPECT_EQ(fieldNumber("abc"), 0);
    EXPECT_EQ(fieldNumber(""), 0);
    EXPECT_EQ(fieldNumber("99999999999999999999"), INT32_MAX);
    EXPECT_EQ(fieldNumber("-99999999999999999999"), INT32_MIN);
    EXPECT_EQ(statusOf("GMS01"), 1);
    EXPECT_EQ(statusOf("GMS 1"), 1);
}

}  // namespace
}  // namespace vx::protocol
