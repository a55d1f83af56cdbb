#pragma once
// The fetches of one command (a financial-report or ETF bundle) run
// together without a thread of their own each: a few helper threads, shared
// by every command, take the fetches that wait, and the command's own thread
// runs every fetch no helper has taken. However many fetches stall at their
// sources, the threads stay as many: the lanes' and the helpers'.

#include <functional>
#include <vector>

namespace market {

// Two, as many as the low-frequency permits: a third helper could only wait
// for a permit.
inline constexpr unsigned kFetchHelperThreads = 2;

// Runs every fetch once and returns when all have finished. A fetch that
// throws does not stop the others; the first exception is thrown again here.
void run_fetches_together(std::vector<std::function<void()>> fetches);

}  // namespace market
