// Loading stage: the RIFF header pre-scan, the downmix and linear rate conversion routines, and the
// loader that turns one WAV file into a prepared mono float stream. The source format it reads
// (and the probe that reports it) is in wav_source.h, included here for the loader's callers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "replay/records.h"
#include "replay/wav_source.h"

namespace tv {

// ---- Header pre-scan -------------------------------------------------------------------------

// Walks the RIFF/WAVE chunk headers of `path` without decoding audio. Returns true when a "fmt "
// chunk and, after it, a "data" chunk were read; then `data_size` holds the declared "data" size
// and the other three outputs the "fmt " chunk's values. Each output is written as its chunk is
// read, so after false some may be set and others not. False, without opening it, for anything
// but a regular file (links followed), so a FIFO never blocks it. Never throws for the file's
// content and prints nothing.
bool readWavHeader(const std::filesystem::path& path, std::uint64_t& data_size,
                   std::uint16_t& channels, std::uint32_t& sample_rate,
                   std::uint16_t& bits_per_sample);

// ---- Sample routines -------------------------------------------------------------------------

// output[i] = 0.5f * (in[2i] + in[2i+1]) for `frames` frames; `output` is resized to `frames`.
void downmixStereo(const float* interleaved, std::uint64_t frames, std::vector<float>& output);

// output[i] = (sum of the frame's channels, added in channel order) * (1.0f / channels), all in
// float; `output` is resized to `frames`. `channels` must be at least 1.
void downmixToMono(const float* interleaved, std::uint64_t frames, std::uint16_t channels,
                   std::vector<float>& output);

// Linear interpolation from `source_rate` to `target_rate`. Equal rates or an empty input return a
// copy. The output holds round(size * target / source) samples; positions are computed in double,
// sample values combined in float. `source_rate` must not be 0 for a non-empty input.
std::vector<float> resampleLinear(const std::vector<float>& input, std::uint32_t source_rate,
                                  std::uint32_t target_rate);

// ---- Loader ----------------------------------------------------------------------------------

// The line "error: <path>: <message>\n" that reports a refused file, both as printableText shows
// them (a file name or a detector's text may hold control characters).
std::string errorLine(const std::filesystem::path& wav, const std::string& message);

// A failed result for `wav` (every other field at its default, `pass` false) and its errorLine
// written to std::cerr in one piece.
ReplayResult makeErrorResult(const std::filesystem::path& wav, std::int32_t exit_code,
                             const std::string& message);

// makeErrorResult without the line: for callers that print it themselves, in their own order.
ReplayResult failedResult(const std::filesystem::path& wav, std::int32_t exit_code,
                          const std::string& message);

// Loads `wav` as a mono float stream at `cfg.target_rate`, refusing missing, over-long,
// unreadable and unsupported files (16-bit and 32-bit float are accepted). On success returns true,
// replaces `samples` and sets the loading fields of `result` (wav, duration_s, sample_rate,
// channels, frames_out, exit_code 0, pass true), leaving its other fields alone. On failure returns
// false, replaces `result` by makeErrorResult(wav, 2, message) and leaves `samples` untouched.
// Throws std::filesystem::filesystem_error when the existence of `wav` cannot be determined.
bool loadAndPrepare(const std::filesystem::path& wav, const ReplayConfig& cfg, ReplayResult& result,
                    std::vector<float>& samples);

// loadAndPrepare that also hands back the source format the decoder saw: `source` is set once the
// file opened, also when a later check refuses it, and reset when the file does not open. The
// result, the samples, the messages and the return value are loadAndPrepare's.
bool loadAndPrepareWithSource(const std::filesystem::path& wav, const ReplayConfig& cfg,
                              ReplayResult& result, std::vector<float>& samples,
                              std::optional<WavSourceInfo>& source);

// Load-only replay: loadAndPrepare into a fresh result, samples dropped.
ReplayResult runReplay(const std::filesystem::path& wav, const ReplayConfig& cfg);

}  // namespace tv
