#include "vocira/infer/thread_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace vocira_infer {
namespace {

struct LoopCase {
  int pool_threads;
  int64_t n;
  int asked_threads;
};

// Every index of a parallel loop runs exactly once, whatever the split:
// fewer items than threads, more threads asked than the pool has, an empty
// loop, and loops far longer than the number of chunks.
TEST(ThreadPoolTest, ParallelForCoversEveryIndexOnce) {
  const LoopCase cases[] = {{1, 10, 1}, {1, 10, 8},  {4, 0, 4},    {4, 1, 4},   {4, 3, 4},
                            {4, 17, 4}, {4, 17, 64}, {8, 1000, 8}, {8, 999, 3}, {2, 100000, 2}};
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pool " << c.pool_threads << " n " << c.n << " asked " << c.asked_threads);
    ThreadPool pool(c.pool_threads);
    std::vector<std::atomic<int>> hits(static_cast<size_t>(c.n));
    for (int round = 0; round < 3; ++round) {
      pool.parallel_for(c.n, c.asked_threads, [&](int64_t begin, int64_t end) {
        ASSERT_LE(0, begin);
        ASSERT_LT(begin, end);
        ASSERT_LE(end, c.n);
        for (int64_t i = begin; i < end; ++i) hits[size_t(i)].fetch_add(1);
      });
    }
    for (int64_t i = 0; i < c.n; ++i) ASSERT_EQ(hits[size_t(i)].load(), 3) << "index " << i;
  }
}

// Many short loops in a row, as a decoder step issues them: none is lost or
// run twice while workers move between spinning and sleeping.
TEST(ThreadPoolTest, ManyShortLoopsInARow) {
  ThreadPool pool(4);
  std::atomic<int64_t> sum{0};
  for (int loop = 0; loop < 2000; ++loop) {
    pool.parallel_for(8, 4, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; ++i) sum.fetch_add(i + 1);
    });
  }
  EXPECT_EQ(sum.load(), 2000 * 36);
}

// run() calls the function once on each thread index it reports.
TEST(ThreadPoolTest, RunCallsEachThreadIndexOnce) {
  ThreadPool pool(4);
  for (int asked : {1, 3, 4, 9}) {
    std::vector<std::atomic<int>> calls(4);
    std::atomic<int> reported{0};
    pool.run(asked, [&](int index, int n_used) {
      calls[size_t(index)].fetch_add(1);
      reported.store(n_used);
    });
    const int used = reported.load();
    EXPECT_EQ(used, std::min(asked, 4));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(calls[size_t(i)].load(), i < used ? 1 : 0) << "asked " << asked;
  }
}

// Steps between barriers see every write of the step before, run after run,
// with as many threads as the pool has and with fewer (the workers left out
// of one run take part in the next).
TEST(ThreadPoolTest, BarriersSeparateTheStepsOfARun) {
  ThreadPool pool(4);
  for (int run = 0; run < 300; ++run) {
    const int asked = 2 + run % 3;
    std::vector<int> written(4, -1);
    std::atomic<int> wrong{0};
    pool.run(asked, [&](int index, int n_used) {
      for (int step = 0; step < 3; ++step) {
        written[size_t(index)] = step;
        pool.barrier();
        for (int other = 0; other < n_used; ++other)
          if (written[size_t(other)] != step) wrong.fetch_add(1);
        pool.barrier();
      }
    });
    ASSERT_EQ(wrong.load(), 0) << "run " << run;
  }
}

}  // namespace
}  // namespace vocira_infer
