/* A plug-in of the first ABI for the loader's tests, built in several variants:
 *   TEST_PLUGIN_ABI=n          reports ABI version n
 *   TEST_PLUGIN_NO_PROCESS     lacks tv_detector_process
 *   TEST_PLUGIN_TRIGGER        exports the trigger state machine
 *   TEST_PLUGIN_PARTIAL        exports tv_trigger_create alone
 * The confidence is the block's first sample; the state machine is triggered (3) while the last
 * confidence is at least 0.5. The argument "fail-trigger" makes tv_trigger_create fail, "fail"
 * both. test_plugin_live() counts the instances not yet destroyed. Faults a conformance check
 * finds, chosen by the argument: "stale-reset" adds 0.001 per block the instance ever processed
 * (a reset keeps the count), "nan-at-3" answers NaN at each file's block 3, "block-clock" answers
 * 1 for each file's blocks 10 to 19 whatever their rate, 0 otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TV_PLUGIN_ABI 1
#include "replay/plugin.h"

#ifndef TEST_PLUGIN_ABI
#define TEST_PLUGIN_ABI 1
#endif

static int live = 0;

int test_plugin_live(void) { return live; }

enum fault { NONE, STALE_RESET, NAN_AT_3, BLOCK_CLOCK };

struct tv_detector {
  enum fault fault;
  uint64_t blocks_ever; /* since create */
  uint64_t blocks;      /* since the last reset */
};

struct tv_trigger {
  int32_t state;
};

uint32_t tv_plugin_abi_version(void) { return TEST_PLUGIN_ABI; }

tv_detector* tv_detector_create(const char* args, char* error, size_t error_size) {
  if (strcmp(args, "fail") == 0) {
    snprintf(error, error_size, "told to fail");
    return NULL;
  }
  tv_detector* detector = calloc(1, sizeof(tv_detector));
  if (detector == NULL) {
    snprintf(error, error_size, "out of memory");
    return NULL;
  }
  if (strcmp(args, "stale-reset") == 0) detector->fault = STALE_RESET;
  if (strcmp(args, "nan-at-3") == 0) detector->fault = NAN_AT_3;
  if (strcmp(args, "block-clock") == 0) detector->fault = BLOCK_CLOCK;
  ++live;
  return detector;
}

#ifndef TEST_PLUGIN_NO_PROCESS
float tv_detector_process(tv_detector* detector, const float* samples, uint64_t count) {
  (void)count;
  const uint64_t block = detector->blocks++;
  const uint64_t ever = detector->blocks_ever++;
  switch (detector->fault) {
    case STALE_RESET:
      return samples[0] + 0.001f * (float)ever;
    case NAN_AT_3:
      return block == 3 ? strtof("nan", NULL) : samples[0];
    case BLOCK_CLOCK:
      return block >= 10 && block < 20 ? 1.0f : 0.0f;
    case NONE:
      break;
  }
  return samples[0];
}
#endif

void tv_detector_reset(tv_detector* detector) { detector->blocks = 0; }

void tv_detector_destroy(tv_detector* detector) {
  --live;
  free(detector);
}

#if defined(TEST_PLUGIN_TRIGGER) || defined(TEST_PLUGIN_PARTIAL)
tv_trigger* tv_trigger_create(const char* args, char* error, size_t error_size) {
  if (strcmp(args, "fail-trigger") == 0 || strcmp(args, "fail") == 0) {
    snprintf(error, error_size, "trigger told to fail");
    return NULL;
  }
  ++live;
  return calloc(1, sizeof(tv_trigger));
}
#endif

#ifdef TEST_PLUGIN_TRIGGER
void tv_trigger_update(tv_trigger* trigger, float confidence, int64_t dt_ms) {
  (void)dt_ms;
  trigger->state = confidence >= 0.5f ? 3 : 0;
}

int32_t tv_trigger_state(const tv_trigger* trigger) { return trigger->state; }

void tv_trigger_reset(tv_trigger* trigger) { trigger->state = 0; }

void tv_trigger_destroy(tv_trigger* trigger) {
  --live;
  free(trigger);
}
#endif
