// File names of the calibration folder and the read-only file mapping.
#include "calib/calibration_files.h"

#include <gtest/gtest.h>

#include <string>

#include "body/table_store.h"
#include "calib/mapped_file.h"
#include "support/calib_fixture.h"

namespace {

using vx::CTableStore;
using vx::CValueList;
namespace calib = vx::calib;

// Parses the lens list into the store and builds the file base for one entry. As the cases show,
// entries come in groups of three and the second field is the lens code.
std::string lensBaseFor(const char* lensList, int32_t serial, int32_t index) {
    CTableStore store;
    *store.lensTypes = CValueList(lensList);
    return store.makeLensFileBase(serial, "/cal/", index);
}

TEST(LensFileBase, FormsFolderSerialAndTwoDigitCode) {
    struct Case {
        const char* lenses;
        int32_t serial;
        int32_t index;
        const char* expected;
    } cases[] = {
        {"16mm,00,1", 1234567, 0, "/cal/1234567/1234567_LS00"},
        {"a,5,1", 7, 0, "/cal/7/7_LS05"},
        {"a,92,1", 7, 0, "/cal/7/7_LS92"},
        {"a,123,1", 7, 0, "/cal/7/7_LS123"},
        {"16mm,00,1", 0, 0, "/cal/0/0_LS00"},
        {"a,1,1,b,21,1", 3, 1, "/cal/3/3_LS21"},
        {"16mm,00,1", 7, 1, ""},   // past the list
        {"16mm,00,1", 7, -1, ""},  // negative
    };
    // A one-digit code is padded to two digits (5 gives LS05) and a longer one is kept whole
    // (123). An index outside the list, negative included, gives an empty base.
    for (const Case& c : cases)
        EXPECT_EQ(lensBaseFor(c.lenses, c.serial, c.index), c.expected)
            << c.lenses << " " << c.index;
}

TEST(CalibrationFileNames, KeysOfAnNdStepAndALensPosition) {
    // Y key _LG1, ND position _ND3, ND percent _ND012 and lens position 4.
    const std::string base = "/cal/5/5_LS00";
    // Fills a fresh PathBuffer through the builder passed in and returns its text, so each name is
    // checked on its own buffer.
    auto name = [](auto build) {
        calib::PathBuffer p;
        build(p);
        return p.str();
    };
    EXPECT_EQ(name([&](calib::PathBuffer& p) { calib::linearityFileName(p, base, "_LG1"); }),
              base + "_LG1.CAL");
    EXPECT_EQ(name([&](calib::PathBuffer& p) { calib::temperatureFileName(p, base, "_ND3"); }),
              base + "_ND3_Temp.CAL");
    EXPECT_EQ(name([&](calib::PathBuffer& p) { calib::luminanceFileName(p, base, 4, "_ND3"); }),
              base + "_D04_ND3.CAL");
    // Matrix element k names the file M<row><column>, with row k / 3 + 1 and column k % 3 + 1: 0
    // gives M11, 5 gives M23 and 8 gives M33.
    EXPECT_EQ(name([&](calib::PathBuffer& p) { calib::matrixFileName(p, base, "_ND3", 0); }),
              base + "_ND3.M11");
    EXPECT_EQ(name([&](calib::PathBuffer& p) { calib::matrixFileName(p, base, "_ND3", 5); }),
              base + "_ND3.M23");
    EXPECT_EQ(name([&](calib::PathBuffer& p) { calib::matrixFileName(p, base, "_ND3", 8); }),
              base + "_ND3.M33");
    // The axis letter, H or V, follows the ND percent key.
    EXPECT_EQ(name([&](calib::PathBuffer& p) { calib::ndShiftFileName(p, base, "_ND012", 'H'); }),
              base + "_ND012_H.CAL");
    EXPECT_EQ(name([&](calib::PathBuffer& p) { calib::ndShiftFileName(p, base, "_ND012", 'V'); }),
              base + "_ND012_V.CAL");
    EXPECT_EQ(name([&](calib::PathBuffer& p) { calib::samplingMapFileName(p, base, 'Z', 'V'); }),
              base + "_Z_V.CAL");
    EXPECT_EQ(name([&](calib::PathBuffer& p) { calib::defectMapFileName(p, base); }),
              base + "_DMAP.CAL");
    EXPECT_EQ(name([&](calib::PathBuffer& p) { calib::flatMapFileName(p, base); }),
              base + "_CCD.CAL");
    EXPECT_EQ(name([&](calib::PathBuffer& p) { calib::blackRowDefectMapFileName(p, base); }),
              base + "_SDMap.cal");
    EXPECT_EQ(name([&](calib::PathBuffer& p) { calib::gainFileName(p, base); }),
              base + "_GAIN.CAL");
    // The lens list file is the root, then the serial, then .LNS.
    EXPECT_EQ(calib::lensListFileName("/cal/", 5), "/cal/5.LNS");
}

TEST(CalibrationFileNames, APathTooLongForTheBufferIsEmpty) {
    calib::PathBuffer p;
    // Once the capacity is passed, the buffer stays overflowed through later appends and reads as
    // empty, not as a cut-off path.
    p.append(std::string(calib::PathBuffer::kCapacity + 10, 'a')).append("_DMAP.CAL");
    EXPECT_TRUE(p.overflowed());
    EXPECT_TRUE(p.empty());
    EXPECT_STREQ(p.c_str(), "");
}

TEST(MappedFile, MapsAWholeFileAndKnowsItsSize) {
    vxtest::TempDir dir;
    vxtest::writeFloats(dir.file("a.CAL"), {1.0f, 2.0f, 3.0f});
    vx::CMappedFile f;
    ASSERT_NE(f.mapReadOnly(dir.file("a.CAL")), nullptr);
    // Three floats make 12 bytes.
    EXPECT_EQ(f.size(), 12u);
    // array<T>(count, offset) yields count elements from a byte offset. It yields nothing when
    // they do not fit or the offset is not a multiple of the element size: offset 8 reaches the
    // third float, and offset 12 leaves none.
    const auto all = f.array<float>(3);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2], 3.0f);
    EXPECT_TRUE(f.array<float>(4).empty());      // one element more than the file holds
    EXPECT_EQ(f.array<float>(1, 8)[0], 3.0f);    // from a byte offset
    EXPECT_TRUE(f.array<float>(1, 12).empty());  // offset at the end
    EXPECT_TRUE(f.array<float>(1, 2).empty());   // misaligned offset
    // unmap returns 1, and afterwards the size and every array are empty.
    EXPECT_EQ(f.unmap(), 1);
    EXPECT_FALSE(f.isMapped());
    EXPECT_EQ(f.size(), 0u);
    EXPECT_TRUE(f.array<float>(1).empty());
}

