// A C++ plug-in for the host's handling of what a plug-in must not do, chosen by its argument
// string: "throw-create" throws from tv_detector_create; "refuse-escapes" refuses with a reason
// holding control characters; any other argument makes a detector whose confidence is its block's
// first sample and whose tv_detector_process throws for a block starting at or above 0.9.
#include <cstring>
#include <stdexcept>

#define TV_PLUGIN_ABI 1  // written against the first ABI
#include "replay/plugin.h"

struct tv_detector {
  int unused = 0;
};

extern "C" {

uint32_t tv_plugin_abi_version(void) { return TV_PLUGIN_ABI_VERSION; }

tv_detector* tv_detector_create(const char* args, char* error, size_t error_size) {
  if (std::strcmp(args, "throw-create") == 0) throw std::runtime_error("no model file");
  if (std::strcmp(args, "refuse-escapes") == 0) {
    std::strncpy(error, "bad\x1b[2J\nerror: forged line", error_size - 1);
    return nullptr;
  }
  return new tv_detector;
}

float tv_detector_process(tv_detector*, const float* samples, uint64_t) {
  if (samples[0] >= 0.9f) throw std::runtime_error("model exploded");
  return samples[0];
}

void tv_detector_reset(tv_detector*) {}

void tv_detector_destroy(tv_detector* detector) { delete detector; }
}
