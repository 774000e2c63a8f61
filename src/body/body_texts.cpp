/*
 * Builds two fixed calibration-information texts, each once on first use as a function-local
 * static, and turns such a text into a _CalibInfo by reading fields at fixed offsets.
 * parseCalibInfo slices out each 16-character date field and hands it to parseCalibDate, which
 * takes bounded pieces with copyField for atoi to read.
 */
#include "body/body_texts.h"

#include <cstdlib>
#include <cstring>

#include "vxbody/vxbody.hpp"

namespace vx {

const std::string& baseCalibInfoText() {
    static const std::string text = [] {
        std::string t(VX_CALIB_INFO_LENGTH, '0');
        t.replace(kCalibIdPos, 15, "K364-123-456789");
        // The serial is right-aligned in its 16-character field at offsets 25 to 31, so the
        // leading zeros stay and atol later reads 3640006.
        t.replace(kCalibSerialPos + kCalibSerialLength - 7, 7, "3640006");
        t.replace(kCalibDate0Pos, 10, "2005/03/31");
        // Offset 11 skips the 10-character date and the one separator, which stays '0' here and is
        // never read by parseCalibDate.
        t.replace(kCalibDate0Pos + 11, 5, "12:34");
        t.replace(kCalibFlagsPos, 2, "C0");
        return t;
    }();
    return text;
}

const std::string& demoCalibInfoText() {
    static const std::string text = [] {
        std::string t(VX_CALIB_INFO_LENGTH, '0');
        t.replace(kCalibIdPos, 15, "K364-123-456789");
        t.replace(kCalibSerialPos + kCalibSerialLength - 7, 7, "1001006");
        const char* dated = "2005/06/17-12:34";
        t.replace(kCalibDate0Pos, kCalibDateLength, dated);
        t.replace(kCalibFlagsPos, 2, "AC");
        t.replace(kCalibDate1Pos, kCalibDateLength, dated);                         // date1
        t.replace(kCalibDate1Pos + 2 * kCalibDateLength, kCalibDateLength, dated);  // date3
        return t;
    }();
    return text;
}

namespace {

// Copies up to count characters from text + from into out (count + 1
// bytes), stopping at the text's terminator.
void copyField(char* out, const char* text, std::size_t from, std::size_t count) {
    std::memset(out, 0, count + 1);
    // A terminator ends the copy even before from is reached, so a text too short for a field
    // leaves that field empty and atoi yields 0.
    for (std::size_t i = 0; i < from + count; ++i) {
        if (text[i] == '\0') return;
        if (i >= from) out[i - from] = text[i];
    }
}

}  // namespace

void parseCalibDate(_CalibDate* date, const char* text) {
    char field[8];
    copyField(field, text, 0, 4);
    date->year = std::atoi(field);
    copyField(field, text, 5, 2);
    date->month = std::atoi(field);
    copyField(field, text, 8, 2);
    date->day = std::atoi(field);
    copyField(field, text, 11, 5);
    std::memset(date->time, 0, sizeof date->time);
    std::memcpy(date->time, field, 5);
}

_CalibInfo parseCalibInfo(const std::string& text) {
    std::string t = text;
    // Padding a short text with terminators up to the full length lets every field still be sliced
    // from it; the missing fields then read as empty, so their numbers come out 0.
    if (t.size() < VX_CALIB_INFO_LENGTH) t.resize(VX_CALIB_INFO_LENGTH, '\0');
    _CalibInfo info{};
    std::memcpy(info.id, t.data() + kCalibIdPos, kCalibIdLength);
    const std::string serial = t.substr(kCalibSerialPos, kCalibSerialLength);
    info.serialNo = static_cast<int32_t>(std::atol(serial.c_str()));
    parseCalibDate(&info.date0, t.substr(kCalibDate0Pos, kCalibDateLength).c_str());
    info.flags[0] = t[kCalibFlagsPos];
    info.flags[1] = t[kCalibFlagsPos + 1];
    _CalibDate* later[] = {&info.date1, &info.date2, &info.date3, &info.date4, &info.date5};
    for (std::size_t k = 0; k < 5; ++k)
        parseCalibDate(later[k],
                       t.substr(kCalibDate1Pos + k * kCalibDateLength, kCalibDateLength).c_str());
    return info;
}

}  // namespace vx
