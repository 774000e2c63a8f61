// The calibration check through the C interface.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "body/body_texts.h"
#include "calib/calibration_check.h"
#include "vxbody/vxbody.h"

// Writes the report as tab-separated lines: one "problem" line per problem, then one "step" line
// per step with its index, 1 or 0 for measurable, the missing ND position and the reason. Returns
// the whole text's length, capped at INT32_MAX, even when text was cut. For example, with size 10
// and a 25-character report, 9 characters and a terminator are written and 25 is returned.
VX_API int32_t VXCheckCalibration(const char* calibRoot, int32_t serialNo, const char* calibText,
                                  int32_t thorough, int32_t lensIndex, int32_t lensPosition,
                                  char* text, int32_t size) {
    // size must be at least 1 to leave room for the terminator.
    if (calibRoot == nullptr || text == nullptr || size < 1) return VX_ERR_NULL_ARGUMENT;
    try {
        vx::calib::CheckRequest request;
        request.root = calibRoot;
        request.serial = serialNo;
        _CalibInfo info{};
        if (calibText != nullptr) {
            info = vx::parseCalibInfo(calibText);
            request.info = &info;
        }
        request.depth =
            thorough != 0 ? vx::calib::CheckDepth::Contents : vx::calib::CheckDepth::Presence;
        // Any index below -1 becomes -1, so -5 and -1 are treated the same.
        request.lensIndex = std::max(lensIndex, -1);
        request.positionIndex = std::max(lensPosition, -1);
        const vx::calib::CheckReport report = vx::calib::checkCalibration(request);

        // Line breaks inside a text would split its line.
        auto flat = [](std::string s) {
            std::replace(s.begin(), s.end(), '\n', ' ');
            std::replace(s.begin(), s.end(), '\t', ' ');
            return s;
        };
        std::string out;
        for (const std::string& p : report.problems) out += "problem\t" + flat(p) + "\n";
        for (std::size_t s = 0; s < report.steps.size(); ++s) {
            const vx::calib::StepVerdict& v = report.steps[s];
            out += "step\t" + std::to_string(s) + "\t" + (v.measurable ? "1" : "0") + "\t" +
                   std::to_string(v.missingNdPosition) + "\t" + flat(v.reason) + "\n";
        }
        // size is at least 1 here, so size - 1 cannot wrap around.
        const std::size_t n = std::min(out.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(text, out.data(), n);
        text[n] = '\0';
        return static_cast<int32_t>(std::min<std::size_t>(out.size(), INT32_MAX));
    } catch (const std::exception&) {  // memory, mostly
        return VX_ERR_RESOURCES;
    }
}
