// CVX480: the over-range check.  Quick X and Z finder frames against the
// dark frame of the current exposure step give the over-range images that
// the host shows; the instrument then goes back to the Y filter and the Y
// exposure.
#include <memory>

#include "body/body_messages.h"
#include "body/table_store.h"
#include "device/command_protocol.h"
#include "vxbody/vxbody.hpp"

namespace code = vx::protocol::code;

namespace {

// Each image holds the 500,000 bytes of a dark frame.
constexpr int32_t kOverRangeImageValues = VX_DARK_FRAME_VALUES;

}  // namespace

int32_t CVX480::overRangeDarkIndex() const {
    const int32_t index = settings.exposureIndex;
    const int32_t count = settings.exposureCount;
    // The two steps below the last one take the X and Z frames with the
    // gain of the next step's Y frames, whose dark frame they use.
    return index == count - 3 || index == count - 2 ? index + 1 : index;
}

bool CVX480::checkOverPixel(int32_t checkX, int32_t checkZ) {
    if (usbHandle.load() == 0 || !tableStore) return false;
    // A measurement moves the wheel and sets the exposure meanwhile.
    if (isMeasuring()) return false;
    const bool wantX = checkX == 1, wantZ = checkZ == 1;
    const int32_t d = overRangeDarkIndex();
    // Without the dark frame there is nothing to form a difference to; the
    // instrument is left as it is.
    if ((wantX || wantZ) && (d < 0 || static_cast<std::size_t>(d) >= darkFrames.size()))
        return false;

    const bool finderRan = isRunnningFinderThread() != 0;
    if (finderRan) endVXThread();

    const VXRect area{settings.areaStartX, settings.areaStartY, settings.areaEndX,
                      settings.areaEndY};
    auto capture = [&](int32_t filter, std::unique_ptr<int16_t[]>& image) {
        if (moveFilterRecovering(filter) < 0) return false;
        int32_t shutter = tableStore->getShutterXZ();
        if (command(code::SSS, &shutter) < 0) return false;
        int32_t gain = tableStore->getGainXZ();
        if (command(code::SAG, &gain) != 0) return false;
        if (mesFinder() != 0) return false;
        if (waitWhileInstrumentBusy() != 0) return false;
        if (getFinderData() != 0) return false;
        if (!image) image = std::make_unique<int16_t[]>(kOverRangeImageValues);
        tableStore->makeFinderDifference(image.get(), rawFinderFrame.get(),
                                         darkFrames[static_cast<std::size_t>(d)].get(), area);
        return true;
    };
    bool captured = true;
    if (wantX) captured = capture(vx::FILTER_X, overPixelImage1);
    if (captured && wantZ) captured = capture(vx::FILTER_Z, overPixelImage2);

    // Back on the Y filter with the Y exposure, after a failure part-way as
    // well, so that the finder does not go on with the X and Z exposure.
    auto backToY = [this] {
        if (moveFilterRecovering(vx::FILTER_Y) < 0) return false;
        int32_t shutter = tableStore->getShutterY();
        if (command(code::SSS, &shutter) < 0) return false;
        int32_t gain = tableStore->getGainY();
        return command(code::SAG, &gain) >= 0;
    };
    const bool back = backToY();

    if (finderRan) doFinderContinue();
    return captured && back;
}
