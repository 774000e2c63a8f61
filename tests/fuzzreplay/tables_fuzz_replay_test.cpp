// The fuzz target of the text-table readers, replayed over its seed corpus
// as an ordinary test, so every build runs the fuzzer's checks on the seeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "../../fuzz/tables_fuzz.cpp"

TEST(TablesFuzzReplay, SeedCorpus) {
    ASSERT_EQ(LLVMFuzzerInitialize(nullptr, nullptr), 0);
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
