// Time from calling paste_text to the keystroke having been sent, on the
// display in $DISPLAY (run it under tools/testenv/run-in-desktop.sh --x).
// The call includes the fixed 40 ms settle delay.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "vocira/inject/inject.hpp"

int main() {
  constexpr int kRuns = 30;
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto pasted = vocira_inject::paste_text("benchmark text ", i % 2 == 0);
    const auto end = std::chrono::steady_clock::now();
    if (!pasted) {
      std::fprintf(stderr, "paste failed: %s\n", pasted.error().message().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  const double first = ms.front();  // also starts the clipboard's connection and thread
  ms.erase(ms.begin());
  std::sort(ms.begin(), ms.end());
  const std::size_t n = ms.size();
  std::printf("paste_text, first call %.2f ms; next %zu calls: median %.2f ms, p90 %.2f ms, max %.2f ms "
              "(40 ms of each is the settle delay)\n",
              first, n, ms[n / 2], ms[n * 9 / 10], ms.back());
  return 0;
}
