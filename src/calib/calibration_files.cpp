// Calibration folder layout and file names.
#include "calib/calibration_files.h"

#include <cstdio>
#include <cstring>

namespace vx {
namespace calib {

// Once overflowed, every later append is ignored. The test keeps one byte for the terminator: with
// length 4090, a 6-character part overflows and a 5-character part fits, ending at 4095.
PathBuffer& PathBuffer::append(std::string_view part) {
    if (overflowed_) return *this;
    if (part.size() >= kCapacity - length_) {
        overflowed_ = true;
        return *this;
    }
    std::memcpy(text_ + length_, part.data(), part.size());
    length_ += part.size();
    text_[length_] = '\0';
    return *this;
}

// An int32 prints in at most 11 characters, so the 16-byte buffer always holds it and n is the
// full length.
PathBuffer& PathBuffer::appendInt(int32_t value) {
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
    return append(std::string_view(digits, static_cast<std::size_t>(n)));
}

// For example, 3 gives "03", 123 gives "123" and -3 gives "-3".
PathBuffer& PathBuffer::appendInt2(int32_t value) {
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%02d", static_cast<int>(value));
    return append(std::string_view(digits, static_cast<std::size_t>(n)));
}

// The root must end with '/'. For example, root "/cal/", serial 12 and lens code 3 give
// "/cal/12/12_LS03".
void appendLensFileBase(PathBuffer& out, std::string_view root, int32_t serial, int32_t lensCode) {
    out.append(root).appendInt(serial).append("/").appendInt(serial).append("_LS").appendInt2(
        lensCode);
}

void temperatureFileName(PathBuffer& out, std::string_view base, std::string_view ndPositionKey) {
    out.append(base).append(ndPositionKey).append(kTemperatureSuffix).append(kCalExtension);
}

void linearityFileName(PathBuffer& out, std::string_view base, std::string_view linearityKey) {
    out.append(base).append(linearityKey).append(kCalExtension);
}

// Each part is a NUL-terminated char array, so it is appended as two characters; 'X' and 'H' give
// base + "_X_H.CAL".
void samplingMapFileName(PathBuffer& out, std::string_view base, char channel, char axis) {
    const char channelPart[3] = {'_', channel, '\0'};
    const char axisPart[3] = {'_', axis, '\0'};
    out.append(base).append(channelPart).append(axisPart).append(kCalExtension);
}

void ndShiftFileName(PathBuffer& out, std::string_view base, std::string_view ndPercentKey,
                     char axis) {
    const char axisPart[3] = {'_', axis, '\0'};
    out.append(base).append(ndPercentKey).append(axisPart).append(kCalExtension);
}

void luminanceFileName(PathBuffer& out, std::string_view base, int32_t lensPosition,
                       std::string_view ndPositionKey) {
    out.append(base)
        .append("_D")
        .appendInt2(lensPosition)
        .append(ndPositionKey)
        .append(kCalExtension);
}

// The element picks its extension from kMatrixExtensions, so it must lie in 0 to 8.
void matrixFileName(PathBuffer& out, std::string_view base, std::string_view ndPositionKey,
                    int element) {
    out.append(base).append(ndPositionKey).append(kMatrixExtensions[element]);
}

void defectMapFileName(PathBuffer& out, std::string_view base) {
    out.append(base).append(kDefectMapSuffix);
}

void flatMapFileName(PathBuffer& out, std::string_view base) {
    out.append(base).append(kFlatMapSuffix);
}

void blackRowDefectMapFileName(PathBuffer& out, std::string_view base) {
    out.append(base).append(kBlackRowDefectMapSuffix);
}

void gainFileName(PathBuffer& out, std::string_view base) { out.append(base).append(kGainSuffix); }

// Unlike the builders above, this one returns an allocated std::string. The folder must already
// end with its separator.
std::string lensListFileName(const std::string& folderWithSeparator, int32_t serial) {
    return folderWithSeparator + std::to_string(serial) + std::string(kLensListExtension);
}

}  // namespace calib

}  // namespace vx
