// vxbody - the body classes for C++ hosts.
//
// A body is the library's picture of one instrument: its settings, its image
// buffers, its tables and calibration data, and the worker threads of a
// measurement, the finder and the zero calibration.  CVXBody holds all that
// and gives every operation a safe default; CVXDemo simulates an instrument
// and CVX480 drives a real one.  Most hosts use the flat functions of
// vxbody.h instead, which act on one body created by InitLib.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vxbody/geometry.hpp"
#include "vxbody/vxbody.h"
#include "vxbody/zeroed_buffer.hpp"

namespace vx {
class CTableStore;
class AutoResetEvent;
class WorkerThread;
class SendGroup;
class CUSBLib;

}  // namespace vx

inline constexpr int32_t VX_ZERO_CAL_FRAMES = 6;
inline constexpr int32_t VX_CALIB_INFO_LENGTH = 1010;

class VX_API CVXBody {
public:
    CVXBody();
    // Slot 0.
    virtual ~CVXBody();
    CVXBody(const CVXBody&) = delete;
    CVXBody& operator=(const CVXBody&) = delete;

    // ---- virtual operations, in slot order ----
    virtual int16_t* getFinderDataPointer(int32_t kind);                   // 1
    virtual int32_t setFreqValue(int32_t on, float frequency);             // 2
    virtual int32_t InitLib();                                             // 3
    virtual int32_t GetConnectedList(int64_t* list);                       // 4
    virtual int32_t setConnectBody(int32_t serialNo, std::string folder);  // 5
    virtual int32_t setCloseBody();                                        // 6
    virtual int32_t setBodySetting(VXBodySettingStruct s);                 // 7
    virtual VXBodySettingStruct getBodySetting();                          // 8
    virtual int32_t doFinder(int32_t mode);                                // 9
    virtual int32_t doFinderContinue();                                    // 10
    virtual int32_t doMeasure();                                           // 11
    virtual int32_t VXGetVXTemp();                                         // 12
    virtual int32_t getFinderData();                                       // 13
    virtual int32_t makeFinderData();                                      // 14
    virtual int32_t endVXThread();                                         // 15
    virtual int32_t isRunnningFinderThread();                              // 16
    virtual int32_t mesFinder();                                           // 17
    virtual int32_t doOneFilterMeasure(int32_t filter, int32_t flag);      // 18
    virtual int32_t getVXStatus();                                         // 19
    virtual int32_t setXYZFilter(int32_t position);                        // 20
    virtual int32_t doFilterInitialize();                                  // 21
    virtual int32_t GetFirmVersion(char* text);                            // 22
    virtual int32_t GetCalibInfo(char* text);                              // 23
    virtual int32_t GetDLLVersion(char* text, int16_t which);              // 24
    virtual int32_t GetUSBVersion(char* text);                             // 25
    virtual bool InitalizeDarkCount(VXBodySettingStruct& s);               // 26
    virtual bool checkOverPixel(int32_t first, int32_t second);            // 27
    virtual int32_t chkAutoExposure(int32_t yOnly, int32_t channel);       // 28
    virtual int32_t setBodySettingMessageInfo(VXBodySettingStruct s);      // 29
    virtual int32_t judgeZeroCalibration(int32_t mode);                    // 30
    virtual int32_t doZeroCalibrationMeasure(int32_t mode, int32_t limit1,
                                             int32_t limit2);  // 31
    virtual int32_t stopZeroCalibrationThread();               // 32
    virtual int32_t doZeroCalibrationMeasureFunction();        // 33
    virtual int32_t calcSetCCDMissmatchZeroCalibration();      // 34
    virtual int32_t calcCCDMissmatchZeroCalibration();         // 35
    virtual int32_t judgeCCDMissmatchZeroCalibration();        // 36

protected:
    virtual int32_t sendVXAllSetting(const VXBodySettingStruct* s);  // 37

public:
    // ---- non-virtual members ----
    void setUserCancel();
    int32_t isUserCancel() const { return userCancel.load(); }
    int32_t isErrorHappen() const { return errorHappen.load(); }
    int32_t getYonlyMode() const { return settings.yOnlyMode; }
    int32_t getFilterIndex() const { return settings.filterIndex; }
    int32_t getExpoIndex() const {
        std::lock_guard<std::mutex> lock(settingsMutex);
        return settings.exposureIndex;
    }
    // True from doMeasure until the measurement's final message (6, 7 or 8)
    // is posted and both of its threads have ended; the threads read the
    // settings and the tables all that time, so the flat interface refuses
    // changes to them meanwhile.
    bool isMeasuring() const { return measureActive.load() || measureThreadsRunning.load() != 0; }
    // After the final message: waits up to limit for the measurement's
    // threads to end.  False at once while the final message is still due.
    bool waitForMeasurementThreads(std::chrono::milliseconds limit);
    // Count planes of the last computation that came from recorded ".HSG"
    // test frames (0 to 5).
    int32_t getTestFrameCount() const { return testFramePlanes.load(); }
    // Points of the last computed result where X, Y or Z is not a finite
    // number (damaged calibration values); 0 for a clean result.
    int32_t getNonFiniteCount() const { return nonFinitePoints.load(); }
    // What the last failure of this body was, in words: the status and, for
    // a calibration file, which file, where it was looked for and what was
    // wrong with it.  Empty when nothing has failed since the last start.
    std::string getLastErrorText() const;
    // Reads the sensor temperature (VXGetVXTemp, which also loads the
    // temperature coefficients for it, as each measurement does) into
    // temperature; 0, or the status of VXGetVXTemp with temperature left
    // alone.  The flat interface refuses it while a measurement runs.
    int32_t getSensorTemperature(float* temperature);
    sMesDataSet* getXYZData() { return xyzData.get(); }
    int32_t setLenzType(int32_t lensType);
    int32_t setExposureTable();
    int32_t setSyncExposureTable(float frequency);
    int32_t getStringListCount(int32_t listKind);
    std::vector<std::string>* getStringList(int32_t listKind);
    // Throws std::invalid_argument for an index outside the list.
    const char* getStringList(int32_t listKind, int32_t index);
    int32_t set_UserCalibData(UserCalibSettingStruct* data);
    int32_t set_LightUnifomityData(sMesDataSet* data);
    int32_t setConnectBody(int32_t serialNo, std::string folder, _CalibInfo info, int32_t flag);
    int32_t sendMessageToParent(int32_t wParam, int32_t lParam, int32_t stopFinder);
    int32_t sendMessageThreadToParent(int32_t wParam, int32_t lParam);
    int32_t postMessageThreadToParent(int32_t wParam, int32_t lParam);
    int32_t doCalcXYZ();

