// The base body: defaults, the settings record and the simple slots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "body/body_texts.h"
#include "body/table_store.h"
#include "vxbody/vxbody.hpp"

namespace {

// These are compile-time checks on a record of 29 four-byte words, so syncFrequency sits at byte
// 48. calcRect spans words 19 to 22, which is why hwndParent is at word 23. sMesDataSet is 8 bytes
// followed by three arrays of 1,000,000 four-byte values, so Y starts at 8 + 4,000,000.
TEST(BodyRecords, LayoutIsFixed) {
    static_assert(sizeof(VXBodySettingStruct) == 29 * 4);
    static_assert(offsetof(VXBodySettingStruct, syncFrequency) == 12 * 4);
    static_assert(offsetof(VXBodySettingStruct, calcRect) == 19 * 4);
    static_assert(offsetof(VXBodySettingStruct, hwndParent) == 23 * 4);
    static_assert(offsetof(VXBodySettingStruct, levelLimit) == 27 * 4);
    static_assert(offsetof(VXBodySettingStruct, filterIndex) == 28 * 4);
    static_assert(sizeof(sMesDataSet) == 8 + 3 * 4 * 1000000);
    static_assert(offsetof(sMesDataSet, Y) == 8 + 4 * 1000000);
    static_assert(sizeof(_CalibDate) == 20);
    static_assert(offsetof(_CalibInfo, serialNo) == 16);
    static_assert(offsetof(_CalibInfo, flags) == 40);
    static_assert(offsetof(UserCalibSettingStruct, singleMeasured) == 8);
    SUCCEED();
}

TEST(BodyBase, FreshBodyState) {
    // A plain CVXBody can be built and used directly, without a subclass.
    CVXBody body;
    EXPECT_EQ(body.isUserCancel(), 0);
    EXPECT_EQ(body.isErrorHappen(), 0);
    EXPECT_EQ(body.isRunnningFinderThread(), 0);
    EXPECT_EQ(body.getFinderDataPointer(0), nullptr);
    EXPECT_EQ(body.getFinderDataPointer(2), nullptr);
    // Kinds 0 and 2 give no finder data; every other kind tried (1, 3 and -1) gives the finder
    // image.
    for (int32_t kind : {1, 3, -1})
        EXPECT_EQ(body.getFinderDataPointer(kind), body.finderImage.get());
    EXPECT_EQ(body.zeroCalLimit1, -1);
    EXPECT_EQ(body.zeroCalLimit2, -1);
    EXPECT_FLOAT_EQ(body.lastSyncFrequency, -99999.99f);
    EXPECT_FALSE(body.darkCountReady);
    // The last element of a 490 * 490 = 240100 image is zero from the start.
    EXPECT_EQ(body.finderImage[240099], 0);
    EXPECT_EQ(body.rawPlane(4)[VX_PLANE_SIZE - 1], 0);
}

TEST(BodyBase, SettingsDefaults) {
    CVXBody body;
    const VXBodySettingStruct s = body.getBodySetting();
    // The default table store holds 20 exposure steps, which the expected words below are built
    // from.
    const int32_t count = body.tableStore->getExposureCount();
    EXPECT_EQ(count, 20);
    // Word 4 is count / 2 = 10 and word 5 is count = 20. Words 12 and 27 hold floats, so they are
    // skipped in the loop and checked as floats below.
    const int32_t expected[29] = {1, 0, 1,          0, count / 2, count, 16667, 6,           0,   0,
                                  0, 0, 0 /*freq*/, 0, 0,         0,     979,   0,           979, 0,
                                  0, 0, 0,          0, 0,         0,     0,     0 /*level*/, 0};
    int32_t words[29];
    // Reads the record as words, relying on the layout fixed in LayoutIsFixed.
    std::memcpy(words, &s, sizeof words);
    for (int i = 0; i < 29; ++i) {
        if (i == 12 || i == 27) continue;
        EXPECT_EQ(words[i], expected[i]) << "field " << i;
    }
    EXPECT_FLOAT_EQ(s.syncFrequency, 60.0f);
    EXPECT_FLOAT_EQ(s.levelLimit, 0.0f);
}

TEST(BodyBase, VersionTexts) {
    CVXBody body;
    char text[VX_CALIB_INFO_LENGTH + 1];
    // Selectors including a negative one and the int16_t maximum all give the same text. Filling
    // with 'x' first makes a missing terminator fail STREQ.
    for (int16_t which : {int16_t{0}, int16_t{1}, int16_t{-7}, int16_t{32767}}) {
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(body.GetDLLVersion(text, which), 0);
        EXPECT_STREQ(text, "1.00.0000");
    }
    EXPECT_EQ(body.GetFirmVersion(text), 0);
    EXPECT_STREQ(text, "0.00.1016");
    EXPECT_EQ(body.GetUSBVersion(text), 0);
    EXPECT_STREQ(text, "1.00.0000");
    EXPECT_EQ(body.GetFirmVersion(nullptr), VX_ERR_NULL_ARGUMENT);
}

TEST(BodyBase, CalibrationInformationText) {
    CVXBody body;
    // The 8 spare bytes are filled with 'x', so a length of exactly 1010 shows the terminator is
    // written at index 1010.
    char text[VX_CALIB_INFO_LENGTH + 8];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(body.GetCalibInfo(text), 0);
    ASSERT_EQ(std::strlen(text), 1010u);
    EXPECT_EQ(std::string(text, 16), "K364-123-4567890");
    // parseCalibInfo reads the fields back from the text; the second date is left zero, and from
    // index 130 to the end the text is '0' characters.
    const _CalibInfo info = vx::parseCalibInfo(text);
    EXPECT_EQ(info.serialNo, 3640006);
    EXPECT_EQ(info.date0.year, 2005);
    EXPECT_EQ(info.date0.month, 3);
    EXPECT_EQ(info.date0.day, 31);
    EXPECT_STREQ(info.date0.time, "12:34");
    EXPECT_EQ(std::string(info.flags, 2), "C0");
    EXPECT_EQ(info.date1.year, 0);
    for (std::size_t i = 130; i < 1010; ++i) ASSERT_EQ(text[i], '0') << i;
}

struct CalibDateCase {
    const char* text;
    int32_t year, month, day;
    const char* time;
};

TEST(BodyBase, SetCalibDateReadsFixedPositions) {
    // Fields come from fixed positions in the text: year 0-3, month 5-6, day 8-9 and time 11-15.
    // With "2005/06" the day and time lie past the end, so they stay 0 and empty.
    const CalibDateCase cases[] = {
        {"2005/06/17-12:34", 2005, 6, 17, "12:34"},
        {"2005/06/17X12:34", 2005, 6, 17, "12:34"},  // the separator is not read
        {"0000/00/00-00:00", 0, 0, 0, "00:00"},
        {"2005/06", 2005, 6, 0, ""},  // short text: no read past its end
        {"", 0, 0, 0, ""},
    };
    CVXDemo demo;
    for (const auto& c : cases) {
        _CalibDate date{};
        EXPECT_EQ(demo.setCalibDate(&date, c.text), 0);
        EXPECT_EQ(date.year, c.year) << c.text;
        EXPECT_EQ(date.month, c.month) << c.text;
        EXPECT_EQ(date.day, c.day) << c.text;
        EXPECT_STREQ(date.time, c.time) << c.text;
    }
}

TEST(BodyBase, CloseWithoutConnection) {
    CVXBody body;
    // With no connection, setCloseBody answers 1 and the serial stays 0.
    EXPECT_EQ(body.setCloseBody(), 1);
    EXPECT_EQ(body.getBodySetting().serialNo, 0);
}

TEST(BodyBase, AutoExposureOfTheBaseSettlesOnStepFive) {
    CVXBody body;
    // With arguments 1 and 2, the base auto exposure lands on step 5, whose shutter value is
    // 15625.
    EXPECT_EQ(body.chkAutoExposure(1, 2), 0);
    EXPECT_EQ(body.getExpoIndex(), 5);
    EXPECT_EQ(body.getBodySetting().shutterSpeed, 15625);
}

TEST(BodyBase, FrequencyOnTheBaseBody) {
    CVXBody body;
    // A refused frequency leaves syncMode 0. A frequency is checked only in mode 1 among the modes
    // tried: -3 Hz in mode 0 and 1.5 Hz in mode 7 are both accepted.
    EXPECT_EQ(body.setFreqValue(1, 1.5f), VX_ERR_SYNC_FREQUENCY);
    EXPECT_EQ(body.getBodySetting().syncMode, 0);
    EXPECT_EQ(body.setFreqValue(1, 50.0f), 0);
    EXPECT_EQ(body.getBodySetting().syncMode, 1);
    EXPECT_FLOAT_EQ(body.getBodySetting().syncFrequency, 50.0f);
    EXPECT_EQ(body.setFreqValue(0, -3.0f), 0);
    EXPECT_EQ(body.getBodySetting().syncMode, 0);
    EXPECT_EQ(body.setFreqValue(7, 1.5f), 0);
}

// A body that counts its dark-frame runs.
class DarkCountingBody : public CVXBody {
public:
    // Counts the calls of InitalizeDarkCount so the tests can see when setBodySetting asks for
    // dark frames.
    int darkRuns = 0;
    bool InitalizeDarkCount(VXBodySettingStruct&) override {
        ++darkRuns;
        return false;
    }
};

// Trace: sync on at 60 Hz gives run 1; the same record again gives none; 50 Hz gives run 2; sync
// off gives run 3; a step change alone gives none; a NaN frequency in sync mode is refused.
TEST(SetBodySetting, DarkFramesFollowSyncStateAndFrequency) {
    DarkCountingBody body;
    VXBodySettingStruct s = body.getBodySetting();
    s.syncMode = 1;
    s.syncFrequency = 60.0f;
    ASSERT_EQ(body.setBodySetting(s), 0);
    ASSERT_EQ(body.setBodySetting(s), 0);
    EXPECT_EQ(body.darkRuns, 1);
    s.syncFrequency = 50.0f;
    ASSERT_EQ(body.setBodySetting(s), 0);
    EXPECT_EQ(body.darkRuns, 2);
    s.syncMode = 0;
    ASSERT_EQ(body.setBodySetting(s), 0);
    EXPECT_EQ(body.darkRuns, 3);
    s.exposureIndex = 3;  // a step change alone takes no new dark frames
    ASSERT_EQ(body.setBodySetting(s), 0);
    EXPECT_EQ(body.darkRuns, 3);
    s.syncMode = 1;
    s.syncFrequency = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(body.setBodySetting(s), VX_ERR_SYNC_FREQUENCY);
}

TEST(SetBodySetting, ApplyExposureZeroSkipsTheExposureBlockButStoresIt) {
    DarkCountingBody body;
    VXBodySettingStruct s = body.getBodySetting();
    s.applyExposure = 0;
    // With applyExposure 0, index 1000 is stored in the record without a range check, while the
    // table store's own index stays 0.
    s.exposureIndex = 1000;  // not checked in this case
    s.shutterSpeed = 42;
    ASSERT_EQ(body.setBodySetting(s), 0);
    EXPECT_EQ(body.darkRuns, 0);
    EXPECT_EQ(body.getBodySetting().exposureIndex, 1000);
    EXPECT_EQ(body.getBodySetting().shutterSpeed, 42);
    EXPECT_EQ(body.tableStore->exposureIndex, 0);
}

TEST(SetBodySetting, SyncModeClampsTheIndexOtherwiseRefused) {
    DarkCountingBody body;
    VXBodySettingStruct s = body.getBodySetting();
    // Outside sync mode 1000 is refused; in sync mode it is clamped to count - 1 = 19.
    s.exposureIndex = 1000;
    EXPECT_EQ(body.setBodySetting(s), VX_ERR_EXPOSURE_INDEX);
    s.syncMode = 1;
    ASSERT_EQ(body.setBodySetting(s), 0);
    EXPECT_EQ(body.getExpoIndex(), body.tableStore->getExposureCount() - 1);
}

TEST(SetBodySetting, OutputFieldsComeFromTheBody) {
    DarkCountingBody body;
    VXBodySettingStruct s = body.getBodySetting();
    // serialNo and exposureCount are outputs, so the values given are overwritten: serial 0 and
    // count 20. Step 5 brings shutter 15625, ndFilter 6 and gain 0.
    s.serialNo = 777;
    s.exposureCount = 3;
    s.exposureIndex = 5;
    ASSERT_EQ(body.setBodySetting(s), 0);
    const VXBodySettingStruct got = body.getBodySetting();
    EXPECT_EQ(got.serialNo, 0);
    EXPECT_EQ(got.exposureCount, 20);
    EXPECT_EQ(got.shutterSpeed, 15625);
    EXPECT_EQ(got.ndFilter, 6);
    EXPECT_EQ(got.gain, 0);
}

struct RejectCase {
    const char* name;
    void (*spoil)(VXBodySettingStruct&);
    int32_t status;
};

TEST(SetBodySetting, RejectionsKeepSettingsButTakeWindowAndUserCalibration) {
    const RejectCase cases[] = {
        {"exposure", [](VXBodySettingStruct& s) { s.exposureIndex = 20; }, VX_ERR_EXPOSURE_INDEX},
        {"frequency",
         [](VXBodySettingStruct& s) {
             s.syncMode = 1;
             s.syncFrequency = 1.5f;
         },
         VX_ERR_SYNC_FREQUENCY},
        {"averaging", [](VXBodySettingStruct& s) { s.averagingIndex = 5; }, VX_ERR_AVERAGING},
        {"lensType", [](VXBodySettingStruct& s) { s.lensType = 1; }, VX_ERR_LENS_TYPE},
        {"lensPosition", [](VXBodySettingStruct& s) { s.lensPosition = 9; }, VX_ERR_LENS_POSITION},
        {"resolution", [](VXBodySettingStruct& s) { s.resolutionIndex = 3; }, VX_ERR_RESOLUTION},
        {"negative", [](VXBodySettingStruct& s) { s.averagingIndex = -1; }, VX_ERR_AVERAGING},
        {"calcMode 3", [](VXBodySettingStruct& s) { s.calcMode = 3; }, VX_ERR_CALC_MODE},
        {"calcMode -1", [](VXBodySettingStruct& s) { s.calcMode = -1; }, VX_ERR_CALC_MODE},
        {"levelLimit NaN",
         [](VXBodySettingStruct& s) { s.levelLimit = std::numeric_limits<float>::quiet_NaN(); },
         VX_ERR_LEVEL_LIMIT},
        {"levelLimit inf",
         [](VXBodySettingStruct& s) { s.levelLimit = std::numeric_limits<float>::infinity(); },
         VX_ERR_LEVEL_LIMIT},
    };
    // Each case starts with a fresh body. The window, message id and userCalibration are kept even
    // on refusal, but calcMode 2 set with the spoiled field is not, and the step is unchanged. The
    // calcMode cases overwrite the 2 with their own bad value.
    for (const auto& c : cases) {
        DarkCountingBody body;
        const VXBodySettingStruct before = body.getBodySetting();
        VXBodySettingStruct s = before;
        s.hwndParent = 99;
        s.messageId = 1234;
        s.userCalibration = 1;
        s.calcMode = 2;
        c.spoil(s);
        EXPECT_EQ(body.setBodySetting(s), c.status) << c.name;
        const VXBodySettingStruct after = body.getBodySetting();
        EXPECT_EQ(after.hwndParent, 99u) << c.name;
        EXPECT_EQ(after.messageId, 1234u) << c.name;
        EXPECT_EQ(after.userCalibration, 1) << c.name;
        EXPECT_EQ(after.calcMode, before.calcMode) << c.name;
        EXPECT_EQ(after.exposureIndex, before.exposureIndex) << c.name;
    }
}

TEST(SetBodySetting, ARefusalSaysWhichValuesAreAllowed) {
    struct Case {
        const char* name;
        void (*spoil)(VXBodySettingStruct&);
        const char* text;
    };
    const Case cases[] = {
        {"resolution", [](VXBodySettingStruct& s) { s.resolutionIndex = 7; },
         "resolution must be 0 (490 * 490), 1 (980 * 980) or 2 (196 * 196); 7 was given"},
        {"averaging", [](VXBodySettingStruct& s) { s.averagingIndex = 5; },
         "averaging must be 0 (One shot   (1)), 1 (Ultra Fast (4)), 2 (Fast      (16)), 3 (Normal  "
         "  (64)) "
         "or 4 (High acc.(256)) (with a count of at least 1); 5 was given"},
        {"exposure", [](VXBodySettingStruct& s) { s.exposureIndex = 20; },
         "exposure step must be from 0 to 19; 20 was given"},
        {"calcMode", [](VXBodySettingStruct& s) { s.calcMode = 7; },
         "calculation mode must be 0, 1 or 2; 7 was given"},
        {"levelLimit", [](VXBodySettingStruct& s) { s.levelLimit = std::nanf(""); },
         "level limit must be a finite number; it is not"},
    };
    for (const Case& c : cases) {
        DarkCountingBody body;
        // The last error text is empty on a fresh body and is set by a refusal.
        EXPECT_EQ(body.getLastErrorText(), "") << c.name;
        VXBodySettingStruct s = body.getBodySetting();
        c.spoil(s);
        EXPECT_LT(body.setBodySetting(s), 0) << c.name;
        EXPECT_EQ(body.getLastErrorText(), c.text) << c.name;
    }
}

TEST(SetBodySetting, MessageInfoTakesOnlyWindowAndNumber) {
    CVXBody body;
    const VXBodySettingStruct before = body.getBodySetting();
    VXBodySettingStruct garbage;
    // Every byte except the window and message number is 0xA5; comparing the whole record shows
    // that only those two fields were taken.
    std::memset(&garbage, 0xA5, sizeof garbage);
    garbage.hwndParent = 17;
    garbage.messageId = 18;
    ASSERT_EQ(body.setBodySettingMessageInfo(garbage), 0);
    VXBodySettingStruct expected = before;
    expected.hwndParent = 17;
    expected.messageId = 18;
    const VXBodySettingStruct after = body.getBodySetting();
    EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0);
}

