/* A real keyword spotter as a tv_replay plug-in: pocketsphinx's keyphrase search (the
 * sphinxbase-era API of Debian's pocketsphinx 0.8+5prealpha) over the replayed samples, reporting
 * each detection itself, at the engine's own time for the end of the keyphrase, with a graded
 * score: the keyphrase's posterior probability, 0 to 1.
 *
 * Arguments: "--keyphrase WORD... [--threshold X] [--hmm DIR] [--dict FILE]": the keyphrase is
 * every word up to the next option; the threshold is pocketsphinx's -kws_threshold (default 1e-20:
 * smaller finds more); the model defaults to Debian's en-us (pocketsphinx-en-us). The model is one
 * of 16000 Hz audio, so that is the one rate the plug-in accepts (tv-replay --target-rate 16000).
 *
 * Each file is one utterance: it starts at tv_detector_file_begin and ends at
 * tv_detector_file_end, where a detection the search settles on only then is still reported.
 * Silence is not removed (-remove_silence no), so the engine's frames are the file's time: frame
 * f ends at (f + 1) / 100 s. The decoder adapts its cepstral mean as it listens and keeps it from
 * one utterance to the next, so a reset rebuilds it whenever it has heard anything: every file
 * then starts from the same state, whatever came before it. */
#define _POSIX_C_SOURCE 200809L /* strtok_r */
#include <math.h>
#include <pocketsphinx.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "replay/plugin.h"

#define KWS_RATE 16000u

enum { kTextSize = 1024 };

struct tv_detector {
  char keyphrase[kTextSize];
  char threshold[64];
  char hmm[kTextSize];
  char dict[kTextSize];
  tv_report_detection report;
  void* host;
  cmd_ln_t* config;
  ps_decoder_t* decoder;
  int32 frame_rate;
  int in_utterance;
  int heard;              /* audio went through the decoder since it was built */
  int reported_end;       /* the last frame of the latest detection reported in this utterance */
  uint64_t heard_samples; /* samples of the current utterance */
  int16* pcm;             /* one block as 16-bit samples */
  uint32_t block_size;
};

/* Appends `word` to `text` (space separated); 0 when it does not fit. */
static int append_word(char* text, const char* word) {
  const size_t used = strlen(text);
  const size_t needed = used + (used > 0 ? 1 : 0) + strlen(word) + 1;
  if (needed > kTextSize) return 0;
  if (used > 0) strcat(text, " ");
  strcat(text, word);
  return 1;
}

static int copy_value(char* target, size_t size, const char* option, const char* value, char* error,
                      size_t error_size) {
  if (value == NULL || strncmp(value, "--", 2) == 0) {
    snprintf(error, error_size, "%s needs a value", option);
    return 0;
  }
  if (strlen(value) >= size) {
    snprintf(error, error_size, "%s value too long", option);
    return 0;
  }
  strcpy(target, value);
  return 1;
}

static int check_threshold(const char* text, char* error, size_t error_size) {
  char* end = NULL;
  const double value = strtod(text, &end);
  if (end == text || *end != '\0' || !isfinite(value) || !(value > 0.0)) {
    snprintf(error, error_size, "--threshold needs a positive number, not '%s'", text);
    return 0;
  }
  return 1;
}

static int parse_args(struct tv_detector* d, const char* args, char* error, size_t error_size) {
  char copy[4 * kTextSize];
  if (strlen(args) >= sizeof copy) {
    snprintf(error, error_size, "argument string too long");
    return 0;
  }
  strcpy(copy, args);
  char* save = NULL;
  char* token = strtok_r(copy, " \t", &save);
  while (token != NULL) {
    if (strcmp(token, "--keyphrase") == 0) {
      for (token = strtok_r(NULL, " \t", &save); token != NULL && strncmp(token, "--", 2) != 0;
           token = strtok_r(NULL, " \t", &save)) {
        if (!append_word(d->keyphrase, token)) {
          snprintf(error, error_size, "--keyphrase too long");
          return 0;
        }
      }
      continue;
    }
    char* target = strcmp(token, "--threshold") == 0 ? d->threshold
                   : strcmp(token, "--hmm") == 0     ? d->hmm
                   : strcmp(token, "--dict") == 0    ? d->dict
                                                     : NULL;
    if (target == NULL) {
      snprintf(error, error_size, "unknown argument '%s'", token);
      return 0;
    }
    const size_t size = target == d->threshold ? sizeof d->threshold : kTextSize;
    if (!copy_value(target, size, token, strtok_r(NULL, " \t", &save), error, error_size)) {
      return 0;
    }
    token = strtok_r(NULL, " \t", &save);
  }
  if (d->keyphrase[0] == '\0') {
    snprintf(error, error_size, "--keyphrase WORD... is required");
    return 0;
  }
  return check_threshold(d->threshold, error, error_size);
}

static void release_decoder(struct tv_detector* d) {
  if (d->decoder != NULL) ps_free(d->decoder);
  if (d->config != NULL) cmd_ln_free_r(d->config);
  d->decoder = NULL;
  d->config = NULL;
}

