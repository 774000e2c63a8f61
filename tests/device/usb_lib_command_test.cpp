// CUSBLib::command against a scripted library: the exact command texts, the
// reply rules, the data transfers and the lock, with replies the test writes.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "device/usb_lib.h"

namespace vx {
namespace {

namespace code = protocol::code;

// What the scripted library answers and what it was given.
struct Script {
    // Copied into the caller's buffer by GetStrCommand, without a terminator of its own.
    std::string reply;      // written by GetStrCommand
    // When false, nothing is written after the reply's bytes, so whatever the buffer held before
    // stays there.
    bool terminate = true;  // followed by a NUL
    int16_t setResult = 0, setStatus = 0, getResult = 0, getStatus = 0;
    int16_t dataResult = 0, dataStatus = 0;
    // The text of the last SetStrCommand call.
    std::string sent;  // the last command text
    // Counts SetStrCommand calls, so a test can prove that no exchange took place.
    int32_t exchanges = 0;
    // Selector and destination of the last data read; -1 and null mean no data read happened.
    int32_t selector = -1;
    const void* destination = nullptr;
    int32_t tempCount = 0;
};
// Every entry point is a lambda that captures nothing, so it reaches the script only through this
// global. SetUp resets it before each test.
Script g;

usb::EntryPoints scriptedEntries() {
    usb::EntryPoints e;
    e.CloseUSBHandle = [](int64_t, int16_t*) -> int16_t { return 0; };
    e.GetUSBHandle = [](int64_t, int16_t*, int32_t) -> int64_t { return 1; };
    e.GetConnectedList = [](int64_t*, int16_t*, int32_t) -> int16_t { return 0; };
    e.SetStrCommand = [](int64_t, char* b, int16_t* st, int32_t) -> int16_t {
        g.sent = b;
        ++g.exchanges;
        *st = g.setStatus;
        return g.setResult;
    };
    // A negative result returns before any byte is written, which lets tests check that failed
    // reads leave outputs alone.
    e.GetStrCommand = [](int64_t, char* b, int16_t* st, int32_t) -> int16_t {
        *st = g.getStatus;
        if (g.getResult < 0) return g.getResult;
        std::memcpy(b, g.reply.data(), g.reply.size());
        if (g.terminate) b[g.reply.size()] = '\0';
        return g.getResult;
    };
    e.GetMesDataLong = [](int64_t, char*, int32_t sel, int32_t* d, int16_t* st,
                          int32_t) -> int16_t {
        // Records where the data would go, so tests can see that reads target the caller's memory
        // directly.
        g.selector = sel;
        g.destination = d;
        *st = g.dataStatus;
        return g.dataResult;
    };
    e.GetMesDataShort = [](int64_t, char*, int32_t sel, int16_t* d, int16_t* st,
                           int32_t) -> int16_t {
        g.selector = sel;
        g.destination = d;
        *st = g.dataStatus;
        return g.dataResult;
    };
    // The entries these tests do not exercise get a no-op.
    e.SetMesDataLong = e.SetDefectAddress = e.GetDefectAddress = e.GetInternalStatus =
        e.SetInternalStatus = [] {};
    // Writes 301.5 to the temperature and fills the raw area with 0x5A, so a test can tell which
    // output received which value.
    e.GetTempData = [](int64_t, char*, int32_t count, float* t, void* raw, int16_t* st,
                       int32_t) -> int16_t {
        g.tempCount = count;
        *t = 301.5f;
        std::memset(raw, 0x5A, usb::kTemperatureRawBytes);
        *st = g.dataStatus;
        return g.dataResult;
    };
    e.ClearInterrupt = [](int64_t, int16_t*, int32_t) -> int16_t { return 0; };
    e.GetDllVersion = [](char*, int32_t, int16_t*) -> int16_t { return 0; };
    e.GetDriverVersion = [](int64_t, char*, int16_t*) -> int16_t { return 0; };
    return e;
}

class ScriptedCommand : public ::testing::Test {
protected:
    // Each test starts from a fresh script with the scripted entries bound. The handle 1 matches
    // what GetUSBHandle returns here.
    void SetUp() override {
        g = Script{};
        ASSERT_EQ(lib.bindEntryPoints(scriptedEntries()), 0);
    }
    CUSBLib lib;
    const int64_t h = 1;
};

struct TextCase {
    int32_t code;
    std::vector<int32_t> args;
    const char* text;
};

// Each code must send exactly this text. Field widths come from the code, e.g. SSS pads 16667 to
// seven digits ("0016667") and SEA pads each of its four values to three.
TEST_F(ScriptedCommand, EveryCodeSendsItsExactText) {
    const TextCase cases[] = {
        {code::SAT, {1}, "SAT,001\r\n"},
        {code::GAT, {}, "GAT\r\n"},
        {code::SFB, {3}, "SFB,3\r\n"},
        {code::GFB, {}, "GFB\r\n"},
        {code::SEA, {0, 5, 979, 978}, "SEA,000,005,979,978\r\n"},
        {code::GEA, {}, "GEA\r\n"},
        {code::SSS, {16667}, "SSS,0016667\r\n"},
        {code::GSS, {}, "GSS\r\n"},
        {code::SAG, {2}, "SAG,2\r\n"},
        {code::GAG, {}, "GAG\r\n"},
        {code::SCD, {1}, "SCD,1\r\n"},
        {code::GCD, {}, "GCD\r\n"},
        {code::MES, {0}, "MES,0\r\n"},
        {code::MVF, {}, "MVF\r\n"},
        {code::GMS, {}, "GMS\r\n"},
        {code::GXV, {}, "GXV\r\n"},
        {code::SCF, {1}, "SCF,1\r\n"},
        {code::GSN, {}, "GSN\r\n"},
        {code::GVN, {}, "GVN\r\n"},
        {code::smr, {1, 4, 0, 2, 88}, "smr,1,4,000,002,088\r\n"},
        {code::smc, {0, 0, 244}, "smc,0,0,244\r\n"},
        {code::FIN, {1}, "FIN,1\r\n"},
        {code::FST, {0, 4}, "FST,0,4\r\n"},
        {code::gci, {}, "gci\r\n"},
    };
    // A reply with status 00 for every case; only the sent text and a non-negative result are
    // checked.
    g.reply = "XXX00\r\n";
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<int32_t> a = c.args;
        // Pads the arguments to five zeros so every pointer below is valid, whatever the code
        // takes.
        a.resize(5);
        std::string text;
        CommandArguments args{&a[0], &a[1], &a[2], &a[3], &a[4]};
        args.text = &text;
        EXPECT_GE(lib.command(h, c.code, args), 0);
        EXPECT_EQ(g.sent, c.text);
    }
}

// Sentinel that shows an output was left unwritten.
constexpr int32_t kUntouched = 77;

struct ReplyCase {
    const char* name;
    int32_t code;
    std::string reply;
    int32_t result;
    std::vector<int32_t> outputs;  // a..d afterwards
};

// A value after the status becomes the result ("GAT05,12" gives 12), and a negative status is
// returned as is. "SSSA7" gives 0. An empty field is skipped ("GEA00,,12,..." fills 12 to 15).
// Fields beyond d are dropped, and a reply with no CR, or one starting with CR, gives kNoReply.
TEST_F(ScriptedCommand, RepliesGiveTheirResultAndOutputsOnlyOnSuccess) {
    const std::vector<int32_t> untouched(4, kUntouched);
    const ReplyCase cases[] = {
        {"value with status 00", code::GAT, "GAT00,12\r\n", 12, untouched},
        {"value with status 05", code::GAT, "GAT05,12\r\n", 12, untouched},
        {"value with a failing status", code::GAT, "GAT-3,12\r\n", -3, untouched},
        {"status 07", code::SSS, "SSS07\r\n", 7, untouched},
        {"letter and digit", code::SSS, "SSSA7\r\n", 0, untouched},
        {"two commas", code::GEA, "GEA00,,12,13,14,15\r\n", 0, {12, 13, 14, 15}},
        {"six fields", code::GEA, "GEA00,1,2,3,4,5\r\n", 0, {1, 2, 3, 4}},
        {"two values", code::GXV, "GXV00,5,6\r\n", 0, {5, 6, kUntouched, kUntouched}},
        {"no CR", code::GEA, "GEA00,1,2,3,4", protocol::kNoReply, untouched},
        {"starts with CR", code::GEA, "\rGEA00,1,2,3,4\r\n", protocol::kNoReply, untouched},
        {"failing status", code::GEA, "GEA-3,1,2,3,4\r\n", -3, untouched},
        {"status 04 still writes", code::GEA, "GEA04,1,2,3,4\r\n", 4, {1, 2, 3, 4}},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        g.reply = c.reply;
        int32_t a[5] = {16667, kUntouched, kUntouched, kUntouched, kUntouched};
        // SSS takes a[0] as its input value; for every other code all outputs start as the
        // sentinel.
        if (c.code != code::SSS) a[0] = kUntouched;
        const int32_t r = lib.command(h, c.code, &a[0], &a[1], &a[2], &a[3], &a[4]);
        EXPECT_EQ(r, c.result);
        // SSS outputs are not compared, because a[0] holds its input.
        if (c.code != code::SSS) {
            EXPECT_EQ(std::vector<int32_t>(a, a + 4), c.outputs);
        }
    }
}

TEST_F(ScriptedCommand, AReplyIsJudgedOnlyOnWhatTheLibraryWrote) {
    // The library writes a short reply without CR and without terminator:
    // the command's own CR LF must not be taken for the reply's.
    int32_t area[4] = {10, 20, 30, 40};
    // An empty reply and "SEA0", both unterminated, must each give kNoReply.
    for (const char* shortReply : {"", "SEA0"}) {
        SCOPED_TRACE(shortReply);
        g.reply = shortReply;
        g.terminate = false;
        EXPECT_EQ(lib.command(h, code::SEA, &area[0], &area[1], &area[2], &area[3]),
                  protocol::kNoReply);
    }
}

TEST_F(ScriptedCommand, LibraryFailuresGiveTheStatusWordAndWriteNothing) {
    struct Case {
        const char* name;
        int16_t setResult, setStatus, getResult, getStatus;
        int32_t result;
    };
    // A failed send returns its status word (-9), and so does a failed read (-4). A failed read
    // whose status is 0 returns the library's own result (-2).
    const Case cases[] = {
        {"send fails", -1, -9, 0, 0, -9},
        {"read fails", 0, 0, -1, -4, -4},
        {"read fails without a failing status", 0, 0, -2, 0, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One comma expression sets all four scripted results and statuses.
        g.setResult = c.setResult, g.setStatus = c.setStatus, g.getResult = c.getResult,
        g.getStatus = c.getStatus;
        g.reply = "GAT00,12\r\n";
        EXPECT_EQ(lib.command(h, code::GAT), c.result);
        int32_t v[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
        g.reply = "GEA00,1,2,3,4\r\n";
        EXPECT_EQ(lib.command(h, code::GEA, &v[0], &v[1], &v[2], &v[3]), c.result);
        EXPECT_EQ(v[0], kUntouched);
        // A text output must keep its old contents when the exchange fails.
        std::string text = "old";
        EXPECT_EQ(lib.command(h, code::GVN, &text), c.result);
        EXPECT_EQ(text, "old");
    }
}

TEST_F(ScriptedCommand, TextRepliesGiveFieldOneAndTheCalibrationTextPassesWhole) {
    std::string text;
    g.reply = "GVN00,1.00,beta\r\n";
    EXPECT_EQ(lib.command(h, code::GVN, &text), 0);
    EXPECT_EQ(text, "1.00");  // a comma in the text ends field 1
    // A 1010-character calibration text must come back whole, not cut at any field.
    const std::string calibration(1010, '7');
    g.reply = "gci00," + calibration + "\r\n";
    EXPECT_EQ(lib.command(h, code::gci, &text), 0);
    EXPECT_EQ(text, calibration);
    // A reply with status 02 and no field returns 2 and leaves the text empty.
    g.reply = "GSN02\r\n";
    EXPECT_EQ(lib.command(h, code::GSN, &text), 2);
    EXPECT_EQ(text, "");
}

TEST_F(ScriptedCommand, DataCodesReadStraightIntoTheCallersMemory) {
    std::vector<int32_t> plane(10);
    std::vector<int16_t> frame(10);
    // Each read code maps to the selector given by its offset from the first code of its kind,
    // e.g. ReadLong2 gives selector 2.
    for (int32_t c = code::ReadLong0; c <= code::ReadLong2; ++c) {
        EXPECT_EQ(lib.command(h, c, plane.data()), 0);
        EXPECT_EQ(g.selector, c - code::ReadLong0);
        EXPECT_EQ(g.destination, plane.data());
    }
    for (int32_t c = code::ReadShort0; c <= code::ReadShort2; ++c) {
        EXPECT_EQ(lib.command(h, c, frame.data()), 0);
        EXPECT_EQ(g.selector, c - code::ReadShort0);
        EXPECT_EQ(g.destination, frame.data());
    }
    // The temperature lands in the temperature, the raw readings in the
    // raw area, whatever order the call takes them in.
    int32_t count = usb::kTemperatureReadings;
    unsigned char raw[usb::kTemperatureRawBytes] = {};
    float temperature = 0.0f;
    EXPECT_EQ(lib.command(h, code::ReadTemperature, &count, raw, &temperature), 0);
    EXPECT_EQ(temperature, 301.5f);
    EXPECT_EQ(raw[0], 0x5A);
    EXPECT_EQ(g.tempCount, usb::kTemperatureReadings);

    struct Case {
        int16_t result, status;
        int32_t expected;
    };
    // A positive library result with status 0 still gives 0. A negative result returns the status
    // (-12) when there is one, and otherwise the result (-1).
    for (const Case& c : {Case{3, 0, 0}, Case{-1, -12, -12}, Case{-1, 0, -1}}) {
        g.dataResult = c.result, g.dataStatus = c.status;
        EXPECT_EQ(lib.command(h, code::ReadLong0, plane.data()), c.expected);
        EXPECT_EQ(lib.command(h, code::ReadShort2, frame.data()), c.expected);
        EXPECT_EQ(lib.command(h, code::ReadTemperature, &count, raw, &temperature), c.expected);
    }
}

TEST_F(ScriptedCommand, MissingArgumentsAndUnassignedCodesExchangeNothing) {
    // Missing pointers are refused with VX_ERR_NULL_ARGUMENT before the library is called.
    EXPECT_EQ(lib.command(h, code::SSS), VX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(lib.command(h, code::ReadLong0), VX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(lib.command(h, code::ReadShort2), VX_ERR_NULL_ARGUMENT);
    int32_t count = 10;
    EXPECT_EQ(lib.command(h, code::ReadTemperature, &count, static_cast<void*>(nullptr),
                          static_cast<float*>(nullptr)),
              VX_ERR_NULL_ARGUMENT);
    // Unassigned, Count, out-of-range and negative codes all give kUnassignedCode.
    for (int32_t c : {code::Unassigned, code::Count, 1000, -1})
        EXPECT_EQ(lib.command(h, c), CUSBLib::kUnassignedCode) << c;
    // None of the calls above sent a command or read data.
    EXPECT_EQ(g.exchanges, 0);
    EXPECT_EQ(g.selector, -1);
}

// With the lock held elsewhere, a call must still be pending after 50 ms and finish once the lock
// is released. This holds for an unassigned code and for 77 too. The lock must be free afterwards.
TEST_F(ScriptedCommand, EveryCodeWaitsForTheCommandLockAndReleasesIt) {
    for (int32_t c : {code::GMS, code::ReadLong0, code::Unassigned, 77}) {
        SCOPED_TRACE(c);
        std::vector<int32_t> plane(4);
        g.reply = "GMS00\r\n";
        lib.commandLock.acquire();
        auto done = std::async(std::launch::async, [&] { return lib.command(h, c, plane.data()); });
        EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        lib.commandLock.release();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        done.get();
        ASSERT_TRUE(lib.commandLock.try_acquire());
        lib.commandLock.release();
    }
}

// Without a loaded library, commands and queries return VX_ERR_USB_LIBRARY. GetUSBHandle and
// drainInterrupts return 0, CloseUSBHandle returns quietly, and the command lock is left free.
TEST(UnloadedLibrary, EveryOperationRefusesWithoutCallingTheLibrary) {
    CUSBLib lib;  // never loaded
    int64_t list[usb::kConnectedListEntries];
    std::string text;
    int32_t v = 1;
    EXPECT_EQ(lib.command(1, code::SSS, &v), VX_ERR_USB_LIBRARY);
    EXPECT_EQ(lib.command(1, code::ReadLong0, &v), VX_ERR_USB_LIBRARY);
    EXPECT_EQ(lib.GetConnectedList(list), VX_ERR_USB_LIBRARY);
    EXPECT_EQ(lib.GetDllVersion(text, 0), VX_ERR_USB_LIBRARY);
    EXPECT_EQ(lib.GetDriverVersion(1, text), VX_ERR_USB_LIBRARY);
    EXPECT_EQ(lib.GetUSBHandle(1001006), 0);
    EXPECT_EQ(lib.drainInterrupts(1), 0);
    lib.CloseUSBHandle(1);
    ASSERT_TRUE(lib.commandLock.try_acquire());
    lib.commandLock.release();
}

}  // namespace
}  // namespace vx
