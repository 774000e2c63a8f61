// Threads hammering one link: commands and image reads from two threads
// never interleave two exchanges (the simulated instrument checks).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "link_fixture.h"

namespace vx::test {
namespace {

namespace code = protocol::code;

TEST_F(SimulatedLink, TwoThreadsNeverInterleaveExchanges) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 2s;
    std::atomic<int64_t> commandsDone{0}, readsDone{0}, failures{0};

    // A measurement thread: set up, start, poll, read the plane.
    std::thread measuring([&] {
        std::vector<int32_t> plane(static_cast<std::size_t>(VX_PLANE_SIZE));
        int32_t zero = 0, shutter = 1000;
        while (std::chrono::steady_clock::now() < until) {
            if (lib.command(handle, code::SSS, &shutter) != 0) ++failures;
            if (lib.command(handle, code::MES, &zero) != 0) ++failures;
            while (lib.command(handle, code::GMS) == 1) {
            }
            if (lib.command(handle, code::ReadLong0, plane.data()) != 0) ++failures;
            ++readsDone;
        }
    });
    // The host's thread: status, temperature, versions, finder frames.
    std::vector<int16_t> frame(VX_FINDER_FRAME_VALUES);
    std::string text;
    while (std::chrono::steady_clock::now() < until) {
        int32_t count = 10;
        int16_t raw[10];
        float t = 0;
        if (lib.command(handle, code::GMS) < 0) ++failures;
        if (lib.command(handle, code::ReadTemperature, &count, raw, &t) != 0) ++failures;
        if (lib.command(handle, code::GVN, &text) != 0) ++failures;
        if (lib.command(handle, code::MVF) != 0) ++failures;
        if (lib.command(handle, code::ReadShort2, frame.data()) != 0) ++failures;
        ++commandsDone;
    }
    measuring.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(readsDone.load(), 0);
    EXPECT_GT(commandsDone.load(), 0);
    EXPECT_EQ(simusb::counters().interleaved, 0);
}

}  // namespace
}  // namespace vx::test
