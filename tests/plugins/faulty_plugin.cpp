// A plug-in that misbehaves on cue, for the tests of what tv-replay does about it. Its argument
// names the misdeed: exit0, exit3, quick_exit0, _exit0, abort, crash, throw, hang, or none. The
// confidence is the block's first sample, and the misdeed happens on the first block whose first
// sample is exactly 0.125 (a test puts that sample into the file that should meet it).
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#define TV_PLUGIN_ABI 1  // written against the first ABI
#include "replay/plugin.h"

struct tv_detector {
  std::string misdeed;
};

namespace {

constexpr float kCue = 0.125f;

[[noreturn]] void hang() {
  for (volatile bool forever = true; forever;) {
  }
  std::abort();
}

void misbehave(const std::string& misdeed) {
  if (misdeed == "exit0") std::exit(0);
  if (misdeed == "exit3") std::exit(3);
  if (misdeed == "quick_exit0") std::quick_exit(0);
  if (misdeed == "_exit0") _exit(0);
  if (misdeed == "abort") std::abort();
  if (misdeed == "crash") std::raise(SIGSEGV);
  if (misdeed == "throw") throw std::runtime_error("the plug-in gave up");
  if (misdeed == "hang") hang();
}

}  // namespace

extern "C" {

uint32_t tv_plugin_abi_version(void) { return TV_PLUGIN_ABI_VERSION; }

tv_detector* tv_detector_create(const char* args, char* error, size_t error_size) {
  static const char* const kKnown[] = {"exit0", "exit3", "quick_exit0", "_exit0", "abort",
                                       "crash", "throw", "hang",        "none"};
  for (const char* known : kKnown) {
    if (std::strcmp(args, known) == 0) return new (std::nothrow) tv_detector{args};
  }
  std::strncpy(error, "unknown misdeed", error_size - 1);
  error[error_size - 1] = '\0';
  return nullptr;
}

float tv_detector_process(tv_detector* detector, const float* samples, uint64_t count) {
  (void)count;
  if (samples[0] == kCue) misbehave(detector->misdeed);
  return samples[0];
}

void tv_detector_reset(tv_detector* detector) { (void)detector; }

void tv_detector_destroy(tv_detector* detector) { delete detector; }

}  // extern "C"