    // Cancels whatever runs, releases this body's sends that wait for the
    // host, and joins every worker thread.  Every destructor calls it first,
    // so no thread outlives the object it works on.
    void stopAllThreads();

    // Plane p (filter position 0 to 4) of rawCounts: 1002 rows of 1000 values.
    int32_t* rawPlane(int32_t p) {
        return rawCounts.get() + static_cast<std::size_t>(p) * VX_PLANE_SIZE;
    }

protected:
    std::string SetFolderPath();
    // Selects the record's exposure step, averaging, lens, resolution and
    // measure mode in the table store and fills in the step's outputs;
    // 0 or the status of the first refused field.
    int32_t selectInStore(VXBodySettingStruct& s);
    // The checks, the store's selections, the dark frames and the record of
    // setBodySetting, with no finder running.
    int32_t applyBodySetting(VXBodySettingStruct s);
    int32_t setCalibDate(_CalibDate* date, const char* text);
    int32_t doZeroCalibrationMeasureSub(int32_t mode, int32_t limit1, int32_t limit2);
    int32_t stopZeroCalibrationThreadSub();
    int32_t judgeZeroCalibrationSub(int32_t mode);
    // The documents folder below which the user defect map lies: the
    // user's documents folder, or SetFolderPath when none is known.
    std::string zeroCalibrationDocuments();
    // The calibration text's serial number (characters 16 to 31), or the
    // status of a failed GetCalibInfo; date receives the first calibration
    // date when not null.
    int32_t zeroCalibrationSerial(int32_t& serial, _CalibDate* date = nullptr);
    // Gives back the channel grids' sampling maps and work map once the
    // channel defect maps are made: only making them needs those.
    void releaseMismatchScratch() {
        mismatchSamplingMaps.release();
        mismatchWorkMap.release();
    }

