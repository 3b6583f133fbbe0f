/* The C interface of tv_replay detector plug-ins: a shared library that exports the functions
 * below (C linkage, default visibility) is loaded with dlopen and replays recordings like the
 * built-in detector. Usable from C99 and C++. A plug-in runs inside the replaying process: a crash
 * in it ends the whole run. For isolation, run it with --isolate (a host process of its own, either
 * ABI) or use the process protocol (docs/detectors.md).
 *
 * Two ABIs are described here; a host loads plug-ins of either. By default this header declares
 * the newest (2). A plug-in written for the first ABI defines TV_PLUGIN_ABI to 1 before including
 * it; the declarations that differ are marked below.
 *
 * Threads: the host may use distinct instances from different threads at the same time, but never
 * one instance from two threads at once. The host serialises every create and destroy call of one
 * plug-in, so plug-ins need no locking for global set-up done there.
 */
#ifndef TV_REPLAY_PLUGIN_H
#define TV_REPLAY_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef TV_PLUGIN_ABI
#define TV_PLUGIN_ABI 2
#endif
#if TV_PLUGIN_ABI != 1 && TV_PLUGIN_ABI != 2
#error "TV_PLUGIN_ABI must be 1 or 2"
#endif

/* The ABI the including plug-in is written against: what tv_plugin_abi_version() returns. */
#if TV_PLUGIN_ABI == 1
#define TV_PLUGIN_ABI_VERSION 1u
#else
#define TV_PLUGIN_ABI_VERSION 2u
#endif

/* Opaque instances, defined by the plug-in. */
typedef struct tv_detector tv_detector;
typedef struct tv_trigger tv_trigger;

/* ---- ABI 2: what the host tells a detector when it creates one ---------------------------- */

/* Reports one detection: `t_s` is its time in seconds from the start of the current file, on
 * the clock of the samples received (sample index / sample_rate, any precision: not rounded to a
 * block), `score` how sure the detector is (larger: surer; any finite float). Call it only from
 * within tv_detector_process or tv_detector_file_end of the instance it was given to, with
 * `host` as given. Detections may be reported late (a time before the current block) and in any
 * order; a non-finite time or score, or a time outside the file, fails the file. */
typedef void (*tv_report_detection)(void* host, double t_s, float score);

typedef struct tv_detector_setup {
  uint32_t sample_rate; /* Hz of every sample tv_detector_process receives */
  uint32_t block_size;  /* samples in a full block (480); a file's last block may be shorter */
  const char* args;     /* the user's argument string, never NULL ("" when none was given) */
  tv_report_detection report; /* never NULL */
  void* host;                 /* the first argument of every `report` call */
} tv_detector_setup;

/* Flags of tv_plugin_info. */
#define TV_PLUGIN_REPORTS_DETECTIONS                           \
  1u /* its detections, not a state machine, give the triggers \
      */

/* What a plug-in says about itself. Every field may be left 0/NULL. */
typedef struct tv_plugin_info {
  const char* name;      /* e.g. "pocketsphinx-kws"; shown in reports */
  const char* version;   /* free text, e.g. "1.2 (model en-us)"; shown in reports */
  const uint32_t* rates; /* the sample rates it accepts, `rate_count` of them; NULL: any */
  size_t rate_count;
  uint32_t flags; /* TV_PLUGIN_REPORTS_DETECTIONS or 0 */
} tv_plugin_info;

/* ---- Required ---------------------------------------------------------------------------- */

/* Returns TV_PLUGIN_ABI_VERSION as the plug-in was compiled. Called first, before any other
 * function is looked up. */
uint32_t tv_plugin_abi_version(void);

#if TV_PLUGIN_ABI == 1
/* ABI 1. Creates a detector. `args` is the user's argument string, never NULL ("" when none was
 * given); its syntax is the plug-in's own. On failure returns NULL and writes a one-line reason,
 * NUL terminated and at most `error_size` bytes with the NUL, into `error` (`error_size` >= 1). */
tv_detector* tv_detector_create(const char* args, char* error, size_t error_size);
#else
/* ABI 2. Creates a detector for `setup` (valid only during the call: copy what is kept; `report`
 * and `host` stay valid for the instance's life). The args' syntax is the plug-in's own. On
 * failure returns NULL and writes a one-line reason, NUL terminated and at most `error_size`
 * bytes with the NUL, into `error` (`error_size` >= 1). A rate the plug-in does not accept never
 * gets here when tv_plugin_describe names the accepted rates. */
tv_detector* tv_detector_create(const tv_detector_setup* setup, char* error, size_t error_size);
#endif

/* Returns the confidence for one block: `count` (1 to the block size) mono samples at the
 * replay's rate (48000 Hz unless the user chose another), valid only during the call. Blocks
 * arrive in stream order, 480 samples each except a file's last one. Must not fail; any float is
 * passed on, and a NaN or infinity fails the file being replayed. A plug-in that only reports
 * detections returns 0. */
float tv_detector_process(tv_detector* detector, const float* samples, uint64_t count);

/* Returns the detector to its freshly created state; tv-replay calls it before each file. */
void tv_detector_reset(tv_detector* detector);

/* Releases the detector; it is not used again. NULL is never passed. */
void tv_detector_destroy(tv_detector* detector);

/* ---- Optional (ABI 2): a description, and the file boundaries -----------------------------
 * A plug-in of the first ABI is never asked for these. */

/* Returns the plug-in's description: a static object that stays valid while the library is
 * loaded. Called once, at load. Without it: no name, no version, any rate, no detections. */
const tv_plugin_info* tv_plugin_describe(void);

/* A file starts: `name` is its path within the corpus (UTF-8; "" when the host names none),
 * `duration_s` its length in seconds. Called after tv_detector_reset and before the file's first
 * block. Export both file functions or neither. */
void tv_detector_file_begin(tv_detector* detector, const char* name, double duration_s);

/* The file's last block was processed: report what is still pending (an engine that decides a
 * few frames late, say). Not called for a file that could not be read to its end. */
void tv_detector_file_end(tv_detector* detector);

/* ---- Optional: a trigger state machine ----------------------------------------------------
 * Export all five or none. Without them the host uses its own reference state machine. A plug-in
 * that reports detections needs none: its detections are the triggers. */

/* As tv_detector_create of the first ABI, for the state machine; it receives the same `args`. */
tv_trigger* tv_trigger_create(const char* args, char* error, size_t error_size);

/* Follows one block's confidence; `dt_ms` is the block's duration in whole milliseconds
 * (truncated: 10 for a full block at 48000 Hz, possibly 0 for a short last block). Called once
 * per block, right after tv_detector_process for that block. */
void tv_trigger_update(tv_trigger* trigger, float confidence, int64_t dt_ms);

/* Returns the current state; 3 means triggered, and each change into 3 counts as one trigger at
 * the start of the block just updated. Other values carry no meaning for the host. */
int32_t tv_trigger_state(const tv_trigger* trigger);

/* Returns the state machine to its freshly created state; tv-replay calls it before each file. */
void tv_trigger_reset(tv_trigger* trigger);

/* Releases the state machine; it is not used again. NULL is never passed. */
void tv_trigger_destroy(tv_trigger* trigger);

#ifdef __cplusplus
}
#endif

#endif /* TV_REPLAY_PLUGIN_H */
