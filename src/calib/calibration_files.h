// Names of the calibration files of an instrument.
//
// Layout under the calibration root (which ends with '/'):
//   <root><serial>/<serial>_LS<code>   lens file base ("%02d" lens code)
// and each per-lens file is that base followed by a suffix.  The names are
// built in a fixed buffer on the stack, so that loading calibration data
// before a measurement allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

namespace calib {

// A file path built in place.  A path that does not fit is marked
// overflowed; its text is then empty, so that opening it fails.
class PathBuffer {
public:
    static constexpr std::size_t kCapacity = 4096;

    PathBuffer() { text_[0] = '\0'; }
    PathBuffer& append(std::string_view part);
    // "%d"
    PathBuffer& appendInt(int32_t value);
    // "%02d": at least two digits, zero-padded; a minus sign counts as a digit.
    PathBuffer& appendInt2(int32_t value);
    const char* c_str() const { return overflowed_ ? "" : text_; }
    std::string_view view() const {
        return overflowed_ ? std::string_view() : std::string_view(text_, length_);
    }
    std::string str() const { return std::string(view()); }
    bool empty() const { return view().empty(); }
    bool overflowed() const { return overflowed_; }

private:
    char text_[kCapacity];
    std::size_t length_ = 0;
    bool overflowed_ = false;
};

// Suffixes of the per-lens files, letter case as written.
inline constexpr std::string_view kCalExtension = ".CAL";
inline constexpr std::string_view kTemperatureSuffix = "_Temp";
inline constexpr std::string_view kHorizontalSuffix = "_H";
inline constexpr std::string_view kVerticalSuffix = "_V";
inline constexpr std::string_view kDefectMapSuffix = "_DMAP.CAL";
inline constexpr std::string_view kFlatMapSuffix = "_CCD.CAL";
inline constexpr std::string_view kBlackRowDefectMapSuffix = "_SDMap.cal";
inline constexpr std::string_view kGainSuffix = "_GAIN.CAL";
inline constexpr std::string_view kLensListExtension = ".LNS";
inline constexpr std::string_view kLensTypeTableName = "LenzType_Table.ini";
// Temperature file of ND position 6: the file whose date tells whether a
// lens's calibration is present and current.
inline constexpr std::string_view kReferenceNdKey = "_ND6";
// Matrix element files ".M11" ... ".M33", row-major.
inline constexpr std::string_view kMatrixExtensions[9] = {".M11", ".M12", ".M13", ".M21", ".M22",
                                                          ".M23", ".M31", ".M32", ".M33"};
// Recorded count planes in the current folder, in count-plane order.
inline constexpr const char* kTestFrameNames[5] = {"Y.HSG", "DY.HSG", "X.HSG", "Z.HSG", "DXZ.HSG"};

// Lens file base of a lens code: root + serial + '/' + serial + "_LS" + code.
void appendLensFileBase(PathBuffer& out, std::string_view root, int32_t serial, int32_t lensCode);

// The file names below take the lens file base (empty for an invalid lens:
// the name is then the suffix alone, relative to the current folder).
// base + ndPositionKey + "_Temp.CAL"
void temperatureFileName(PathBuffer& out, std::string_view base, std::string_view ndPositionKey);
// base + linearity key + ".CAL"
void linearityFileName(PathBuffer& out, std::string_view base, std::string_view linearityKey);
// base + "_X" or "_Z" + "_H" or "_V" + ".CAL"; channel 'X' or 'Z', axis 'H' or 'V'
void samplingMapFileName(PathBuffer& out, std::string_view base, char channel, char axis);
// base + ndPercentKey + "_H" or "_V" + ".CAL"
void ndShiftFileName(PathBuffer& out, std::string_view base, std::string_view ndPercentKey,
                     char axis);
// base + "_D" + "%02d"(lens position) + ndPositionKey + ".CAL"
void luminanceFileName(PathBuffer& out, std::string_view base, int32_t lensPosition,
                       std::string_view ndPositionKey);
// base + ndPositionKey + ".M11" ... ".M33" (element 0 to 8)
void matrixFileName(PathBuffer& out, std::string_view base, std::string_view ndPositionKey,
                    int element);
void defectMapFileName(PathBuffer& out, std::string_view base);
void flatMapFileName(PathBuffer& out, std::string_view base);
void blackRowDefectMapFileName(PathBuffer& out, std::string_view base);
void gainFileName(PathBuffer& out, std::string_view base);
// The lens list of the base body's connection: folder + serial + ".LNS".
std::string lensListFileName(const std::string& folderWithSeparator, int32_t serial);

}  // namespace calib
}  // namespace vx
