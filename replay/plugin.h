/* The C interface of tv_replay detector plug-ins: a shared library that exports the functions
 * below (C linkage, default visibility) is loaded with dlopen and replays recordings like the
 * built-in detector. Usable from C99 and C++. A plug-in runs inside the replaying process: a crash
 * in it ends the whole run. For isolation, use the process protocol (docs/detectors.md).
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

/* The ABI described here. A host loads only plug-ins whose tv_plugin_abi_version() returns the
 * same number; it is raised whenever a declaration below changes. */
#define TV_PLUGIN_ABI_VERSION 1u

/* Opaque instances, defined by the plug-in. */
typedef struct tv_detector tv_detector;
typedef struct tv_trigger tv_trigger;

/* ---- Required ---------------------------------------------------------------------------- */

/* Returns TV_PLUGIN_ABI_VERSION as the plug-in was compiled. Called first, before any other
 * function is looked up. */
uint32_t tv_plugin_abi_version(void);

/* Creates a detector. `args` is the user's argument string, never NULL ("" when none was given);
 * its syntax is the plug-in's own. On failure returns NULL and writes a one-line reason, NUL
 * terminated and at most `error_size` bytes with the NUL, into `error` (`error_size` >= 1). */
tv_detector* tv_detector_create(const char* args, char* error, size_t error_size);

/* Returns the confidence for one block: `count` (1 to 480) mono samples at the replay's rate
 * (48000 Hz unless the user chose another), valid only during the call. Blocks arrive in stream
 * order, 480 samples each except a file's last one. Must not fail; any float is passed on, and a
 * NaN or infinity fails the file being replayed. */
float tv_detector_process(tv_detector* detector, const float* samples, uint64_t count);

/* Returns the detector to its freshly created state; tv-replay calls it before each file. */
void tv_detector_reset(tv_detector* detector);

/* Releases the detector; it is not used again. NULL is never passed. */
void tv_detector_destroy(tv_detector* detector);

/* ---- Optional: a trigger state machine ----------------------------------------------------
 * Export all five or none. Without them the host uses its own reference state machine. */

/* As tv_detector_create, for the state machine; it receives the same `args`. */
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
