// The clocks a run reads a detector's cost with. Internal to the run stage.
#pragma once

#include <time.h>

#include <chrono>

namespace tv::detail {

// The calling thread's CPU time in seconds: what an in-process detector costs, whatever else the
// machine runs.
inline double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A steady wall clock in seconds: what a detector process's exchanges take.
inline double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace tv::detail
