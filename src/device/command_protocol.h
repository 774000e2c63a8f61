// The instrument's ASCII command protocol: the command codes, how each one
// is printed, and how a reply is read.  Pure text in, text out, so the tests
// and the fuzzer drive it directly; CUSBLib puts it on the wire.
//
// A command is a mnemonic and its comma-separated decimal arguments ended by
// CR LF ("SSS,0016667\r\n").  A reply is a line of at most five
// comma-separated fields ended by CR: field 0 is the mnemonic followed by a
// two-digit status ("SSS00"), fields 1 to 4 carry values or text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vx::protocol {

// Command codes of CUSBLib::command.
namespace code {
inline constexpr int32_t SAT = 0;  // set the averaging count
inline constexpr int32_t GAT = 1;
inline constexpr int32_t SFB = 2;
inline constexpr int32_t GFB = 3;
inline constexpr int32_t SEA = 4;  // set the effective area
inline constexpr int32_t GEA = 5;
inline constexpr int32_t SSS = 6;  // set the shutter speed
inline constexpr int32_t GSS = 7;
inline constexpr int32_t SAG = 8;  // set the gain
inline constexpr int32_t GAG = 9;
inline constexpr int32_t SCD = 10;
inline constexpr int32_t GCD = 11;
inline constexpr int32_t MES = 12;  // 0 starts a measurement, 1 stops it
inline constexpr int32_t MVF = 13;  // capture a finder frame
inline constexpr int32_t GMS = 14;  // measurement state: 1 busy, 0 finished
inline constexpr int32_t GXV = 15;
inline constexpr int32_t ReadLong0 = 16;  // GetMesDataLong, selectors 0 to 2
inline constexpr int32_t ReadLong1 = 17;
inline constexpr int32_t ReadLong2 = 18;
inline constexpr int32_t ReadShort0 = 19;  // GetMesDataShort, selectors 0 to 2
inline constexpr int32_t ReadShort1 = 20;
inline constexpr int32_t ReadShort2 = 21;
inline constexpr int32_t ReadTemperature = 22;  // GetTempData
inline constexpr int32_t SCF = 23;
inline constexpr int32_t GSN = 24;
inline constexpr int32_t GVN = 25;  // firmware version text
inline constexpr int32_t smr = 26;  // motor register
inline constexpr int32_t smc = 27;  // motor control
inline constexpr int32_t FIN = 28;  // initialise a filter wheel
inline constexpr int32_t FST = 29;  // move a filter wheel
inline constexpr int32_t Unassigned = 30;
inline constexpr int32_t gci = 31;  // calibration information text
inline constexpr int32_t Count = 32;
}  // namespace code

// What a code gives back.
enum class ResultKind {
    Status,       // the reply's status code
    Value,        // the value of field 1 in place of the status code
    FourValues,   // a..d := fields 1 to 4; the status code
    TwoValues,    // a, b := fields 1 and 2; the status code
    Text,         // text := field 1; the status code
    LongImage,    // GetMesDataLong into a
    ShortImage,   // GetMesDataShort into the data pointer
    Temperature,  // GetTempData
    None,         // not assigned: nothing is exchanged
};

struct CommandFormat {
    const char* format;  // printf format of the text, nullptr for data codes
    int32_t arguments;   // how many of a..e the text takes
    ResultKind result;
};

// The format of code, or nullptr outside 0..31.
const CommandFormat* commandFormat(int32_t code);

// Prints the command text of code with its arguments into out (NUL ended).
// Returns the text's length, or -1 for a code without text, too few
// arguments or an out that is too small.
int32_t formatCommand(int32_t code, std::span<const int32_t> arguments, std::span<char> out);

inline constexpr std::size_t kMaxReplyFields = 5;
// Status of a reply that has no CR, or nothing before its CR.
inline constexpr int32_t kNoReply = -1;

struct Reply {
    int32_t status = kNoReply;
    std::size_t fieldCount = 0;
    std::array<std::string_view, kMaxReplyFields> fields{};

    // The value of field i converted like atol (0 for a missing field),
    // held within the 32-bit range.
    int32_t value(std::size_t i) const;
};

// Reads a reply: text is what the library wrote (no more).  The reply ends
// at its first CR; none gives kNoReply.  The fields view into text.
Reply parseReply(std::string_view text);

// atoi and atol of a field: leading white space, a sign, digits; anything
// else ends the number.  Held within the 32-bit range.
int32_t fieldNumber(std::string_view field);

// The status code of a status field: its last two characters as a number.
int32_t statusOf(std::string_view field);

}  // namespace vx::protocol
