/* An energy detector as a tv_replay plug-in: the block's RMS level in dBFS mapped linearly onto
 * 0..1 between a floor and a ceiling, the same arithmetic as tv-replay's built-in detector, so it
 * gives the same confidences to the last bit:
 *
 *   sum   = (l0 + l1) + (l2 + l3), where sample i is squared in double and added to l[i % 4]
 *           while a whole group of four remains; the remaining samples are added to l0
 *   level = 10 * log10(sum / count)               (minus infinity when sum is 0)
 *   conf  = (float)min((level - floor) / (ceiling - floor), 1), and 0 unless that is > 0
 *
 * Arguments: "[--floor-db DB] [--ceiling-db DB]", defaults -60 and 0. Written against the second
 * ABI: it gives its name and version, accepts any rate (the level needs no particular one) and
 * leaves the triggers to a state machine: it exports none, so tv-replay uses its own. It needs no
 * file boundaries and reports no detections (examples/pocketsphinx_kws.c does both). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "replay/plugin.h"

struct tv_detector {
  double floor_db;
  double ceiling_db;
};

static double sum_of_squares(const float* samples, uint64_t count) {
  double lanes[4] = {0.0, 0.0, 0.0, 0.0};
  uint64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    for (uint64_t lane = 0; lane < 4; ++lane) {
      const double s = (double)samples[i + lane];
      lanes[lane] += s * s;
    }
  }
  for (; i < count; ++i) {
    const double s = (double)samples[i];
    lanes[0] += s * s;
  }
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

static float confidence(const struct tv_detector* d, const float* samples, uint64_t count) {
  const double sum = sum_of_squares(samples, count);
  const double level = sum == 0.0 ? -HUGE_VAL : 10.0 * log10(sum / (double)count);
  const double position = (level - d->floor_db) / (d->ceiling_db - d->floor_db);
  if (!(position > 0.0)) return 0.0f; /* also NaN, which NaN samples give */
  return (float)(position < 1.0 ? position : 1.0);
}

/* Reads one number after an option; returns 0 and writes the reason when there is none. */
static int read_number(const char* option, char** cursor, double* value, char* error,
                       size_t error_size) {
  char* end = NULL;
  const double parsed = strtod(*cursor, &end);
  if (end == *cursor || (*end != '\0' && *end != ' ' && *end != '\t') || !isfinite(parsed)) {
    snprintf(error, error_size, "%s needs a number", option);
    return 0;
  }
  *value = parsed;
  *cursor = end;
  return 1;
}

static int parse_args(const char* args, struct tv_detector* d, char* error, size_t error_size) {
  char copy[1024];
  if (strlen(args) >= sizeof copy) {
    snprintf(error, error_size, "argument string too long");
    return 0;
  }
  strcpy(copy, args);
  char* cursor = copy;
  for (;;) {
    cursor += strspn(cursor, " \t");
    if (*cursor == '\0') break;
    const size_t length = strcspn(cursor, " \t");
    char option[64];
    snprintf(option, sizeof option, "%.*s", (int)length, cursor);
    cursor += length;
    cursor += strspn(cursor, " \t");
    double* target = strcmp(option, "--floor-db") == 0     ? &d->floor_db
                     : strcmp(option, "--ceiling-db") == 0 ? &d->ceiling_db
                                                           : NULL;
    if (target == NULL) {
      snprintf(error, error_size, "unknown argument '%s'", option);
      return 0;
    }
    if (!read_number(option, &cursor, target, error, error_size)) return 0;
  }
  if (!(d->floor_db < d->ceiling_db)) {
    snprintf(error, error_size, "--floor-db must be below --ceiling-db");
    return 0;
  }
  return 1;
}

uint32_t tv_plugin_abi_version(void) { return TV_PLUGIN_ABI_VERSION; }

static const tv_plugin_info description = {"energy", "1.0", NULL, 0, 0};

const tv_plugin_info* tv_plugin_describe(void) { return &description; }

tv_detector* tv_detector_create(const tv_detector_setup* setup, char* error, size_t error_size) {
  struct tv_detector settings = {-60.0, 0.0};
  if (!parse_args(setup->args, &settings, error, error_size)) return NULL;
  struct tv_detector* d = malloc(sizeof *d);
  if (d == NULL) {
    snprintf(error, error_size, "out of memory");
    return NULL;
  }
  *d = settings;
  return d;
}

float tv_detector_process(tv_detector* detector, const float* samples, uint64_t count) {
  return confidence(detector, samples, count);
}

void tv_detector_reset(tv_detector* detector) { (void)detector; /* no state between blocks */ }

void tv_detector_destroy(tv_detector* detector) { free(detector); }
