// `tv-replay mix`: builds an annotated test set by placing keyword clips into background recordings
// at the SNR levels asked for, one folder per level, with one manifest for all (docs/mixing.md).
#pragma once

#include "cli/mix_options.h"

namespace tv::cli {

// Mixes into a staging directory beside OUT and renames it to OUT once everything is written, so
// a failure or an interruption leaves no output. Returns the exit status: 64 for a bad --snr list,
// 66 for an input refused (naming the file), 74 when OUT is not new or empty or cannot be written,
// 128 + the signal when interrupted.
int runMix(const MixOptions& options);

}  // namespace tv::cli
