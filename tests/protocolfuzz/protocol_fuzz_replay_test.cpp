// The fuzz target of the command protocol, replayed over its seed corpus as
// an ordinary test, so every build runs the fuzzer's checks on the seeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "../../fuzz/protocol_fuzz.cpp"

TEST(ProtocolFuzzReplay, SeedCorpus) {
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VX_FUZZ_CORPUS_DIR)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
            0);
        ++replayed;
    }
    EXPECT_GT(replayed, 0);
}

// Every code with extreme argument values reads back.
TEST(ProtocolFuzzReplay, EveryCodeWithExtremeArguments) {
    for (int code = -2; code <= 33; ++code)
        for (const int32_t v : {0, 1, -1, 999, INT32_MAX, INT32_MIN}) {
            uint8_t input[2 + 5 * sizeof(int32_t)] = {
                1, static_cast<uint8_t>(static_cast<int8_t>(code))};
            for (int i = 0; i < 5; ++i) std::memcpy(input + 2 + i * sizeof v, &v, sizeof v);
            EXPECT_EQ(LLVMFuzzerTestOneInput(input, sizeof input), 0);
        }
}