TEST(SetBodySetting, PreviousSettingsKeepTheLastAccepted) {
    DarkCountingBody body;
    VXBodySettingStruct s = body.getBodySetting();
    s.exposureIndex = 3;
    ASSERT_EQ(body.setBodySetting(s), 0);
    s.exposureIndex = 4;
    ASSERT_EQ(body.setBodySetting(s), 0);
    // previousSettings holds the accepted record from before the latest one.
    EXPECT_EQ(body.previousSettings.exposureIndex, 3);
    EXPECT_EQ(body.settings.exposureIndex, 4);
}

TEST(BodyBase, NoTableStoreGivesItsStatus) {
    CVXBody body;
    // With no table store, most setters answer VX_ERR_NO_TABLE_STORE. The table setters still
    // answer 0, list 8 counts 0, and fetching from it throws invalid_argument.
    body.tableStore.reset();
    VXBodySettingStruct s = body.getBodySetting();
    EXPECT_EQ(body.setBodySetting(s), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(body.setBodySettingMessageInfo(s), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(body.setFreqValue(1, 60.0f), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(body.setLenzType(0), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(body.judgeZeroCalibration(0), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(body.doZeroCalibrationMeasure(0, 1, 2), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(body.stopZeroCalibrationThread(), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(body.setExposureTable(), 0);
    EXPECT_EQ(body.setSyncExposureTable(60.0f), 0);
    EXPECT_EQ(body.getStringListCount(8), 0);
    EXPECT_THROW(body.getStringList(8, 0), std::invalid_argument);
}

TEST(BodyBase, LensTypeAndStringLists) {
    CVXBody body;
    EXPECT_EQ(body.setLenzType(1), VX_ERR_LENS_TYPE);
    EXPECT_EQ(body.setLenzType(0), 0);
    EXPECT_EQ(body.getStringListCount(8), 20);
    EXPECT_STREQ(body.getStringList(8, 0), "   1/2048        ND1.5%  normal");
    EXPECT_THROW(body.getStringList(8, 20), std::invalid_argument);
    EXPECT_THROW(body.getStringList(8, -1), std::invalid_argument);
    // Unknown list ids give a count of 0 and nullptr without throwing, whereas an index outside
    // list 8 throws. Lists 5 and 6 hold 5 and 3 entries.
    for (int32_t id : {2, 3, 7, 9, -1}) {
        EXPECT_EQ(body.getStringListCount(id), 0);
        EXPECT_EQ(body.getStringList(id), nullptr);
    }
    EXPECT_EQ(body.getStringListCount(5), 5);
    EXPECT_EQ(body.getStringListCount(6), 3);
    EXPECT_EQ(body.set_UserCalibData(nullptr), VX_ERR_NULL_ARGUMENT);
}

}  // namespace

namespace {

// Makes the protected SetFolderPath callable from the test.
class FolderBody : public CVXBody {
public:
    using CVXBody::SetFolderPath;
};

// context is the vector registered with the handler; each notice text is copied into a string
// there.
void collectNotice(void* context, const char* text) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// The fallback calibration root: the home folder, told to the user once and
// kept in the profile.
TEST(BodyBase, FallbackFolderComesFromTheProfileOrTheHomeFolder) {
    // mkdtemp replaces the XXXXXX in place, so dir then holds the real folder path.
    char dir[] = "/tmp/vx_folder_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string profile = std::string(dir) + "/profile.ini";
    // HOME is saved for restoring at the end; if it was unset, it is restored as an empty string
    // rather than left unset.
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("VX_PROFILE", profile.c_str(), 1);
    setenv("HOME", dir, 1);
    std::vector<std::string> notices;
    VXSetNotifyHandler(&collectNotice, &notices);

    FolderBody body;
    // The first call finds no profile entry, so it uses the home folder and sends one notice.
    EXPECT_EQ(body.SetFolderPath(), dir);
    EXPECT_EQ(notices.size(), 1u);
    // HOME now names a missing folder, yet the same path comes back from the profile.
    setenv("HOME", "/nonexistent-home", 1);
    EXPECT_EQ(body.SetFolderPath(), dir);  // kept in the profile, no second notice
    EXPECT_EQ(notices.size(), 1u);

    // The handler is cleared before the test ends, because notices is a local vector that would
    // otherwise outlive its registration.
    VXSetNotifyHandler(nullptr, nullptr);
    setenv("HOME", savedHome.c_str(), 1);
    unsetenv("VX_PROFILE");
    // The profile file goes first, since rmdir removes only an empty folder.
    std::remove(profile.c_str());
    rmdir(dir);
}

}  // namespace
