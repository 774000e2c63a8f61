// CVX480: the auto exposure.  The search itself (auto_exposure_search.cpp)
// decides; this side measures the planes, finds their peaks and sets the
// instrument to each step tried.
#include <algorithm>
#include <array>
#include <mutex>

#include "body/body_messages.h"
#include "body/table_store.h"
#include "device/auto_exposure_search.h"
#include "device/command_protocol.h"
#include "vxbody/vxbody.hpp"

namespace code = vx::protocol::code;

namespace {

// All three channels.
constexpr int32_t kPeakSelector = 4;
constexpr int32_t kPeakRecordSize = 5;
constexpr int32_t kPeakY = 0, kPeakX = 2, kPeakZ = 3;

// The planes a single-filter search measures, and where their copies go:
// the channel's plane into two others, its dark plane into the other dark.
struct SingleFilterPlanes {
    int32_t measured, copyA, copyB, dark, darkCopy;
};

SingleFilterPlanes singleFilterPlanes(int32_t filterIndex) {
    using namespace vx;
    if (filterIndex == 1) return {FILTER_X, FILTER_Y, FILTER_Z, FILTER_DARK_XZ, FILTER_DARK_Y};
    if (filterIndex == 2) return {FILTER_Z, FILTER_Y, FILTER_X, FILTER_DARK_XZ, FILTER_DARK_Y};
    return {FILTER_Y, FILTER_X, FILTER_Z, FILTER_DARK_Y, FILTER_DARK_XZ};
}

}  // namespace

int32_t CVX480::chkAutoExposure(int32_t yOnlyMode, int32_t filterIndex) {
    if (usbHandle.load() == 0) return VX_ERR_NOT_CONNECTED;

    // A local class reaches the body's protected operations.
    class DeviceProbe final : public vx::autoexposure::ExposureProbe {
    public:
        DeviceProbe(CVX480& body, int32_t yOnly, int32_t filter, VXRect area)
            : b(body), yOnlyMode(yOnly), filterIndex(filter), area(area) {}

        void announce(int32_t index) override {
            b.postMessageThreadToParent(vx::BM_AE_INDEX, index);
        }
        bool cancelled() override { return b.userCancel.load() != 0; }

        int32_t apply(int32_t index) override {
            VXBodySettingStruct s;
            {
                std::lock_guard<std::mutex> lock(b.settingsMutex);
                b.settings.exposureIndex = index;
                s = b.settings;
            }
            // The step is what the search changes: a record that leaves the
            // exposure as it was would never reach the instrument.
            s.applyExposure = 1;
            int32_t r = b.setBodySetting(s);
            if (r != 0) return r;
            int32_t one = 1;
            r = b.command(code::SAT, &one);
            // A refused count is the averaging code added to the result.
            return r < 0 ? r + VX_ERR_AVERAGING : 0;
        }

        int32_t measure(vx::autoexposure::Peaks& peaks) override {
            int32_t r = 0;
            if (yOnlyMode == 0) {
                for (int32_t f = 0; f < VX_FILTER_POSITIONS; ++f)
                    if ((r = b.doOneFilterMeasure(f, 1)) != 0) return r;
            } else {
                const SingleFilterPlanes p = singleFilterPlanes(filterIndex);
                if ((r = b.doOneFilterMeasure(p.measured, 1)) != 0) return r;
                copyPlane(p.measured, p.copyA);
                copyPlane(p.measured, p.copyB);
                if ((r = b.doOneFilterMeasure(p.dark, 1)) != 0) return r;
                copyPlane(p.dark, p.darkCopy);
            }
            if (!b.tableStore) return VX_ERR_NO_TABLE_STORE;
            r = b.tableStore->getPeakCounts(record.data(), b.rawCounts.get(), area, kPeakSelector);
            if (r != 0) return r;
            peaks = {record[kPeakY], record[kPeakX], record[kPeakZ]};
            return 0;
        }

        int32_t finish() override {
            VXBodySettingStruct s;
            {
                std::lock_guard<std::mutex> lock(b.settingsMutex);
                s = b.settings;
            }
            return b.sendVXAllSetting(&s);
        }

    private:
        void copyPlane(int32_t from, int32_t to) {
            std::copy_n(b.rawPlane(from), VX_PLANE_SIZE, b.rawPlane(to));
        }

        CVX480& b;
        int32_t yOnlyMode, filterIndex;
        VXRect area;
        // Zeroed before the first pass; a store that finds nothing to look
        // at leaves it as it was.
        std::array<int32_t, kPeakRecordSize> record{};
    };

    VXBodySettingStruct s;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        s = settings;
    }
    DeviceProbe probe(*this, yOnlyMode, filterIndex, vx::autoexposure::analysisArea(s));
    return vx::autoexposure::search(probe, s.exposureIndex, s.exposureCount, yOnlyMode, filterIndex)
        .status;
}
