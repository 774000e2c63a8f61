#include "tables/exposure_table.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/folders.h"
#include "tables/comma_table.h"
#include "tables/store_internal.h"

namespace vx {

namespace {

// Gain factor of a gain level until a gain file says otherwise: each level
// halves the factor.  Levels the instrument does not have get 1.0.
float levelGainFactor(int32_t gain) {
    switch (gain) {
        case 0: return 1.0f;
        case 1: return 0.5f;
        case 2: return 0.25f;
        default: return 1.0f;
    }
}

const char* linearityKey(int32_t gain) {
    switch (gain) {
        case 1: return "_LG1";
        case 2: return "_LG2";
        default: return "_LG0";
    }
}

// ND position and its two keys.
struct NdFilter {
    int32_t position;
    const char* positionKey;
    const char* percentKey;
};

constexpr NdFilter kNd[7] = {
    {0, "_ND0", "_ND100"}, {1, "_ND1", "_ND050"}, {2, "_ND2", "_ND025"}, {3, "_ND3", "_ND012"},
    {4, "_ND4", "_ND006"}, {5, "_ND5", "_ND003"}, {6, "_ND6", "_ND001"},
};

// A step of shutter times shutterY and shutterXZ; its factors come from the
// working times timeY and timeXZ, which a synchronised step does not round.
ExposureStep makeStep(std::string text, int32_t shutterY, float timeY, int32_t gainY,
                      int32_t shutterXZ, float timeXZ, int32_t gainXZ, int32_t nd) {
    ExposureStep s;
    s.text = std::move(text);
    s.shutterY = shutterY;
    s.factorY = kReferenceExposureMicroseconds / timeY;
    s.gainY = gainY;
    s.gainFactorY = levelGainFactor(gainY);
    s.linearityKeyY = linearityKey(gainY);
    s.shutterXZ = shutterXZ;
    s.factorXZ = kReferenceExposureMicroseconds / timeXZ;
    s.gainXZ = gainXZ;
    s.gainFactorXZ = levelGainFactor(gainXZ);
    s.linearityKeyXZ = linearityKey(gainXZ);
    s.ndFilter = kNd[nd].position;
    s.ndPositionKey = kNd[nd].positionKey;
    s.ndPercentKey = kNd[nd].percentKey;
    return s;
}

struct BuiltinStep {
    const char* text;
    int32_t shutterY, gainY, shutterXZ, gainXZ, nd;
};

// From the least sensitive setting to the most sensitive one.  The XZ
// setting collects twice the light of the Y setting, by a longer shutter
// time or, at the one-second ceiling, by the next gain level.
constexpr BuiltinStep kBuiltinSteps[20] = {
    {"   1/2048        ND1.5%  normal", 488, 0, 977, 0, 6},
    {"   1/1024        ND1.5%  normal", 977, 0, 1953, 0, 6},
    {"    1/512        ND1.5%  normal", 1953, 0, 3906, 0, 6},
    {"    1/256        ND1.5%  normal", 3906, 0, 7813, 0, 6},
    {"    1/128        ND1.5%  normal", 7813, 0, 15625, 0, 6},
    {"     1/64        ND1.5%  normal", 15625, 0, 31250, 0, 6},
    {"     1/64        ND3%    normal", 15625, 0, 31250, 0, 5},
    {"     1/64        ND6%    normal", 15625, 0, 31250, 0, 4},
    {"     1/64        ND12.5% normal", 15625, 0, 31250, 0, 3},
    {"     1/64        ND25%   normal", 15625, 0, 31250, 0, 2},
    {"     1/64        ND50%   normal", 15625, 0, 31250, 0, 1},
    {"     1/64        ND100%  normal", 15625, 0, 31250, 0, 0},
    {"     1/32        ND100%  normal", 31250, 0, 62500, 0, 0},
    {"     1/16        ND100%  normal", 62500, 0, 125000, 0, 0},
    {"      1/8        ND100%  normal", 125000, 0, 250000, 0, 0},
    {"      1/4        ND100%  normal", 250000, 0, 500000, 0, 0},
    {"      1/2        ND100%  normal", 500000, 0, 1000000, 0, 0},
    {"      1/1        ND100%  normal", 1000000, 0, 1000000, 1, 0},
    {"      1/1        ND100%  mid    ", 1000000, 1, 1000000, 2, 0},
    {"      1/1        ND100%  high", 1000000, 2, 1000000, 2, 0},
};

// The ten settings the synchronised table is made of; their shutter times
// come from the display frequency.
struct SyncBase {
    const char* text;
    int32_t gainY, gainXZ, nd;
};

constexpr SyncBase kSyncBase[10] = {
    {"   ND1.5%  normal", 0, 0, 6}, {"   ND3%    normal", 0, 0, 5}, {"   ND6%    normal", 0, 0, 4},
    {"   ND12.5% normal", 0, 0, 3}, {"   ND25%   normal", 0, 0, 2}, {"   ND50%   normal", 0, 0, 1},
    {"   ND100%  normal", 0, 0, 0}, {"   ND100%  normal", 0, 1, 0}, {"   ND100%  mid   ", 1, 2, 0},
    {"   ND100%  high  ", 2, 2, 0},
};

constexpr float kSyncTimeY = 1000000.0f;
constexpr float kSyncTimeXZ = 2000000.0f;
// The open steps double the XZ time up to this (one second) ...
constexpr float kLongestShutterMicroseconds = 1000000.0f;
// ... in at most this many doublings.
constexpr int kMostOpenSteps = 100;
// Display frequencies a synchronised table can be built for, in Hz.
constexpr float kLowestSyncFrequency = 2.0f;
constexpr float kHighestSyncFrequency = 20000.0f;
// 2^31: the first rounded time beyond the 32-bit range.
constexpr double kBeyondInt32 = 2147483648.0;

// A working time usable as a shutter time: rounded to whole microseconds it
// is at least 1 and within the 32-bit range.  (A shutter time of 0 would
// later be divided by.)
bool usableTime(float t) {
    const double rounded = static_cast<double>(t) + 0.5;
    return rounded >= 1.0 && rounded < kBeyondInt32;
}

int32_t whole(float t) { return static_cast<int32_t>(static_cast<double>(t) + 0.5); }

ExposureStep makeSyncStep(const SyncBase& base, int32_t n, const std::string& suffix, float timeY,
                          float timeXZ) {
    char count[16];
    std::snprintf(count, sizeof count, "%4d", static_cast<int>(n));
    return makeStep(std::string(count) + suffix + base.text, whole(timeY), timeY, base.gainY,
                    whole(timeXZ), timeXZ, base.gainXZ, base.nd);
}

// One step per line, twelve comma-separated fields:
//   text, shutterY, factorY, gainY, linearityKeyY,
//   shutterXZ, factorXZ, gainXZ, linearityKeyXZ,
//   ndFilter, ndPositionKey, ndPercentKey
// The first line with fewer fields ends the table.  The file carries no gain
// factors; a step starts with those of its gain levels (1.0, 0.5, 0.25).
ExposureStep exposureStepOf(const std::vector<std::string>& f) {
    ExposureStep s;
    s.text = f[0];
    s.shutterY = tables::toLong(f[1]);
    s.factorY = tables::toFloat(f[2]);
    s.gainY = tables::toLong(f[3]);
    s.gainFactorY = levelGainFactor(s.gainY);
    s.linearityKeyY = f[4];
    s.shutterXZ = tables::toLong(f[5]);
    s.factorXZ = tables::toFloat(f[6]);
    s.gainXZ = tables::toLong(f[7]);
    s.gainFactorXZ = levelGainFactor(s.gainXZ);
    s.linearityKeyXZ = f[8];
    s.ndFilter = tables::toLong(f[9]);
    s.ndPositionKey = f[10];
    s.ndPercentKey = f[11];
    return s;
}

constexpr tables::CommaFormat<ExposureStep> kExposureFormat{12, exposureStepOf, nullptr,
                                                            "SS_Table.txt"};

ExposureStep builtinStep(const BuiltinStep& b) {
    return makeStep(b.text, b.shutterY, static_cast<float>(b.shutterY), b.gainY, b.shutterXZ,
                    static_cast<float>(b.shutterXZ), b.gainXZ, b.nd);
}

}  // namespace

// SS_Table.txt in the table folder; the built-in steps when it cannot be
// opened.
int32_t CExposureTable::loadExposureTable() {
    return tables::loadCommaFile(exposureSteps, tableFilePath(kExposureFormat.fileName),
                                 kExposureFormat, [](std::vector<ExposureStep>& steps) {
                                     for (const BuiltinStep& b : kBuiltinSteps)
                                         steps.push_back(builtinStep(b));
                                 });
}

int32_t CExposureTable::readExposureText(std::string_view text) {
    return tables::readCommaText(exposureSteps, text, kExposureFormat);
}

// The table for a display of the given frequency: every shutter time is a
// whole number of half periods (n / (f/2) seconds).  First steps shorter
// than 1/64 s behind the densest ND filter, then the six ND filters at the
// first time of at least 1/64 s, then open steps doubling up to one second
// for the XZ setting, and finally three gain steps at that longest time.
// A working time that is not above 0, rounds to 0 microseconds or is too
// long for a shutter time stops the build with 0 and keeps the steps made
// so far.
int32_t CExposureTable::buildSyncExposureTable(float frequency) {
    std::vector<ExposureStep>& steps = tables::freshTable(exposureSteps);
    if (frequency <= 0.0f) return 0;

    float h = frequency * 0.5f;
    char suffixText[64];
    std::snprintf(suffixText, sizeof suffixText, "/%6.4f", static_cast<double>(h));
    const std::string suffix = suffixText;
    int32_t n = 1;
    float unit = 1.0f / h;
    float t = kSyncTimeY * unit;

    // Halves the unit for the next doubling of n; false when n cannot grow.
    auto nextCount = [&]() {
        if (n > std::numeric_limits<int32_t>::max() / 2) return false;
        n *= 2;
        h *= 0.5f;
        unit = 1.0f / h;
        return true;
    };

    while (t < kReferenceExposureMicroseconds) {
        if (!usableTime(t) || !usableTime(kSyncTimeXZ * unit)) return 0;
        steps.push_back(makeSyncStep(kSyncBase[0], n, suffix, t, kSyncTimeXZ * unit));
        if (!nextCount()) return 0;
        t = kSyncTimeY * unit;
    }

    for (int base = 0; base <= 5; ++base) {
        if (!usableTime(t) || !usableTime(kSyncTimeXZ * unit)) return 0;
        steps.push_back(
            makeSyncStep(kSyncBase[base], n, suffix, kSyncTimeY * unit, kSyncTimeXZ * unit));
    }

    for (int round = 0; round < kMostOpenSteps; ++round) {
        if (!usableTime(t) || !usableTime(kSyncTimeY * unit)) return 0;
        const float timeY = kSyncTimeY * unit;
        t = kSyncTimeXZ * unit;
        if (!usableTime(t)) return 0;
        steps.push_back(makeSyncStep(kSyncBase[6], n, suffix, timeY, t));
        if (!nextCount()) return 0;
        if (kSyncTimeXZ * unit > kLongestShutterMicroseconds) break;
    }

    for (int base = 7; base <= 9; ++base) {
        steps.push_back(makeSyncStep(kSyncBase[base], n, suffix, t, t));
    }
    return 1;
}

int32_t CExposureTable::setSyncFrequency(float frequency) {
    if (!(frequency >= kLowestSyncFrequency && frequency <= kHighestSyncFrequency)) return 0;
    syncFrequency = frequency;
    if (syncMode != 0) buildSyncExposureTable(syncFrequency);
    return 1;
}

int32_t CExposureTable::setSyncMode(int32_t on) {
    syncMode = on;
    if (syncMode != 0) {
        buildSyncExposureTable(syncFrequency);
    } else {
        loadExposureTable();
    }
    const int32_t count = getExposureCount();
    if (exposureIndex > count - 1) exposureIndex = count - 1;
    return exposureIndex >= 0 && exposureIndex <= count - 1 ? 1 : 0;
}

int32_t CExposureTable::getExposureCount() const {
    return exposureSteps ? static_cast<int32_t>(exposureSteps->size()) : 0;
}

int32_t CExposureTable::setExposureIndex(int32_t i) {
    if (!tables::inTable(exposureSteps, i)) return 0;
    exposureIndex = i;
    return 1;
}

const ExposureStep& CExposureTable::stepAt(const int32_t* index) const {
    const int32_t i = index != nullptr ? *index : exposureIndex;
    if (!tables::inTable(exposureSteps, i)) {
        throw std::invalid_argument("exposure step " + std::to_string(i) +
                                    " is not in the table of " +
                                    std::to_string(getExposureCount()) + " steps");
    }
    return (*exposureSteps)[static_cast<std::size_t>(i)];
}

int32_t CExposureTable::getShutterY(const int32_t* index) const { return stepAt(index).shutterY; }
int32_t CExposureTable::getShutterXZ(const int32_t* index) const { return stepAt(index).shutterXZ; }
int32_t CExposureTable::getNDFilter(const int32_t* index) const { return stepAt(index).ndFilter; }
int32_t CExposureTable::getGainY(const int32_t* index) const { return stepAt(index).gainY; }
int32_t CExposureTable::getGainXZ(const int32_t* index) const { return stepAt(index).gainXZ; }

}  // namespace vx
