/*
 * Exercises the host tool's command-line layer through gtest: the text parsers for user colours
 * and rectangles, building a user calibration, the grid check for a calculation rectangle, and
 * parseCommandLine across its subcommands. Most command-line tests go through the local parse
 * helper, which returns the ParseOutcome, the filled CommandLine and both output streams together,
 * so a test can check run, exit code and printed text. Measure settings are then passed through
 * applySettings into a zeroed VXBodySettingStruct, so the tests check the values the library would
 * receive rather than the parsed form. The only state beyond a single call is the scratch files
 * made within the ccmx test.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ccmx.h"
#include "cli.h"
#include "tool_test_support.h"

namespace {

using vxhost::CommandKind;
using vxhost::CommandLine;

// Results of one parse kept together; out and err hold whatever the parser wrote to the two
// streams.
struct Parsed {
    vxhost::ParseOutcome outcome;
    CommandLine cmd;
    std::string out, err;
};

// Gives parseCommandLine fresh string streams, so each call starts with empty output and nothing
// reaches the console. The first element is a subcommand or a global flag such as --demo or
// --help, with no program name before it.
Parsed parse(const std::vector<std::string>& args) {
    Parsed p;
    std::ostringstream out, err;
    p.outcome = vxhost::parseCommandLine(args, p.cmd, out, err);
    p.out = out.str();
    p.err = err.str();
    return p;
}

// ---- Colours and rectangles ------------------------------------------------

struct TextCase {
    // Input handed to the parser; valid says whether a value must come back.
    const char* text;
    bool valid;
};

class UserColourText : public ::testing::TestWithParam<TextCase> {};

// Checks both directions: valid text yields a value and leaves error empty, and invalid text
// yields no value and a non-empty explanation.
TEST_P(UserColourText, ParsesOrExplains) {
    std::string error;
    const auto c = vxhost::parseUserColour(GetParam().text, error);
    EXPECT_EQ(c.has_value(), GetParam().valid) << GetParam().text;
    EXPECT_EQ(error.empty(), GetParam().valid) << error;
}

// The form is measured luminance,x,y then '=' then target luminance,x,y. The second case shows
// that spaces, a leading plus, a bare leading point and exponent notation are accepted. The
// failures cover a missing '=', a three-two split, four fields on one side, letters, a second '=',
// nan, inf, an empty field and empty text.
INSTANTIATE_TEST_SUITE_P(Texts, UserColourText,
                         ::testing::Values(TextCase{"90,0.31,0.33=100,0.3127,0.329", true},
                                           TextCase{" 90 , 0.31 ,0.33=+100,.3127,3.29e-1", true},
                                           TextCase{"90,0.31,0.33", false},
                                           TextCase{"90,0.31=100,0.3,0.3", false},
                                           TextCase{"90,0.31,0.33,1=100,0.3,0.3", false},
                                           TextCase{"90,abc,0.33=100,0.3,0.3", false},
                                           TextCase{"90,0.31,0.33=100,0.3,0.3=1,1,1", false},
                                           TextCase{"nan,0.31,0.33=100,0.3,0.3", false},
                                           TextCase{"90,inf,0.33=100,0.3,0.3", false},
                                           TextCase{"90,,0.33=100,0.3,0.3", false},
                                           TextCase{"", false}));

// The side left of '=' fills measured and the right side fills target, each in the order
// luminance, x, y.
TEST(UserColour, KeepsMeasuredAndTargetApart) {
    std::string error;
    const auto c = vxhost::parseUserColour("90,0.31,0.33=100,0.3127,0.329", error);
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->measured.luminance, 90.0);
    EXPECT_DOUBLE_EQ(c->measured.x, 0.31);
    EXPECT_DOUBLE_EQ(c->measured.y, 0.33);
    EXPECT_DOUBLE_EQ(c->target.luminance, 100.0);
    EXPECT_DOUBLE_EQ(c->target.x, 0.3127);
    EXPECT_DOUBLE_EQ(c->target.y, 0.329);
}

class RectText : public ::testing::TestWithParam<TextCase> {};

// Only whether a value comes back is checked here, not the error text.
TEST_P(RectText, ParsesOrExplains) {
    std::string error;
    EXPECT_EQ(vxhost::parseRect(GetParam().text, error).has_value(), GetParam().valid)
        << GetParam().text;
}

// Exactly four integers are required. A negative number passes the text parser and is refused
// later by rectFitsGrid, while three or five fields, a fraction, a number beyond the 32-bit range
// and letters fail.
INSTANTIATE_TEST_SUITE_P(
    Texts, RectText,
    ::testing::Values(TextCase{"0,0,489,489", true}, TextCase{"10, 20, 5, 7", true},
                      TextCase{"-1,0,10,10", true},  // the library refuses it
                      TextCase{"0,0,489", false}, TextCase{"0,0,489,489,1", false},
                      TextCase{"0,0,4.5,489", false}, TextCase{"0,0,99999999999,1", false},
                      TextCase{"a,b,c,d", false}));

// The count of colours picks calibMode: one colour gives mode 1 in singleMeasured/singleTarget,
// three give mode 2 with arrays numbered per colour (measured2[1] is colour b's x, 0.64;
// target3[0] is c's target luminance, 62), and four give mode 3, where the fourth colour goes to
// singleTarget (d's 11). Each array holds luminance, x, y in that order.
TEST(UserCalibration, ModeFollowsTheNumberOfColours) {
    const vxhost::UserColour a{{90, 0.31, 0.33}, {100, 0.3127, 0.329}};
    const vxhost::UserColour b{{20, 0.64, 0.33}, {21, 0.64, 0.33}};
    const vxhost::UserColour c{{60, 0.30, 0.60}, {62, 0.30, 0.60}};
    const vxhost::UserColour d{{10, 0.15, 0.06}, {11, 0.15, 0.06}};
    std::string error;

    const std::vector<vxhost::UserColour> one{a};
    auto r1 = vxhost::buildUserCalibration(one, error);
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->calibMode, 1);
    EXPECT_DOUBLE_EQ(r1->singleMeasured[0], 90.0);
    EXPECT_DOUBLE_EQ(r1->singleTarget[1], 0.3127);

    const std::vector<vxhost::UserColour> three{a, b, c};
    auto r3 = vxhost::buildUserCalibration(three, error);
    ASSERT_TRUE(r3);
    EXPECT_EQ(r3->calibMode, 2);
    EXPECT_DOUBLE_EQ(r3->measured2[1], 0.64);
    EXPECT_DOUBLE_EQ(r3->target3[0], 62.0);

    const std::vector<vxhost::UserColour> four{a, b, c, d};
    auto r4 = vxhost::buildUserCalibration(four, error);
    ASSERT_TRUE(r4);
    EXPECT_EQ(r4->calibMode, 3);
    EXPECT_DOUBLE_EQ(r4->measured1[0], 90.0);
    EXPECT_DOUBLE_EQ(r4->singleTarget[0], 11.0);

    // Any other count, here 0, 2 and 5, is refused with a message. The error is cleared on each
    // pass so that an earlier message can't satisfy the check.
    for (std::size_t n : {std::size_t{0}, std::size_t{2}, std::size_t{5}}) {
        const std::vector<vxhost::UserColour> some(n, a);
        error.clear();
        EXPECT_FALSE(vxhost::buildUserCalibration(some, error)) << n;
        EXPECT_FALSE(error.empty());
    }
}

// Coordinates are inclusive and must stay below the grid edge for the resolution: index 0 allows
// up to 489, index 1 up to 979 and index 2 up to 195. Any negative coordinate fails. Only the
// bounds are checked, so 195,195,0,0 with left past right still fits at index 2.
TEST(CalculationRectangle, MustLieInsideTheGridOfTheResolution) {
    struct Case {
        VXRect r;
        int32_t resolution;
        bool fits;
    };
    for (const Case& c : {Case{{0, 0, 489, 489}, 0, true}, Case{{0, 0, 490, 489}, 0, false},
                          Case{{0, 0, 979, 979}, 1, true}, Case{{0, 0, 979, 980}, 1, false},
                          Case{{195, 195, 0, 0}, 2, true}, Case{{10, 20, 10, 20}, 2, true},
                          Case{{0, 0, 196, 0}, 2, false}, Case{{-1, 0, 10, 10}, 1, false},
                          Case{{5, 0, 10, -2}, 1, false},
                          Case{{0, 0, 5000, 5000}, 7, true}})  // the body refuses index 7
        EXPECT_EQ(vxhost::rectFitsGrid(c.r, c.resolution), c.fits)
            << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom << " @"
            << c.resolution;
}

// ---- The command line ------------------------------------------------------

TEST(CommandLine, MeasureOptionsReachTheSettings) {
    // Every option gets a value unlike the defaults seen in
    // DefaultsMeasureTheWholeGridWithAutoExposure, so each assertion below can only pass if that
    // option was carried through.
    const Parsed p = parse({"measure",
                            "--demo",
                            "-r",
                            "2",
                            "-e",
                            "7",
                            "--rect",
                            "10,20,12,25",
                            "--single-channel",
                            "x",
                            "--sync",
                            "50",
                            "--calc-mode",
                            "1",
                            "--level-limit",
                            "0.5",
                            "-a",
                            "3",
                            "--lens",
                            "1",
                            "--lens-position",
                            "4",
                            "--user-colour",
                            "90,0.31,0.33=100,0.3127,0.329",
                            "--out",
                            "here"});
    // Streaming err makes a failed parse show the parser's own message.
    ASSERT_TRUE(p.outcome.run) << p.err;
    EXPECT_EQ(p.cmd.kind, CommandKind::Measure);
    EXPECT_TRUE(p.cmd.measure.connection.demo);
    EXPECT_EQ(p.cmd.measure.outFolder, "here");
    ASSERT_EQ(p.cmd.measure.settings.userColours.size(), 1u);

    // Zero-initialised, so any field applySettings leaves alone reads as 0.
    VXBodySettingStruct s{};
    vxhost::applySettings(p.cmd.measure.settings, s);
    EXPECT_EQ(s.applyExposure, 1);
    EXPECT_EQ(s.autoExposure, 0);  // a fixed step switches auto exposure off
    EXPECT_EQ(s.exposureIndex, 7);
    EXPECT_EQ(s.resolutionIndex, 2);
    EXPECT_EQ(s.calcRect.left, 10);
    EXPECT_EQ(s.calcRect.top, 20);
    EXPECT_EQ(s.calcRect.right, 12);
    EXPECT_EQ(s.calcRect.bottom, 25);
    // Lowercase "x" is accepted for --single-channel and yields Y-only mode 1 with filterIndex 1.
    // "W" is refused in WrongValuesAreUsageErrors.
    EXPECT_EQ(s.yOnlyMode, 1);
    EXPECT_EQ(s.filterIndex, 1);
    // Giving a --sync frequency turns syncMode on and carries 50 as a float.
    EXPECT_EQ(s.syncMode, 1);
    EXPECT_FLOAT_EQ(s.syncFrequency, 50.0f);
    EXPECT_EQ(s.calcMode, 1);
    EXPECT_FLOAT_EQ(s.levelLimit, 0.5f);
    EXPECT_EQ(s.averagingIndex, 3);
    EXPECT_EQ(s.lensType, 1);
    EXPECT_EQ(s.lensPosition, 4);
    EXPECT_EQ(s.userCalibration, 1);
}

// Repeated --user-colour options are appended in command-line order, which is checked through the
// second and third entries.
TEST(CommandLine, ThreeUserColoursAreCollected) {
    const Parsed p =
        parse({"measure", "--user-colour", "90,0.31,0.33=100,0.3127,0.329", "--user-colour",
               "20,0.64,0.33=21,0.64,0.33", "--user-colour", "60,0.30,0.60=62,0.30,0.60"});
    ASSERT_TRUE(p.outcome.run) << p.err;
    ASSERT_EQ(p.cmd.measure.settings.userColours.size(), 3u);
    EXPECT_DOUBLE_EQ(p.cmd.measure.settings.userColours[1].measured.luminance, 20.0);
    EXPECT_DOUBLE_EQ(p.cmd.measure.settings.userColours[2].target.luminance, 62.0);
}

TEST(CommandLine, DefaultsMeasureTheWholeGridWithAutoExposure) {
    // Grid edge lengths for resolution indices 0 to 2. Without --rect the calculation rectangle
    // covers the whole grid, so index 1 gives 0,0,979,979.
    const int32_t edges[] = {490, 980, 196};
    for (int32_t res = 0; res < 3; ++res) {
        const Parsed p = parse({"measure", "-r", std::to_string(res)});
        ASSERT_TRUE(p.outcome.run) << p.err;
        VXBodySettingStruct s{};
        // Preset to 10 to show that, with auto exposure, applySettings leaves exposureIndex
        // untouched instead of writing its own value.
        s.exposureIndex = 10;
        vxhost::applySettings(p.cmd.measure.settings, s);
        EXPECT_EQ(s.autoExposure, 1);
        EXPECT_EQ(s.exposureIndex, 10);
        EXPECT_EQ(s.yOnlyMode, 0);
        EXPECT_EQ(s.syncMode, 0);
        EXPECT_EQ(s.userCalibration, 0);
        EXPECT_EQ(s.calcRect.left, 0);
        EXPECT_EQ(s.calcRect.top, 0);
        EXPECT_EQ(s.calcRect.right, edges[res] - 1);
        EXPECT_EQ(s.calcRect.bottom, edges[res] - 1);
    }
}

// Each entry must stop the run with kExitUsage and a message on err. Two user colours fail because
// two is not an allowed count, --pattern 10 fails while 13 and 25 pass elsewhere, and a --roi of
// 0,0,0,5 has zero width. The last entries are analyse without a folder or with a folder that
// doesn't exist, an unknown command and no arguments at all.
TEST(CommandLine, WrongValuesAreUsageErrors) {
    const std::vector<std::vector<std::string>> bad{
        {"measure", "--rect", "1,2,3"},
        {"measure", "--user-colour", "90,0.31,0.33"},
        {"measure", "--user-colour", "90,0.31,0.33=1,1,1", "--user-colour", "9,0.3,0.3=1,1,1"},
        {"measure", "--single-channel", "W"},
        {"measure", "-r", "two"},
        {"finder", "--frames", "0"},
        {"zerocal", "5"},
        {"measure", "--pattern", "10"},
        {"measure", "--spot", "0"},
        {"measure", "--roi", "1,2,3"},
        {"measure", "--roi", "1,2,3,4", "--roi", "0,0,0,5"},
        {"measure", "--area", "a,b,c,d"},
        {"analyse"},
        {"analyse", "/no/such/folder"},
        {"nonsense"},
        {},
    };
    // Each case is parsed on its own, and PrintToString names the arguments of a failing case.
    for (const auto& args : bad) {
        const Parsed p = parse(args);
        EXPECT_FALSE(p.outcome.run) << ::testing::PrintToString(args);
        EXPECT_EQ(p.outcome.exitCode, vxhost::kExitUsage) << ::testing::PrintToString(args);
        EXPECT_FALSE(p.err.empty());
    }
}

// --roi and --area read as left,top,width,height (5,6,7,8 gives height 8; 10,10,400,300 gives
// width 400), unlike --rect's left,top,right,bottom. --roi may repeat and keeps its order, while
// area is optional.
TEST(CommandLine, AnalysisOptionsOfMeasureAndAnalyse) {
    const Parsed m = parse({"measure", "--pattern", "13", "--spot", "0.05", "--roi", "1,2,30,40",
                            "--roi", "5,6,7,8", "--area", "10,10,400,300"});
    ASSERT_TRUE(m.outcome.run) << m.err;
    const vxhost::AnalysisOptions& a = m.cmd.measure.analysis;
    EXPECT_EQ(a.pattern, 13);
    EXPECT_DOUBLE_EQ(a.spot, 0.05);
    ASSERT_EQ(a.rois.size(), 2u);
    EXPECT_EQ(a.rois[1].left, 5);
    EXPECT_EQ(a.rois[1].height, 8);
    ASSERT_TRUE(a.area);
    EXPECT_EQ(a.area->width, 400);

    // With no options, analysis falls back to kDefaultPattern and kDefaultSpot, with no rois and
    // no area.
    const Parsed d = parse({"measure"});
    EXPECT_EQ(d.cmd.measure.analysis.pattern, vxhost::kDefaultPattern);
    EXPECT_DOUBLE_EQ(d.cmd.measure.analysis.spot, vxhost::kDefaultSpot);
    EXPECT_TRUE(d.cmd.measure.analysis.rois.empty());
    EXPECT_FALSE(d.cmd.measure.analysis.area);

    // analyse takes its folder as a positional argument and -o as the output folder; /tmp is used
    // because the folder must exist.
    const Parsed z = parse({"analyse", "/tmp", "--pattern", "25", "-o", "/tmp/elsewhere"});
    ASSERT_TRUE(z.outcome.run) << z.err;
    EXPECT_EQ(z.cmd.kind, vxhost::CommandKind::Analyse);
    EXPECT_EQ(z.cmd.analyse.folder, "/tmp");
    EXPECT_EQ(z.cmd.analyse.outFolder, "/tmp/elsewhere");
    EXPECT_EQ(z.cmd.analyse.analysis.pattern, 25);
}

// A matrix written with formatCcmx and read back through --ccmx becomes three user colours, and
// userMatrixOf must recover every element within 1e-12.
TEST(CommandLine, CcmxFileBecomesTheUserCalibration) {
    const vxtest::ScratchFolder scratch("ccmx-option");
    const std::filesystem::path good = scratch.path() / "good.ccmx",
                                bad = scratch.path() / "bad.ccmx";
    const vxhost::ColourMatrix m{1.02, 0.01, 0, 0, 0.99, 0, 0, 0.01, 1.05};
    std::ofstream(good) << vxhost::formatCcmx({m, "", "", ""}, "test", "now");
    std::ofstream(bad)
        << "CCMX\nNUMBER_OF_FIELDS 3\nBEGIN_DATA_FORMAT\nXYZ_X XYZ_Y\nEND_DATA_FORMAT\n";

    const Parsed p = parse({"measure", "--ccmx", good.string()});
    ASSERT_TRUE(p.outcome.run) << p.err;
    ASSERT_EQ(p.cmd.measure.settings.userColours.size(), 3u);
    std::string error;
    const auto back = vxhost::userMatrixOf(p.cmd.measure.settings.userColours, error);
    ASSERT_TRUE(back) << error;
    for (std::size_t k = 0; k < m.size(); ++k) EXPECT_NEAR((*back)[k], m[k], 1e-12);

    // Refused cases: the malformed file, a missing file, and --ccmx combined with --user-colour.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"measure", "--ccmx", bad.string()},
          std::vector<std::string>{"measure", "--ccmx", (scratch.path() / "missing.ccmx").string()},
          std::vector<std::string>{"measure", "--ccmx", good.string(), "--user-colour",
                                   "90,0.31,0.33=100,0.31,0.33"}}) {
        const Parsed q = parse(args);
        EXPECT_FALSE(q.outcome.run) << ::testing::PrintToString(args);
        EXPECT_EQ(q.outcome.exitCode, vxhost::kExitUsage);
    }
    // Parses a second time so that a failure prints the message actually produced.
    EXPECT_NE(parse({"measure", "--ccmx", bad.string()}).err.find("line 5"), std::string::npos)
        << parse({"measure", "--ccmx", bad.string()}).err;
}

// --help prints usage to out, exits with kExitOk and does not run a command.
TEST(CommandLine, HelpIsNoError) {
    const Parsed p = parse({"--help"});
    EXPECT_FALSE(p.outcome.run);
    EXPECT_EQ(p.outcome.exitCode, vxhost::kExitOk);
    EXPECT_NE(p.out.find("measure"), std::string::npos);
}

// --demo before the command sets cmd.demo. After zerocal it lands in that subcommand's connection,
// and zerocal takes its two limits as positional arguments.
TEST(CommandLine, DemoMayStandBeforeOrAfterTheCommand) {
    for (const auto& args :
         {std::vector<std::string>{"--demo", "list"}, std::vector<std::string>{"list", "--demo"}}) {
        const Parsed p = parse(args);
        ASSERT_TRUE(p.outcome.run) << p.err;
        EXPECT_EQ(p.cmd.kind, CommandKind::List);
        EXPECT_TRUE(p.cmd.demo);
    }
    const Parsed z = parse({"zerocal", "100", "200", "--demo"});
    ASSERT_TRUE(z.outcome.run) << z.err;
    EXPECT_TRUE(z.cmd.zeroCal.connection.demo);
    EXPECT_EQ(z.cmd.zeroCal.limit1, 100);
    EXPECT_EQ(z.cmd.zeroCal.limit2, 200);
}

// --sim sets both cmd.sim and the subcommand's connection. Combining it with --demo in any
// position is a usage error, and args[1] identifies the failing case.
TEST(CommandLine, SimSelectsTheSimulatedLibraryAndExcludesDemo) {
    const Parsed p = parse({"info", "--sim"});
    ASSERT_TRUE(p.outcome.run) << p.err;
    EXPECT_TRUE(p.cmd.sim);
    EXPECT_TRUE(p.cmd.info.connection.sim);
    EXPECT_FALSE(p.cmd.info.connection.demo);
    for (const auto& args : {std::vector<std::string>{"--sim", "--demo", "list"},
                             std::vector<std::string>{"--sim", "measure", "--demo"},
                             std::vector<std::string>{"finder", "--demo", "--sim"}}) {
        const Parsed both = parse(args);
        EXPECT_FALSE(both.outcome.run) << args[1];
        EXPECT_EQ(both.outcome.exitCode, vxhost::kExitUsage) << args[1];
    }
}

// Each subcommand that talks to an instrument offers --demo in its own help;
// value hints are words a user reads, not the option library's type names.
TEST(CommandLine, SubcommandHelpShowsDemoAndReadableHints) {
    // Help for each subcommand that talks to an instrument must offer --demo and must contain none
    // of the raw hint fragments listed below.
    for (const char* command : {"list", "info", "measure", "finder", "zerocal", "serve"}) {
        const Parsed p = parse({command, "--help"});
        EXPECT_EQ(p.outcome.exitCode, vxhost::kExitOk) << command;
        EXPECT_NE(p.out.find("--demo"), std::string::npos) << command << ":\n" << p.out;
        for (const char* raw : {" TEXT", " INT", " FLOAT", " UINT", "value in {", "INT in ["})
            EXPECT_EQ(p.out.find(raw), std::string::npos) << command << " shows " << raw;
    }
    // The zerocal help must contain both of these literal numbers.
    const Parsed zero = parse({"zerocal", "--help"});
    EXPECT_NE(zero.out.find("-77000"), std::string::npos) << zero.out;
    EXPECT_NE(zero.out.find("-78000"), std::string::npos) << zero.out;
    EXPECT_NE(parse({"measure", "--help"}).out.find("--single-channel Y|X|Z"), std::string::npos);
}

// kit passes every argument after the subcommand on unparsed, including --help, so run stays true
// instead of help being printed.
TEST(CommandLine, KitHandsEveryArgumentOn) {
    const Parsed p = parse({"kit", "--root", "/tmp/k", "--serial", "42", "--help"});
    ASSERT_TRUE(p.outcome.run) << p.err;
    EXPECT_EQ(p.cmd.kind, CommandKind::Kit);
    EXPECT_EQ(p.cmd.kitArguments,
              (std::vector<std::string>{"--root", "/tmp/k", "--serial", "42", "--help"}));
}

}  // namespace