TEST(MappedFile, RefusesWhatIsNoUsableFile) {
    vxtest::TempDir dir;
    vxtest::writeBytes(dir.file("empty.CAL"), "");
    vxtest::makeFolder(dir.file("folder.CAL"));
    vx::CMappedFile f;
    // A missing file, an empty file, a folder and an empty path each give nullptr.
    EXPECT_EQ(f.mapReadOnly(dir.file("missing.CAL")), nullptr);
    EXPECT_EQ(f.mapReadOnly(dir.file("empty.CAL")), nullptr);
    EXPECT_EQ(f.mapReadOnly(dir.file("folder.CAL")), nullptr);
    EXPECT_EQ(f.mapReadOnly(std::string()), nullptr);
    EXPECT_FALSE(f.isMapped());
}

TEST(MappedFile, ARefusedFileIsDescribedWithItsFolderAndFault) {
    vxtest::TempDir dir;
    vxtest::writeFloats(dir.file("whole.CAL"), {1.0f, 2.0f, 3.0f});
    vxtest::writeBytes(dir.file("empty.CAL"), "");
    vxtest::writeInts(dir.file("1_ls00_ccd.cal"), {7});
    vxtest::makeFolder(dir.file("folder.CAL"));
    // This is the common tail of every message: the closing quote of the file name, then the
    // folder in quotes.
    const std::string in = "\" in \"" + dir.path() + "\"";
    struct Case {
        const char* name;
        std::size_t bytes;
        std::string expected;  // empty: nothing wrong
    } cases[] = {
        {"whole.CAL", 12, ""},
        {"whole.CAL", 16,
         "calibration file \"whole.CAL" + in + ": too short: 12 bytes found, 16 expected"},
        {"empty.CAL", 4,
         "calibration file \"empty.CAL" + in + ": too short: 0 bytes found, 4 expected"},
        {"missing.CAL", 4, "calibration file \"missing.CAL" + in + ": missing"},
        {"folder.CAL", 4, "calibration file \"folder.CAL" + in + ": not a regular file"},
        // Found under another letter case: the size is that file's.
        {"1_LS00_CCD.CAL", 8,
         "calibration file \"1_ls00_ccd.cal" + in + ": too short: 4 bytes found, 8 expected"},
    };
    // An empty expected text means the file is whole at the size asked for.
    for (const Case& c : cases)
        EXPECT_EQ(vx::describeFileProblem(dir.file(c.name).c_str(), c.bytes), c.expected) << c.name;

    // Mapping notes the last refused file of this thread.
    vx::clearFileProblem();
    // mapArray records the refused file's text for this thread and leaves the record empty on
    // success after a clear.
    vx::CMappedFile f;
    EXPECT_FALSE(vx::mapArray<float>(f, dir.file("whole.CAL").c_str(), 3).empty());
    EXPECT_EQ(vx::lastFileProblem(), "");
    // Asking for 16 bytes of a 12-byte file records the same text that describeFileProblem gives.
    EXPECT_TRUE(vx::mapArray<float>(f, dir.file("whole.CAL").c_str(), 4).empty());
    EXPECT_EQ(vx::lastFileProblem(), cases[1].expected);
    EXPECT_TRUE(vx::mapArray<float>(f, dir.file("missing.CAL").c_str(), 1).empty());
    EXPECT_EQ(vx::lastFileProblem(), cases[3].expected);
    vx::clearFileProblem();
    EXPECT_EQ(vx::lastFileProblem(), "");
}