/* Builds a fresh decoder; 0 with the reason on failure (pocketsphinx logs why to nowhere). */
static int build_decoder(struct tv_detector* d, char* error, size_t error_size) {
  d->config = cmd_ln_init(NULL, ps_args(), TRUE, "-hmm", d->hmm, "-dict", d->dict, "-keyphrase",
                          d->keyphrase, "-kws_threshold", d->threshold, "-remove_silence", "no",
                          "-logfn", "/dev/null", NULL);
  if (d->config == NULL) {
    snprintf(error, error_size, "pocketsphinx refused its configuration");
    return 0;
  }
  d->decoder = ps_init(d->config);
  if (d->decoder == NULL) {
    snprintf(error, error_size,
             "pocketsphinx could not start with model '%s' and dictionary '%s' (is every word of "
             "the keyphrase in the dictionary?)",
             d->hmm, d->dict);
    release_decoder(d);
    return 0;
  }
  d->frame_rate = cmd_ln_int32_r(d->config, "-frate");
  d->in_utterance = 0;
  d->heard = 0;
  d->reported_end = -1;
  return 1;
}

/* Reports the detections of the current utterance not reported yet, each at the end of its last
 * frame. The search lists every detection of the utterance so far, in no promised order: those
 * ending after the latest one reported are new. */
static void report_new(struct tv_detector* d) {
  int latest = d->reported_end;
  for (ps_seg_t* seg = ps_seg_iter(d->decoder); seg != NULL; seg = ps_seg_next(seg)) {
    int start_frame = 0;
    int end_frame = 0;
    ps_seg_frames(seg, &start_frame, &end_frame);
    if (end_frame <= d->reported_end) continue;
    const int32 log_probability = ps_seg_prob(seg, NULL, NULL, NULL);
    const double score = logmath_exp(ps_get_logmath(d->decoder), log_probability);
    /* A frame may reach past the last sample: the detection is no later than the audio heard. */
    const double frame_end_s = (double)(end_frame + 1) / (double)d->frame_rate;
    const double heard_s = (double)d->heard_samples / (double)KWS_RATE;
    d->report(d->host, frame_end_s < heard_s ? frame_end_s : heard_s, (float)score);
    if (end_frame > latest) latest = end_frame;
  }
  d->reported_end = latest;
}

static void start_utterance(struct tv_detector* d) {
  ps_start_utt(d->decoder);
  d->in_utterance = 1;
  d->reported_end = -1;
  d->heard_samples = 0;
}

/* Ends the current utterance, if any; what it would still detect is dropped. */
static void drop_utterance(struct tv_detector* d) {
  if (!d->in_utterance) return;
  ps_end_utt(d->decoder);
  d->in_utterance = 0;
}

/* Ends the current utterance, if any, reporting what the search settles on at its end. */
static void end_utterance(struct tv_detector* d) {
  if (!d->in_utterance) return;
  drop_utterance(d);
  report_new(d);
}

uint32_t tv_plugin_abi_version(void) { return TV_PLUGIN_ABI_VERSION; }

static const uint32_t accepted_rates[] = {KWS_RATE};
static const tv_plugin_info description = {"pocketsphinx-kws", "1.0 (pocketsphinx 0.8+5prealpha)",
                                           accepted_rates, 1, TV_PLUGIN_REPORTS_DETECTIONS};

const tv_plugin_info* tv_plugin_describe(void) { return &description; }

tv_detector* tv_detector_create(const tv_detector_setup* setup, char* error, size_t error_size) {
  struct tv_detector* d = calloc(1, sizeof *d);
  if (d == NULL) {
    snprintf(error, error_size, "out of memory");
    return NULL;
  }
  strcpy(d->threshold, "1e-20");
  strcpy(d->hmm, "/usr/share/pocketsphinx/model/en-us/en-us");
  strcpy(d->dict, "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict");
  d->report = setup->report;
  d->host = setup->host;
  d->block_size = setup->block_size;
  d->pcm = malloc(setup->block_size * sizeof *d->pcm);
  if (d->pcm == NULL || !parse_args(d, setup->args, error, error_size) ||
      !build_decoder(d, error, error_size)) {
    if (d->pcm == NULL) snprintf(error, error_size, "out of memory");
    free(d->pcm);
    free(d);
    return NULL;
  }
  return d;
}

/* The samples as the 16-bit values a 16-bit file held: float * 32768, rounded, clipped. */
static void to_pcm(const float* samples, uint64_t count, int16* pcm) {
  for (uint64_t i = 0; i < count; ++i) {
    const double value = nearbyint((double)samples[i] * 32768.0);
    pcm[i] = (int16)(value > 32767.0 ? 32767.0 : value < -32768.0 ? -32768.0 : value);
  }
}

float tv_detector_process(tv_detector* d, const float* samples, uint64_t count) {
  if (!d->in_utterance) start_utterance(d); /* blocks without a file_begin: one long utterance */
  to_pcm(samples, count, d->pcm);
  ps_process_raw(d->decoder, d->pcm, (size_t)count, FALSE, FALSE);
  d->heard = 1;
  d->heard_samples += count;
  report_new(d);
  return 0.0f; /* its detections are the triggers; it gives no confidence per block */
}

void tv_detector_reset(tv_detector* d) {
  drop_utterance(d);
  if (!d->heard) return;
  struct tv_detector fresh = *d;
  char error[256];
  if (!build_decoder(&fresh, error, sizeof error)) {
    /* Built from the same files moments ago: only a model that vanished since gets here. The
     * old decoder goes on, not fresh, and says so. */
    fprintf(stderr, "pocketsphinx_kws: cannot rebuild the decoder: %s\n", error);
    return;
  }
  release_decoder(d);
  *d = fresh;
}

void tv_detector_destroy(tv_detector* d) {
  drop_utterance(d);
  release_decoder(d);
  free(d->pcm);
  free(d);
}

void tv_detector_file_begin(tv_detector* d, const char* name, double duration_s) {
  (void)name;
  (void)duration_s;
  drop_utterance(d);
  start_utterance(d);
}

void tv_detector_file_end(tv_detector* d) { end_utterance(d); }
