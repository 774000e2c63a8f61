// One measurement of the device body on the simulated instrument with its
// time scale at 0 (no exposure wait), from doMeasure to message 6 at
// resolution 1 (980 x 980), and what it is made of: the five filter planes
// (exchanges and image reads), the calibration load of the setup thread, and
// the computation.  Wall time and the process's CPU time are both reported.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "body/body_messages.h"
#include "body/table_store.h"
#include "calibration_kit.h"
#include "device/usb_lib.h"
#include "usb_simulator.h"
#include "vxbody/vxbody.hpp"

namespace {

namespace simusb = vx::sim::usb;
constexpr uint32_t kMessageId = 0x8001;

const std::string& kitRoot() {
    static const std::string root = [] {
        char pattern[] = "/tmp/vxbench.XXXXXX";
        const std::filesystem::path folder =
            ::mkdtemp(pattern) != nullptr ? pattern : "/tmp/vxbench";
        vx::sim::KitOptions o;
        o.serial = static_cast<int32_t>(simusb::kDefaultSerial);
        o.calibrationRoot = (folder / "cal/").string();
        o.tableFolder = (folder / "tables/").string();
        vx::sim::writeCalibrationKit(o);
        ::setenv("VX_TABLE_DIR", o.tableFolder.c_str(), 1);
        return o.calibrationRoot;
    }();
    return root;
}

// A device body connected to the simulated instrument, its messages going
// to a pull-mode window of the calling thread.
struct Rig {
    uint32_t hwnd = 0;
    std::unique_ptr<CVX480> body;
    Rig() {
        const std::string& root = kitRoot();
        simusb::Settings s;
        s.timeScale = 0.0;
        s.noise = true;
        simusb::configure(s);
        hwnd = VXCreateMessageWindow(nullptr, nullptr);
        body = std::make_unique<CVX480>();
        body->usbLib = std::make_unique<vx::CUSBLib>();
        body->usbLib->bindEntryPoints(simusb::simulatedEntryPoints());
        body->setConnectBody(static_cast<int32_t>(simusb::kDefaultSerial), root);
        VXBodySettingStruct st = body->getBodySetting();
        st.hwndParent = hwnd;
        st.messageId = kMessageId;
        st.autoExposure = 0;
        st.resolutionIndex = 1;
        st.calcRect = VXRect{0, 0, 979, 979};
        body->setBodySetting(st);
    }
    ~Rig() {
        body->stopAllThreads();
        body.reset();
        VXDestroyMessageWindow(hwnd);
    }
    // Pulls messages until the final one; its code.
    int32_t untilFinal() {
        VXHostMessage m{};
        while (VXGetMessage(hwnd, &m, 60000) == 1) {
            if (m.wParam == vx::BM_MEASURE_DONE || m.wParam == vx::BM_MEASURE_ERROR ||
                m.wParam == vx::BM_MEASURE_CANCELLED)
                return m.wParam;
        }
        return -1;
    }
};

void BM_DeviceMeasureToDone(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        if (rig.body->doMeasure() != 0 || rig.untilFinal() != vx::BM_MEASURE_DONE)
            state.SkipWithError("measurement failed");
    }
}
BENCHMARK(BM_DeviceMeasureToDone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_FivePlanesExchangesAndReads(benchmark::State& state) {
    Rig rig;
    for (auto _ : state)
        for (int32_t f = 0; f < VX_FILTER_POSITIONS; ++f)
            if (rig.body->doOneFilterMeasure(f, 1) != 0) state.SkipWithError("filter failed");
}
BENCHMARK(BM_FivePlanesExchangesAndReads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_FivePlanesExchangesOnly(benchmark::State& state) {
    Rig rig;
    for (auto _ : state)
        for (int32_t f = 0; f < VX_FILTER_POSITIONS; ++f)
            if (rig.body->doOneFilterMeasure(f, 0) != 0) state.SkipWithError("filter failed");
}
BENCHMARK(BM_FivePlanesExchangesOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_TemperatureRead(benchmark::State& state) {
    Rig rig;
    for (auto _ : state)
        if (rig.body->VXGetVXTemp() != 0) state.SkipWithError("temperature failed");
}
BENCHMARK(BM_TemperatureRead)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_CalibrationLoad(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        // What the setup thread loads before every measurement, in its order.
        int32_t r = rig.body->tableStore->loadLinearityTables();
        if (r == 0) r = rig.body->tableStore->loadSamplingMaps();
        if (r == 0) r = rig.body->tableStore->loadPixelMatrices(0);
        if (r != 0) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_CalibrationLoad)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_Computation(benchmark::State& state) {
    Rig rig;
    for (int32_t f = 0; f < VX_FILTER_POSITIONS; ++f) rig.body->doOneFilterMeasure(f, 1);
    rig.body->tableStore->loadLinearityTables();
    rig.body->tableStore->loadSamplingMaps();
    rig.body->tableStore->loadPixelMatrices(0);
    for (auto _ : state)
        if (rig.body->doCalcXYZ() != 0) state.SkipWithError("computation failed");
}
BENCHMARK(BM_Computation)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
