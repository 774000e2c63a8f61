#include "xyz/xyz_parallel.h"

namespace vx::xyz {

namespace {
std::atomic<int32_t> g_threads{2};
}

void setComputationThreads(int32_t threads) { g_threads.store(threads < 2 ? 1 : 2); }
int32_t computationThreads() { return g_threads.load(std::memory_order_relaxed); }

}  // namespace vx::xyz