    static void measureSetupThreadProc(CVXBody* body);
    static void measureFilterThreadProc(CVXBody* body);
    static void finderThreadProc(CVXBody* body);
    static void zeroCalibrationThreadProc(CVXBody* body);

    // Starts proc on a new worker thread and records it in member before the
    // thread runs; the owner keeps the thread object for later waits.
    // Sets the cancel flag and wakes every wait of waitUnlessCancelled.
    void raiseCancel();
    // Waits up to timeout; returns true at once when the cancel flag is or
    // becomes set.  The simulated instrument's waits use it.
    bool waitUnlessCancelled(std::chrono::milliseconds timeout);
    // Polls getVXStatus while the instrument answers 1 (busy), pausing
    // kStatusPollInterval between polls, for at most statusPollLimit.
    // Returns the first other status, VX_ERR_CANCELLED when the cancel flag
    // is or becomes set, or VX_ERR_INSTRUMENT_TIMEOUT after the limit.
    int32_t waitWhileInstrumentBusy();
    static constexpr std::chrono::milliseconds kStatusPollInterval{1};

    // Returns false when the system refused the thread.
    bool launchThread(std::atomic<vx::WorkerThread*>& member,
                      std::shared_ptr<vx::WorkerThread>& owner, void (*proc)(CVXBody*));
    // Waits until the thread kept in owner has ended.
    void joinThread(std::shared_ptr<vx::WorkerThread>& owner);

public:
    // ---- state (members in the instrument's order) ----
    std::unique_ptr<vx::AutoResetEvent> calibReadyEvent;
    std::unique_ptr<vx::AutoResetEvent> filterStartEvent;
    std::atomic<int32_t> errorHappen{0};
    std::atomic<vx::WorkerThread*> finderThread{nullptr};
    std::atomic<vx::WorkerThread*> filterThread{nullptr};
    std::atomic<vx::WorkerThread*> setupThread{nullptr};
    std::atomic<vx::WorkerThread*> zeroCalThread{nullptr};
    VXBodySettingStruct settings{};
    std::unique_ptr<vx::CTableStore> tableStore;
    vx::ZeroedBuffer<int32_t> rawCounts{static_cast<std::size_t>(VX_FILTER_POSITIONS) *
                                        VX_PLANE_SIZE};
    vx::ZeroedBuffer<int16_t> rawFinderFrame{VX_FINDER_FRAME_VALUES};
    vx::ZeroedBuffer<int16_t> finderImage{VX_FINDER_IMAGE_SIZE * VX_FINDER_IMAGE_SIZE};
    vx::ZeroedBuffer<sMesDataSet> xyzData{1};
    std::unique_ptr<uint8_t[]> ccdMismatchMap;
    // Made when a zero calibration runs or a user defect map is loaded.
    // Per channel X, Y, Z: the first and the second sensor coordinate of
    // every grid point, 980 x 980 floats each.
    vx::LazyZeroedBuffer<float> mismatchSamplingMaps{6 * static_cast<std::size_t>(VX_GRID_POINTS)};
    vx::LazyZeroedBuffer<uint8_t> channelMismatchMaps{3 *
                                                      static_cast<std::size_t>(VX_SENSOR_PIXELS)};
    vx::LazyZeroedBuffer<uint8_t> mismatchWorkMap{VX_SENSOR_PIXELS};
    vx::LazyZeroedBuffer<int32_t> zeroCalReadPlane{VX_PLANE_SIZE};
    std::unique_ptr<int32_t[]> zeroCalFrames[VX_ZERO_CAL_FRAMES];
    int32_t zeroCalLimit1 = -1;
    int32_t zeroCalLimit2 = -1;
    std::atomic<int64_t> usbHandle{0};  // the library's whole 64-bit handle; 0: not connected
    std::atomic<int32_t> measureProgress{0};
    std::atomic<int32_t> userCancel{0};
    VXBodySettingStruct previousSettings{};
    // Guards the writes of settings that may run on the setup thread (the
    // auto exposure applies the settings there) against the host's reads
    // through getBodySetting and getExpoIndex.
    mutable std::mutex settingsMutex;
    bool darkCountReady = false;
    float lastSyncFrequency = 0.0f;  // set by the constructor
    std::unique_ptr<int16_t[]> overPixelImage1;
    std::unique_ptr<int16_t[]> overPixelImage2;
    std::vector<vx::ZeroedArray<int16_t>> darkFrames;
    // Count planes of the last computation replaced by recorded test frames.
    std::atomic<int32_t> testFramePlanes{0};
    // Points of the last result that are not finite numbers.
    std::atomic<int32_t> nonFinitePoints{0};
    // The text getLastErrorText returns, written by the measurement threads.
    mutable std::mutex lastErrorMutex;
    std::string lastErrorText;
    void setLastErrorText(std::string text);
    std::string refusedSettingText(int32_t status, const VXBodySettingStruct& s);
    // The longest time one exposure may keep the instrument busy: the
    // longest shutter time of the tables is one second, and a frame is read
    // well within the instrument's own command time-out.  A longer busy
    // status is taken as an instrument that no longer answers.
    std::chrono::milliseconds statusPollLimit{std::chrono::seconds(30)};

protected:
    // Owners of the worker threads, kept until the next start of the same
    // kind or the body's end, so a wait never uses a destroyed object.
    std::mutex threadOwnersMutex;
    std::shared_ptr<vx::WorkerThread> setupOwner;
    std::shared_ptr<vx::WorkerThread> filterOwner;
    std::shared_ptr<vx::WorkerThread> finderOwner;
    std::shared_ptr<vx::WorkerThread> zeroCalOwner;
    // Threads replaced by a newer one of the same kind before they were
    // joined; joined when they have ended, at the latest by stopAllThreads.
    std::vector<std::shared_ptr<vx::WorkerThread>> retiredThreads;
    // True from doMeasure until the measurement's final message (6, 7 or 8).
    std::atomic<bool> measureActive{false};
    // Posts a measurement's final message and marks the measurement ended.
    void postMeasureEnd(int32_t wParam, int32_t lParam);
    // Measurement threads that have not returned yet; each counts itself
    // out as its very last step.
    std::atomic<int32_t> measureThreadsRunning{0};
    std::mutex measureEndMutex;
    std::condition_variable measureEndChanged;
    struct MeasureThreadExit {
        CVXBody& body;
        ~MeasureThreadExit();
    };
    std::mutex cancelMutex;
    std::condition_variable cancelChanged;
    // Groups this body's sent messages so that its end can release them.
    std::unique_ptr<vx::SendGroup> sendGroup;
};

