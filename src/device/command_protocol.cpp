/*
 * Turns command codes into their ASCII text and replies back into fields and numbers, with no I/O
 * of its own. formatCommand looks up a row of kFormats through commandFormat and prints it with
 * snprintf. parseReply splits a reply line at commas into views of the caller's text, and
 * fieldNumber and statusOf turn those fields into 32-bit numbers.
 */
#include "device/command_protocol.h"

#include <cstdio>
#include <limits>

namespace vx::protocol {
namespace {

using R = ResultKind;

// Indexed by command code, so its order must match the code constants: row 6 is SSS. Rows with a
// null format are the data transfers and the unassigned code, which formatCommand refuses.
constexpr std::array<CommandFormat, code::Count> kFormats{{
    {"SAT,%03d\r\n", 1, R::Status},
    {"GAT\r\n", 0, R::Value},
    {"SFB,%01d\r\n", 1, R::Status},
    {"GFB\r\n", 0, R::Value},
    {"SEA,%03d,%03d,%03d,%03d\r\n", 4, R::Status},
    {"GEA\r\n", 0, R::FourValues},
    {"SSS,%07d\r\n", 1, R::Status},
    {"GSS\r\n", 0, R::Value},
    {"SAG,%01d\r\n", 1, R::Status},
    {"GAG\r\n", 0, R::Value},
    {"SCD,%01d\r\n", 1, R::Status},
    {"GCD\r\n", 0, R::Value},
    {"MES,%01d\r\n", 1, R::Status},
    {"MVF\r\n", 0, R::Status},
    {"GMS\r\n", 0, R::Status},
    {"GXV\r\n", 0, R::TwoValues},
    {nullptr, 0, R::LongImage},
    {nullptr, 0, R::LongImage},
    {nullptr, 0, R::LongImage},
    {nullptr, 0, R::ShortImage},
    {nullptr, 0, R::ShortImage},
    {nullptr, 0, R::ShortImage},
    {nullptr, 0, R::Temperature},
    {"SCF,%01d\r\n", 1, R::Status},
    {"GSN\r\n", 0, R::Text},
    {"GVN\r\n", 0, R::Text},
    {"smr,%01d,%01d,%03d,%03d,%03d\r\n", 5, R::Status},
    {"smc,%01d,%01d,%03d\r\n", 3, R::Status},
    {"FIN,%01d\r\n", 1, R::Status},
    {"FST,%01d,%01d\r\n", 2, R::Status},
    {nullptr, 0, R::None},
    {"gci\r\n", 0, R::Text},
}};

constexpr char kCR = '\r';
constexpr char kSeparator = ',';
constexpr std::size_t kStatusDigits = 2;

// The C isspace set in the default locale: space, and tab through CR (codes 9 to 13).
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

const CommandFormat* commandFormat(int32_t c) {
    if (c < 0 || c >= code::Count) return nullptr;
    return &kFormats[static_cast<std::size_t>(c)];
}

int32_t formatCommand(int32_t c, std::span<const int32_t> a, std::span<char> out) {
    const CommandFormat* f = commandFormat(c);
    if (f == nullptr || f->format == nullptr) return -1;
    // Requiring at least f->arguments values keeps every conversion in the format backed by a
    // caller's value; SEA takes four, so a span of three gives -1.
    if (a.size() < static_cast<std::size_t>(f->arguments) || out.empty()) return -1;
    auto arg = [&a](std::size_t i) { return i < a.size() ? a[i] : 0; };
    // Every format takes its arguments from the front; unused ones are
    // ignored by snprintf.
    const int n =
        std::snprintf(out.data(), out.size(), f->format, arg(0), arg(1), arg(2), arg(3), arg(4));
    // snprintf returns the length it would have written, so a result equal to or above out.size()
    // means the text was cut: 15 characters into a 15-byte out leave no room for the NUL and are
    // refused.
    if (n < 0 || static_cast<std::size_t>(n) >= out.size()) return -1;
    return n;
}

int32_t fieldNumber(std::string_view field) {
    std::size_t i = 0;
    while (i < field.size() && isSpace(field[i])) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    int64_t v = 0;
    // Clamping at 2^31 while accumulating keeps v from overflowing on a long run of digits and
    // still lets "-2147483648" come out exact; "99999999999" becomes 2147483648, then 2147483647.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        v = v * 10 + (field[i] - '0');
        if (v > kLimit) v = kLimit;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

int32_t statusOf(std::string_view field) {
    // Only the last two characters count, so "SSS00" gives 0 and "SSS12" gives 12; a field of two
    // characters or fewer is read whole.
    if (field.size() > kStatusDigits) field.remove_prefix(field.size() - kStatusDigits);
    return fieldNumber(field);
}

// The field is converted on each call; an index past fieldCount gives 0, not an error.
int32_t Reply::value(std::size_t i) const { return i < fieldCount ? fieldNumber(fields[i]) : 0; }

Reply parseReply(std::string_view text) {
    Reply r;
    // Anything after the first CR is ignored; without a CR the reply keeps status kNoReply and no
    // fields.
    const std::size_t cr = text.find(kCR);
    if (cr == std::string_view::npos) return r;
    std::string_view rest = text.substr(0, cr);
    // Stops at kMaxReplyFields, so a sixth field and beyond are dropped.
    while (r.fieldCount < kMaxReplyFields) {
        // Skipping runs of separators drops empty fields: "A,,5\r" yields two fields, "A" and "5",
        // not three.
        const std::size_t start = rest.find_first_not_of(kSeparator);
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t end = rest.find(kSeparator);
        r.fields[r.fieldCount++] = rest.substr(0, end);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    // Nothing before the CR: there is no status field to read.
    if (r.fieldCount == 0) return r;
    r.status = statusOf(r.fields[0]);
    return r;
}

}  // namespace vx::protocol