TEST(MappedFile, FindsANameWhoseLetterCaseDiffers) {
    vxtest::TempDir dir;
    vxtest::writeInts(dir.file("1_ls00_dmap.cal"), {7});
    vx::CMappedFile f;
    // A name that differs only in letter case is still found when it is the only match.
    ASSERT_NE(f.mapReadOnly(dir.file("1_LS00_DMAP.CAL")), nullptr);
    EXPECT_EQ(f.array<int32_t>(1)[0], 7);
    // Two candidates differing only in case: no guess.
    vxtest::writeInts(dir.file("1_LS00_DMAP.cAL"), {8});
    // With two candidates the lookup refuses rather than pick one.
    EXPECT_EQ(f.mapReadOnly(dir.file("1_LS00_DMAP.CAL")), nullptr);
}

TEST(MappedFile, MappingAgainDropsThePreviousFileAndResetForgetsIt) {
    vxtest::TempDir dir;
    vxtest::writeInts(dir.file("a"), {1});
    vxtest::writeInts(dir.file("b"), {2, 3});
    vx::CMappedFile f;
    ASSERT_NE(f.mapReadOnly(dir.file("a")), nullptr);
    ASSERT_NE(f.mapReadOnly(dir.file("b")), nullptr);
    EXPECT_EQ(f.size(), 8u);
    // A failed map also drops the file that was mapped before.
    EXPECT_EQ(f.mapReadOnly(dir.file("c")), nullptr);  // failure leaves nothing mapped
    EXPECT_FALSE(f.isMapped());
    ASSERT_NE(f.mapReadOnly(dir.file("a")), nullptr);
    // reset forgets the mapping, so view gives nullptr.
    f.reset();
    EXPECT_EQ(f.view(), nullptr);
}

}  // namespace