class VX_API CVXDemo : public CVXBody {
public:
    CVXDemo();
    ~CVXDemo() override;

    int32_t GetConnectedList(int64_t* list) override;
    int32_t setConnectBody(int32_t serialNo, std::string folder) override;
    using CVXBody::setConnectBody;
    int32_t doMeasure() override;
    int32_t getFinderData() override;
    int32_t makeFinderData() override;
    int32_t doOneFilterMeasure(int32_t filter, int32_t flag) override;
    int32_t getVXStatus() override;
    bool InitalizeDarkCount(VXBodySettingStruct& s) override;
    int32_t doZeroCalibrationMeasureFunction() override;
    int32_t setCalibDate(_CalibDate* date, const char* text) {
        return CVXBody::setCalibDate(date, text);
    }

    std::atomic<int32_t> demoCounter{0};
};

class VX_API CVX480 : public CVXBody {
public:
    CVX480();
    ~CVX480() override;

    // Loads the instrument's USB interface library; -61000 when it or one
    // of its entry points is missing (the user is told which).  Until then
    // every instrument operation refuses with -61000.
    int32_t InitLib() override;
    int32_t GetConnectedList(int64_t* list) override;
    int32_t GetDLLVersion(char* text, int16_t which) override;

    // ---- connection, settings and queries ----
    int32_t setFreqValue(int32_t on, float frequency) override;
    int32_t setConnectBody(int32_t serialNo, std::string folder) override;
    using CVXBody::setConnectBody;
    int32_t setCloseBody() override;
    int32_t setBodySetting(VXBodySettingStruct s) override;
    int32_t doMeasure() override;
    int32_t VXGetVXTemp() override;
    int32_t getVXStatus() override;
    int32_t GetFirmVersion(char* text) override;
    int32_t GetCalibInfo(char* text) override;
    int32_t GetUSBVersion(char* text) override;
    // One dark finder frame per exposure step, the colour wheel on its dark
    // position.  The record's shutter speed, ND filter and gain are put
    // back whether it succeeds or not.
    bool InitalizeDarkCount(VXBodySettingStruct& s) override;

