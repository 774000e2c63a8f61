/*
 * Tests the line readers and number conversions of text_lines.h. TextLines reads from a string and
 * FileLines from a file, both through LineSource::next, so one table of cases checks that they
 * split text identically. readUntilIncomplete drives a source with a per-line acceptance test and
 * reports whether reading stopped right after a complete line. The cases fix how line ends, empty
 * last lines, CR and NUL bytes are treated. toLong and toFloat are checked for lenient prefix
 * parsing, saturation, overflow and independence from the process locale.
 */
#include "tables/text_lines.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "tables/table_test_support.h"

namespace vx::tables {
namespace {

// Copies each line into an owned string before asking for the next one, and stops when next
// returns false.
std::vector<std::string> allLines(LineSource& source) {
    std::vector<std::string> lines;
    std::string_view line;
    while (source.next(line)) lines.emplace_back(line);
    return lines;
}

// A reading that accepts non-empty lines only, as every table reader does
// with its lines of too few fields.
ReadOutcome readNonEmpty(LineSource& source) {
    // Every non-empty line is accepted, so the read stops at the first empty line.
    return readUntilIncomplete(source, [](std::string_view line) { return !line.empty(); });
}

struct LineCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
    bool endedAfterCompleteLine;
};

// A final line end adds no empty line, and a CR is stripped only directly before a LF. For
// example, "a\nb\n\n" gives a, b and one empty line, and it is judged false because that empty
// line ends the read. Empty text is also false, because no line was read.
const LineCase kLineCases[] = {
    {"empty", "", {}, false},
    {"one line with end", "a\n", {"a"}, true},
    {"one line without end", "a", {"a"}, true},
    {"extra empty line", "a\nb\n\n", {"a", "b", ""}, false},
    {"crlf", "a\r\nb\r\n", {"a", "b"}, true},
    {"crlf extra empty line", "a\r\n\r\n", {"a", ""}, false},
    {"only a line end", "\n", {""}, false},
    {"cr inside a line stays", "a\rb\n", {"a\rb"}, true},
    {"nul bytes stay", std::string("a\0b\n", 4), {std::string("a\0b", 3)}, true},
};

// Each case uses two sources because the first pass consumes its lines.
TEST(TextLines, SplitsAndJudgesTheEnd) {
    for (const LineCase& c : kLineCases) {
        TextLines all(c.text);
        EXPECT_EQ(allLines(all), c.lines) << c.name;
        TextLines judged(c.text);
        EXPECT_EQ(readNonEmpty(judged).endedAfterCompleteLine(), c.endedAfterCompleteLine)
            << c.name;
    }
}

// Provides the temporary folder that the files are written into.
class FileLinesTest : public test::TableFolderTest {};

TEST_F(FileLinesTest, ReadsFilesLikeText) {
    for (const LineCase& c : kLineCases) {
        writeFile("t.txt", c.text);
        FileLines all(path("t.txt"));
        ASSERT_TRUE(all.isOpen()) << c.name;
        EXPECT_EQ(allLines(all), c.lines) << c.name;
        FileLines judged(path("t.txt"));
        EXPECT_EQ(readNonEmpty(judged).endedAfterCompleteLine(), c.endedAfterCompleteLine)
            << c.name;
    }
}

// The 200000-byte lines are longer than one read, and one of them has no line end, so the count is
// 1 + 100000 + 1 = 100002.
TEST_F(FileLinesTest, LinesLongerThanOneReadAndManyLines) {
    const std::string longLine(200000, 'x');
    std::string text = longLine + "\r\n";
    for (int i = 0; i < 100000; ++i) text += "ab\n";
    text += longLine;  // no final line end
    writeFile("big.txt", text);
    FileLines lines(path("big.txt"));
    const std::vector<std::string> got = allLines(lines);
    ASSERT_EQ(got.size(), 100002u);
    EXPECT_EQ(got.front(), longLine);
    EXPECT_EQ(got[50000], "ab");
    EXPECT_EQ(got.back(), longLine);
}

// A folder, a missing path, /dev/null and a named pipe must all fail to open, so only regular
// files are read.
TEST_F(FileLinesTest, OnlyRegularFilesOpen) {
    makeFolder("dir.txt");
    EXPECT_FALSE(FileLines(path("dir.txt")).isOpen());
    EXPECT_FALSE(FileLines(path("missing.txt")).isOpen());
    EXPECT_FALSE(FileLines("/dev/null").isOpen());
    ASSERT_EQ(::mkfifo(path("fifo.txt").c_str(), 0600), 0);
    EXPECT_FALSE(FileLines(path("fifo.txt")).isOpen());
}

// Leading blanks and one sign are allowed. Parsing stops at the first non-digit and saturates to
// the int32_t range, so "3.9" gives 3 and "2147483648" gives INT32_MAX. A space after the sign, or
// a NUL byte, ends the number.
TEST(NumberConversion, LongStopsAtTheFirstNonDigitAndSaturates) {
    struct Case {
        std::string token;
        int32_t value;
    };
    const Case cases[] = {
        {"", 0},
        {"00", 0},
        {"12", 12},
        {"  \t-7", -7},
        {"+8", 8},
        {"3.9", 3},
        {"x5", 0},
        {"- 5", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", INT32_MIN},
        {"-99999999999999999999", INT32_MIN},
        {std::string("4\0"
                     "2",
                     3),
         4},
    };
    for (const Case& c : cases) EXPECT_EQ(toLong(c.token), c.value) << c.token;
}

// The longest numeric prefix is taken, so " 1e2x" gives 100. Underflow gives 0, overflow gives
// plus or minus infinity, and "nan" is accepted.
TEST(NumberConversion, FloatTakesTheLongestNumber) {
    struct Case {
        std::string token;
        float value;
    };
    const Case cases[] = {
        {"", 0.0f},     {"2.5", 2.5f}, {" 1e2x", 100.0f},
        {"-.5", -0.5f}, {"abc", 0.0f}, {"1e-60", 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(toFloat(c.token), c.value) << c.token;
    EXPECT_EQ(toFloat("1e300"), INFINITY);
    EXPECT_EQ(toFloat("-1e300"), -INFINITY);
    EXPECT_TRUE(std::isnan(toFloat("nan")));
}

// Under a locale whose decimal separator is a comma, "2.5" must still parse as 2.5. The test is
// skipped where that locale is not installed.
TEST(NumberConversion, FloatIgnoresTheProcessLocale) {
    locale_t german = ::newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (german == static_cast<locale_t>(nullptr))
        GTEST_SKIP() << "no German locale on this machine";
    const locale_t old = ::uselocale(german);
    // The thread's previous locale is restored and the new one freed before the value is checked.
    const float value = toFloat("2.5");
    ::uselocale(old);
    ::freelocale(german);
    EXPECT_EQ(value, 2.5f);
}

}  // namespace
}  // namespace vx::tables
