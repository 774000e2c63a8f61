// libFuzzer target over the text-table readers: the comma tokenizer, the
// value list (as one text and line by line), SS_Table.txt, ADDTIME.txt and
// the lens position files, plus the synchronised exposure table and the
// user calibration, whose inputs come from the host unchecked.
//
// The first byte chooses the reader; the rest is its input.  Each reader's
// results are checked for consistency, so a wrong count or a step that
// cannot be read back aborts the run.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tables/table_set.h"
#include "tables/value_list.h"

namespace {

// The one table set every input works on, built once by LLVMFuzzerInitialize and never rebuilt, so
// what one input reads into it stays for the next.
vx::CTableSet* g_store = nullptr;

// Aborting rather than returning makes libFuzzer record the input as a crash, with the broken rule
// named on stderr.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// The label vector must mirror the entries one for one and in order; the two interpolations only
// run the code, and their results are not checked.
void checkList(const vx::CValueList& list) {
    check(list.getLabels().size() == static_cast<size_t>(list.count()), "labels follow entries");
    for (int32_t i = 0; i < list.count(); ++i) {
        check(list.getLabels()[static_cast<size_t>(i)] ==
                  list.getEntries()[static_cast<size_t>(i)].label,
              "label order");
    }
    if (list.count() > 0) {
        const std::string& label = list.getEntries()[0].label;
        // A label holding a NUL byte cannot be looked up through c_str, which stops at that byte,
        // so findIndex must give 0 only for labels without one.
        check(label.find('\0') != std::string::npos || list.findIndex(label.c_str()) == 0,
              "findIndex");
        list.interpolateAt(static_cast<float>(list.getValue(0)));
        list.interpolateAtInt(list.getValue(list.count() - 1));
    }
}

// Whatever the text, the result is 0 or 1. An empty table has no list 8 and no selectable step;
// otherwise list 8 has one string per step, and setExposureIndex accepts count - 1 but refuses
// count.
void checkExposure(vx::CTableSet& store, int32_t result) {
    const int32_t count = store.getExposureCount();
    check(result == 0 || result == 1, "exposure result");
    if (count == 0) {
        check(store.getStringList(8) == nullptr, "empty list 8");
        check(store.setExposureIndex(0) == 0, "empty table selection");
        return;
    }
    check(store.getStringList(8)->size() == static_cast<size_t>(count), "list 8 count");
    check(store.setExposureIndex(count - 1) == 1, "last step selectable");
    check(store.setExposureIndex(count) == 0, "past the table refused");
    store.getShutterY();
    store.getShutterXZ();
    store.getNDFilter();
    store.getGainY();
    store.getGainXZ();
}

// Takes the next eight bytes as a double in host byte order and consumes them; with fewer left,
// the view is untouched and 0.0 comes back, so a short input fills the remaining fields with
// zeros.
double readDouble(std::string_view& data) {
    double d = 0.0;
    if (data.size() >= sizeof d) {
        std::memcpy(&d, data.data(), sizeof d);
        data.remove_prefix(sizeof d);
    }
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The store is built in an empty table folder, which is also the current
    // folder meanwhile: it starts from its built-in tables.
    static char dir[] = "/tmp/vx_tables_fuzz_XXXXXX";
    // The current folder is opened first so that fchdir can return to it once the store exists.
    const int here = ::open(".", O_RDONLY | O_DIRECTORY);
    if (here < 0 || ::mkdtemp(dir) == nullptr || ::setenv("VX_TABLE_DIR", dir, 1) != 0 ||
        ::chdir(dir) != 0) {
        std::perror("fuzz setup");
        std::abort();
    }
    g_store = new vx::CTableSet();
    // rmdir fails on a folder that is not empty, so setup aborts if building the store left any
    // file in it.
    if (::fchdir(here) != 0 || ::rmdir(dir) != 0) {
        std::perror("fuzz setup");
        std::abort();
    }
    ::close(here);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = bytes[0];
    std::string_view text(reinterpret_cast<const char*>(bytes + 1), size - 1);
    vx::CTableSet& store = *g_store;

    // Only the low three bits pick the reader; case 7 also reads the bits above them as the
    // calibration mode.
    switch (selector % 8) {
        case 0: {
            const auto tokens = vx::tokenizeCommas(text);
            size_t total = 0;
            for (const std::string& t : tokens) {
                // Tokens are non-empty, hold no comma and together are no longer than the input:
                // "a,,bc" may yield at most three bytes, such as "a" and "bc".
                check(!t.empty() && t.find(',') == std::string::npos, "token shape");
                total += t.size();
            }
            check(total <= text.size(), "token bytes");
            break;
        }
        case 1: {
            vx::CValueList list(text);
            checkList(list);
            // Removing the first entry is also exercised on an empty list.
            list.removeAt(0);
            checkList(list);
            break;
        }
        case 2: {
            vx::CValueList list;
            // The same text, read through loadFromText instead of the constructor.
            list.loadFromText(text);
            checkList(list);
            break;
        }
        case 3: checkExposure(store, store.readExposureText(text)); break;
        case 4: {
            const int32_t result = store.readAveragingText(text);
            check(result == 0 || result == 1, "averaging result");
            const size_t count = store.averagingChoices->size();
            auto* list = store.getStringList(5);
            check(count == 0 ? list == nullptr : list->size() == count, "list 5 count");
            for (size_t i = 0; i < count; ++i) {
                const int32_t c = (*store.averagingChoices)[i].count;
                const int32_t before = store.averagingCount;
                const int32_t ok = store.setAveragingIndex(static_cast<int32_t>(i));
                // A choice is selectable only with a count of at least 1; a refused one leaves
                // averagingCount as it was, so a choice with count 0 keeps the previous value.
                check(ok == (c >= 1 ? 1 : 0), "averaging selection");
                check(store.averagingCount == (ok ? c : before), "averaging count");
            }
            break;
        }
        case 5: {
            const int32_t result = store.readLensPositionText(text);
            check(result == 0 || result == 1, "lens position result");
            const size_t count = store.lensPositions->size();
            auto* list = store.getStringList(1);
            check(count == 0 ? list == nullptr : list->size() == count, "list 1 count");
            // Index count is one past the last position, so it must be refused.
            check(store.setLensPosition(static_cast<int32_t>(count)) == 0,
                  "past the positions refused");
            break;
        }
        case 6: {
            float f = 0.0f;
            // The frequency comes from the first four bytes and may be NaN, infinite or negative;
            // a shorter input uses 0.0.
            if (text.size() >= sizeof f) std::memcpy(&f, text.data(), sizeof f);
            checkExposure(store, store.buildSyncExposureTable(f));
            for (const vx::ExposureStep& s : *store.exposureSteps) {
                check(s.shutterY >= 1 && s.shutterXZ >= 1, "shutter times");
            }
            const float before = store.syncFrequency;
            const int32_t accepted = store.setSyncFrequency(f);
            // An accepted frequency is stored exactly and a refused one leaves the old value; a
            // NaN can therefore pass only if it is refused.
            check(accepted == 1 ? store.syncFrequency == f : store.syncFrequency == before,
                  "sync frequency");
            break;
        }
        case 7: {
            UserCalibSettingStruct data{};
            // Selector 15, for example, reaches this case (15 % 8 is 7) and gives mode 1 + (1 % 3)
            // = 2.
            data.calibMode = 1 + (selector >> 3) % 3;
            // Eight arrays of three doubles in record order: 192 bytes fill every field.
            double* fields[] = {data.singleMeasured, data.singleTarget, data.measured1,
                                data.target1,        data.measured2,    data.target2,
                                data.measured3,      data.target3};
            for (double* f : fields) {
                for (int i = 0; i < 3; ++i) f[i] = readDouble(text);
            }
            const int32_t result = store.set_UserCalibData(&data);
            // -70000 is VX_ERR_USER_CALIBRATION; no other status is allowed.
            check(result == 0 || result == -70000, "user calibration result");
            for (const auto& row : store.userMatrix) {
                // v == v fails for NaN and v - v == 0 fails for infinities, so every matrix entry
                // must stay finite whether the data was accepted or refused.
                for (float v : row) check(v == v && v - v == 0.0f, "user matrix finite");
            }
            break;
        }
    }
    return 0;
}