    // ---- exposure choice and over-range maps ----
    // Picks the exposure step whose peak counts lie in the target band; 0,
    // or -46000 (too bright at step 0), -47000 (no step found), -80000
    // (cancelled), -90000 or the failing step's status.
    int32_t chkAutoExposure(int32_t yOnlyMode, int32_t filterIndex) override;
    // Fills the X (checkX 1) and Z (checkZ 1) over-range images from finder
    // frames against the dark frame of the current step; true when the
    // instrument is back on the Y filter with the Y exposure.  False without
    // a dark frame for the step, while a measurement runs, or at a failure.
    bool checkOverPixel(int32_t checkX, int32_t checkZ) override;

    // ---- one filter plane and the finder ----
    int32_t getFinderData() override;
    int32_t mesFinder() override;
    int32_t doOneFilterMeasure(int32_t filter, int32_t readData) override;

    // The library's handle of the instrument with that id, 0 on failure.
    // ---- zero calibration and the user defect map ----
    int32_t doZeroCalibrationMeasureFunction() override;
    int32_t calcSetCCDMissmatchZeroCalibration() override;
    int32_t calcCCDMissmatchZeroCalibration() override;
    int32_t judgeCCDMissmatchZeroCalibration() override;
    // The long and the short dark exposure of one gain into zeroCalFrames g
    // and 3 + g; 0 or the first failure.
    int32_t doZeroCalibrationOneFilterMeasure(int32_t filter, int32_t gain, int32_t readData);
    // Classifies, merges, judges, stores and hands over the user defect map;
    // 0, -75000, -77000 or -78000.
    int32_t doZeroCalibLationRegst();
    // The pause between two status polls of a zero-calibration exposure.
    static constexpr std::chrono::milliseconds kZeroCalPollInterval{20};

    int64_t GetUSBHandle(int64_t id);
    void CloseUSBHandle(int64_t handle);
    void CloseUSBHandle();
    void initMotor();
    std::string makeLensPathString(const std::string& base);

    // How long an instrument may stay busy past the exposure it was given
    // before the operation gives up on it (VX_ERR_STAYED_BUSY).
    static constexpr int32_t kBusyMarginMs = 5000;
    std::atomic<int32_t> busyMarginMs{kBusyMarginMs};

protected:
    // One dark exposure of a zero calibration: shutter, gain and averaging
    // sent, started and polled; 0 or the first failure.
    int32_t zeroCalibrationExposure(int32_t shutterUs, int32_t gain, int32_t averaging);
    // Moves the colour wheel to filter 0, with one initialisation and one
    // repeat when the move fails; 0 or the failure.
    int32_t zeroCalibrationWheelHome();
    void freeZeroCalFrames();

    int32_t setXYZFilter(int32_t filter) override;
    int32_t doFilterInitialize() override;
    int32_t sendVXAllSetting(const VXBodySettingStruct* s) override;
    int32_t setNDFilter(int32_t position);
    int32_t calcCountAverage(int32_t filter);
    // setXYZFilter, and after a negative result a wheel initialisation and
    // one more move; the last move's result.
    int32_t moveFilterRecovering(int32_t filter);
    // The dark frame the over-range check subtracts at the current step.
    int32_t overRangeDarkIndex() const;

    // One exchange with the instrument; -90000 without a connection.
    int32_t command(int32_t code, int32_t* a = nullptr, int32_t* b = nullptr, int32_t* c = nullptr,
                    int32_t* d = nullptr, int32_t* e = nullptr);
    // When an exposure of shutterUs, averaged over the current averaging
    // count, must have ended: its length plus busyMarginMs.
    std::chrono::steady_clock::time_point busyDeadline(int32_t shutterUs) const;

    // The deadline of the finder capture that getVXStatus polls, 0 ticks:
    // none armed.
    std::atomic<int64_t> finderDeadlineTicks{0};

public:
    std::unique_ptr<vx::CUSBLib> usbLib;
};
