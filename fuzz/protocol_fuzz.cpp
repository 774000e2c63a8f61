// libFuzzer target over the instrument's command protocol: the reply reader
// (whatever the instrument or a broken link sends) and the command printer
// (every code with any argument values).
//
// The first byte chooses: even, a reply (the rest of the input); odd, a
// command (the second byte is the code, then five 32-bit arguments).  A
// reply's fields must obey the split rules; a printed command must read back
// as a reply with its mnemonic and its argument values.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "device/command_protocol.h"

namespace {

using namespace vx::protocol;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

void fuzzReply(std::string_view text) {
    const Reply r = parseReply(text);
    const std::size_t cr = text.find('\r');
    check(r.fieldCount <= kMaxReplyFields, "at most five fields");
    if (cr == std::string_view::npos) check(r.fieldCount == 0, "no fields without a CR");
    if (r.fieldCount == 0) {
        check(r.status == kNoReply, "no CR or no field gives no status");
        return;
    }
    check(r.status == statusOf(r.fields[0]), "status from field 0");
    for (std::size_t i = 0; i < r.fieldCount; ++i) {
        const std::string_view f = r.fields[i];
        check(!f.empty(), "no empty field");
        check(f.find(',') == std::string_view::npos, "no separator inside a field");
        check(f.data() >= text.data() && f.data() + f.size() <= text.data() + cr,
              "field before the CR");
        (void)r.value(i);
    }
    (void)r.value(kMaxReplyFields + 3);
}

void fuzzCommand(const uint8_t* data, std::size_t size) {
    if (size < 1) return;
    const int32_t c = static_cast<int8_t>(data[0]);
    int32_t args[5] = {};
    std::memcpy(args, data + 1, std::min(size - 1, sizeof args));
    char out[128];
    const int32_t n = formatCommand(c, args, out);
    const CommandFormat* f = commandFormat(c);
    check((n >= 0) == (f != nullptr && f->format != nullptr), "text exactly for the text codes");
    if (n < 0) return;
    const std::string_view text(out, static_cast<std::size_t>(n));
    check(std::strlen(out) == static_cast<std::size_t>(n), "length as printed");
    check(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n", "ends with CR LF");
    const Reply r = parseReply(text);
    const std::size_t fields =
        std::min(static_cast<std::size_t>(f->arguments) + 1, kMaxReplyFields);
    check(r.fieldCount == fields, "mnemonic and arguments");
    check(r.fields[0].size() == 3, "three-letter mnemonic");
    for (std::size_t i = 1; i < fields; ++i)
        check(r.value(i) == args[i - 1], "arguments read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0)
        fuzzReply(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    else
        fuzzCommand(data + 1, size - 1);
    return 0;
}
