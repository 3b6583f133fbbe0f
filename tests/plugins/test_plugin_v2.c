/* A plug-in of the second ABI for the loader's and the tool's tests. It accepts 16000 and
 * 48000 Hz and reports detections: one at each sample that reaches 0.5 after one below it, at
 * that sample's own time (sample index / rate), its value as the score. The confidence of a block
 * is its first sample. Arguments: "late" holds every detection until the file's end and reports
 * them there, newest first; "outside" also reports one a second past the file's end; "fail"
 * refuses to be created. test_plugin_v2_seen() tells what the host passed at the last create and
 * file_begin. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "replay/plugin.h"

enum { kMaxHeld = 64 };

struct tv_detector {
  uint32_t rate;
  tv_report_detection report;
  void* host;
  int late;
  int outside;
  uint64_t position; /* samples of the file so far */
  float previous;
  double duration;
  int held;
  double held_t[kMaxHeld];
  float held_score[kMaxHeld];
};

static uint32_t seen_rate = 0;
static uint32_t seen_block = 0;
static char seen_name[256] = "";
static double seen_duration = -1.0;

void test_plugin_v2_seen(uint32_t* rate, uint32_t* block, const char** name, double* duration) {
  *rate = seen_rate;
  *block = seen_block;
  *name = seen_name;
  *duration = seen_duration;
}

static const uint32_t accepted_rates[] = {16000, 48000};
static const tv_plugin_info description = {"test-v2", "0.1 (crafted)", accepted_rates, 2,
                                           TV_PLUGIN_REPORTS_DETECTIONS};

uint32_t tv_plugin_abi_version(void) { return TV_PLUGIN_ABI_VERSION; }

const tv_plugin_info* tv_plugin_describe(void) { return &description; }

tv_detector* tv_detector_create(const tv_detector_setup* setup, char* error, size_t error_size) {
  if (strcmp(setup->args, "fail") == 0) {
    snprintf(error, error_size, "told to fail");
    return NULL;
  }
  tv_detector* d = calloc(1, sizeof *d);
  if (d == NULL) {
    snprintf(error, error_size, "out of memory");
    return NULL;
  }
  d->rate = setup->sample_rate;
  d->report = setup->report;
  d->host = setup->host;
  d->late = strcmp(setup->args, "late") == 0;
  d->outside = strcmp(setup->args, "outside") == 0;
  seen_rate = setup->sample_rate;
  seen_block = setup->block_size;
  return d;
}

static void detect(tv_detector* d, double t_s, float score) {
  if (!d->late) {
    d->report(d->host, t_s, score);
  } else if (d->held < kMaxHeld) {
    d->held_t[d->held] = t_s;
    d->held_score[d->held] = score;
    ++d->held;
  }
}

float tv_detector_process(tv_detector* d, const float* samples, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    if (samples[i] >= 0.5f && d->previous < 0.5f) {
      detect(d, (double)(d->position + i) / (double)d->rate, samples[i]);
    }
    d->previous = samples[i];
  }
  d->position += count;
  return samples[0];
}

void tv_detector_reset(tv_detector* d) {
  d->position = 0;
  d->previous = 0.0f;
  d->held = 0;
}

void tv_detector_destroy(tv_detector* d) { free(d); }

void tv_detector_file_begin(tv_detector* d, const char* name, double duration_s) {
  d->duration = duration_s;
  snprintf(seen_name, sizeof seen_name, "%s", name);
  seen_duration = duration_s;
}

void tv_detector_file_end(tv_detector* d) {
  for (int i = d->held - 1; i >= 0; --i) d->report(d->host, d->held_t[i], d->held_score[i]);
  d->held = 0;
  if (d->outside) d->report(d->host, d->duration + 1.0, 1.0f);
}
