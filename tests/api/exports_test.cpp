// The flat C interface: body selection and replacement, and calls a host
// may get wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>
#include <vector>

#include "api/body_factory.h"
#include "vxbody/vxbody.h"
#include "vxbody/vxbody.hpp"

namespace {

// Bodies that write their construction and destruction into a shared log.
std::vector<std::string>* g_lifeLog = nullptr;

// LoggingBody appends "make N" when built and "end N" when destroyed, so g_lifeLog must point at a
// live vector before one is made and until the last one is gone. InitLib returns -4242, a value
// unlike any status the tests expect, so a test can see that the flat InitLib passes on the new
// body's own answer.
class LoggingBody : public CVXBody {
public:
    explicit LoggingBody(int id) : id_(id) { g_lifeLog->push_back("make " + std::to_string(id_)); }
    ~LoggingBody() override {
        stopAllThreads();
        g_lifeLog->push_back("end " + std::to_string(id_));
    }
    int32_t InitLib() override { return -4242; }

private:
    int id_;
};

class FlatInterface : public ::testing::Test {
protected:
    // InitDLL comes first because it destroys the current body, and a LoggingBody still writes to
    // g_lifeLog as it ends. The pointer is cleared only after that, and the factory is reset so
    // the next test gets the normal bodies again.
    void TearDown() override {
        InitDLL();
        vx::setBodyFactory(nullptr);
        g_lifeLog = nullptr;
    }
    // The vector that g_lifeLog points at during a test; it lives as long as the fixture, which
    // outlasts the body because TearDown destroys the body first.
    std::vector<std::string> log;
};

TEST_F(FlatInterface, BodyKindSelectsTheBody) {
    ASSERT_EQ(InitLib(1), 0);
    // typeid on the dereferenced pointer gives the dynamic type, so this checks which subclass was
    // made for kind 1.
    EXPECT_EQ(typeid(*vx::currentBody()), typeid(CVXDemo));
    // Each kind tried other than 1 (zero, two and a negative one) gives a CVX480, and each InitLib
    // replaces the body made by the one before.
    for (int32_t kind : {0, 2, -1}) {
        InitLib(kind);
        ASSERT_NE(vx::currentBody(), nullptr);
        EXPECT_EQ(typeid(*vx::currentBody()), typeid(CVX480)) << kind;
    }
}

TEST_F(FlatInterface, ReplacementDestroysTheOldBodyFirst) {
    g_lifeLog = &log;
    int next = 0;
    // The factory ignores the kind and numbers its bodies 1, 2, 3 through next, so the log shows
    // which body was made and which one ended.
    vx::setBodyFactory([&next](int32_t) { return std::make_unique<LoggingBody>(++next); });
    EXPECT_EQ(InitLib(1), -4242);  // the new body's own answer, body kept
    EXPECT_NE(vx::currentBody(), nullptr);
    InitLib(1);
    // "end 1" comes before "make 2", so the second InitLib destroys body 1 before it builds body
    // 2, and the two never exist at once.
    EXPECT_EQ(log, (std::vector<std::string>{"make 1", "end 1", "make 2"}));
    // InitDLL answers 1 here, leaves no current body, and destroys body 2, which logs "end 2".
    EXPECT_EQ(InitDLL(), 1);
    EXPECT_EQ(vx::currentBody(), nullptr);
    EXPECT_EQ(log.back(), "end 2");
    // The logging factory is still set after InitDLL, so InitLib builds body 3 through it.
    InitLib(0);
    EXPECT_NE(vx::currentBody(), nullptr);
}

TEST_F(FlatInterface, FailedAllocationLeavesNoBody) {
    // A factory that throws bad_alloc makes allocation fail. The test expects the exception to end
    // as VX_ERR_RESOURCES with no body left, not as an exception across the C interface.
    vx::setBodyFactory([](int32_t) -> std::unique_ptr<CVXBody> { throw std::bad_alloc(); });
    EXPECT_EQ(InitLib(1), VX_ERR_RESOURCES);
    EXPECT_EQ(vx::currentBody(), nullptr);
}

TEST_F(FlatInterface, EveryCallWithoutABodyFailsCleanly) {
    // Start from no body, whatever earlier tests left.
    InitDLL();
    int64_t list[8] = {};
    char text[1100] = {};
    UserCalibSettingStruct calib{};
    VXBodySettingStruct s{};
    EXPECT_EQ(getConnectedList(list), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(setConnectBody(1, "/tmp"), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(setCloseBody(), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(setBodySetting(s), VX_ERR_NO_TABLE_STORE);
    const VXBodySettingStruct got = getBodySetting();
    const VXBodySettingStruct zero{};
    // With no body, getBodySetting hands back a value-initialised record; the byte comparison
    // covers the whole record.
    EXPECT_EQ(std::memcmp(&got, &zero, sizeof got), 0);
    EXPECT_EQ(setBodySettingMessageInfo(s), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(doMeasure(), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(getXYZData(), nullptr);
    EXPECT_EQ(doFinder(0), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(endVXThread(), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(getFinderDataPointer(1), nullptr);
    EXPECT_FALSE(checkOverPixel(0, 0));
    // setUserCancel returns nothing, so the only check is that it returns without a body.
    setUserCancel();
    EXPECT_EQ(getExpoIndex(), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(setFreqValue(1, 60.0f), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(setLenzType(0), VX_ERR_NO_TABLE_STORE);
    // Not every call fails without a body: setExposureTable, setSyncExposureTable and
    // setLightUnifomityData answer 0.
    EXPECT_EQ(setExposureTable(), 0);
    EXPECT_EQ(setSyncExposureTable(60.0f), 0);
    EXPECT_EQ(getStringListCount(8), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(getStringList(8, 0), nullptr);
    EXPECT_EQ(setUserCalibData(&calib), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(setLightUnifomityData(nullptr), 0);
    EXPECT_EQ(getFirmVersion(text), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(getCalibInfo(text), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(getDLLVersion(text, 0), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(getUSBVersion(text), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(judgeZeroCalibration(0), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(doZeroCalibrationMeasure(0, 1, 2), VX_ERR_NO_TABLE_STORE);
    EXPECT_EQ(stopZeroCalibrationThread(), VX_ERR_NO_TABLE_STORE);
    // No failing text call wrote into the buffer.
    EXPECT_EQ(text[0], 0);
}

TEST_F(FlatInterface, NullPointersFromTheHost) {
    // With a body, null output pointers give VX_ERR_NULL_ARGUMENT.
    ASSERT_EQ(InitLib(1), 0);
    EXPECT_EQ(getConnectedList(nullptr), VX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(getFirmVersion(nullptr), VX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(getCalibInfo(nullptr), VX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(getDLLVersion(nullptr, 1), VX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(getUSBVersion(nullptr), VX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(setUserCalibData(nullptr), VX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(setLightUnifomityData(nullptr), 0);
    // The status is not checked; the call only has to accept a null folder without crashing.
    setConnectBody(1001006, nullptr);  // an empty folder name, no crash
}

TEST_F(FlatInterface, StringListsThroughTheInterface) {
    ASSERT_EQ(InitLib(1), 0);
    // List 8 has 20 entries on this body, at indices 0 to 19, so 20 is one past the end. The body
    // call throws invalid_argument for it, while the flat call answers nullptr.
    EXPECT_EQ(getStringListCount(8), 20);
    EXPECT_STREQ(getStringList(8, 0), "   1/2048        ND1.5%  normal");
    EXPECT_EQ(getStringList(8, 20), nullptr);  // no exception crosses the interface
    EXPECT_EQ(getStringList(2, 0), nullptr);
    EXPECT_EQ(getStringListCount(2), 0);
}

TEST_F(FlatInterface, SettingsThroughTheInterface) {
    ASSERT_EQ(InitLib(1), 0);
    // 1.5 Hz is refused as a sync frequency.
    EXPECT_EQ(setFreqValue(1, 1.5f), VX_ERR_SYNC_FREQUENCY);
    VXBodySettingStruct s = getBodySetting();
    s.applyExposure = 1;
    s.exposureIndex = 1000;
    EXPECT_EQ(setBodySetting(s), VX_ERR_EXPOSURE_INDEX);
    s.syncMode = 1;
    // Set only around the one accepted call and unset right after, so other tests do not inherit
    // it.
    setenv("VX_DEMO_TIME_SCALE", "0", 1);
    EXPECT_EQ(setBodySetting(s), 0);
    unsetenv("VX_DEMO_TIME_SCALE");
    // In sync mode the index 1000 is clamped rather than refused, to the last of 13 steps: 13 - 1
    // = 12.
    EXPECT_EQ(getExpoIndex(), 12);  // the last of the 13 steps at 60 Hz
    // The count is read before sync mode switches the table; the next
    // record brings the new count.
    EXPECT_EQ(getBodySetting().exposureCount, 20);
    // Writing back the record read after the switch gives a record that carries the sync table's
    // count of 13.
    ASSERT_EQ(setBodySetting(getBodySetting()), 0);
    EXPECT_EQ(getBodySetting().exposureCount, 13);
}

TEST_F(FlatInterface, VersionsThroughTheInterface) {
    ASSERT_EQ(InitLib(1), 0);
    char text[1100];
    // Every selector from -2 to 3 gives the same text.
    for (int16_t which = -2; which < 4; ++which) {
        ASSERT_EQ(getDLLVersion(text, which), 0);
        EXPECT_STREQ(text, "1.00.0000");
    }
    ASSERT_EQ(getCalibInfo(text), 0);
    // The calibration text is 1010 characters, so the 1100-byte buffer holds it and its
    // terminator.
    EXPECT_EQ(std::strlen(text), 1010u);
}

}  // namespace
