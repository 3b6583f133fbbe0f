// The loader's internals that the streaming replay, tests and benchmarks reach: the checks before
// decoding, the one decoding pass, the block size of that pass, and the load with the
// interpolation kernel chosen by the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "replay/detail/frame_reader.h"
#include "replay/detail/resample.h"
#include "replay/detail/wav_decoder.h"
#include "replay/records.h"
#include "replay/wav_source.h"

namespace tv::detail {

// Sample values (frames x channels) decoded per block of the streaming pass.
inline constexpr std::uint64_t kLoadBlockValues = 16384;

// The message of a file that holds fewer frames than announced. It names a decoder function of
// old: kept as is, existing tools and logs depend on it.
inline constexpr const char* kShortReadMessage = "drwav_read_pcm_frames_f32 short read";

// What the checks before decoding allow.
struct LoadLimits {
  std::optional<std::int32_t> max_duration_s;  // longer inputs are refused; nothing: no limit
  bool read_to_end = false;  // a data size never finalised reads to the end (WavDecoder::open)
};

// The refusal of an input longer than the limit: "<what><duration_s>s exceeds --max-duration
// <max_duration_s>s".
std::string durationExceeded(const char* what, double duration_s, std::int32_t max_duration_s);

// True when there is a limit and `duration_s` is beyond it.
bool exceedsLimit(double duration_s, std::optional<std::int32_t> max_duration_s);

// Every check of a load before decoding, in order: existence, declared duration (skipped for a
// data size never finalised when reading to the end), open, format, duration, the frames the
// file holds, channels. Returns the first refusal's message with `decoder` closed, or nothing
// with `decoder` open on `wav`. `source` is set once the file opened, reset when it does not.
// Throws std::filesystem::filesystem_error when the existence of `wav` cannot be determined.
std::optional<std::string> openForLoading(const std::filesystem::path& wav,
                                          const LoadLimits& limits, WavDecoder& decoder,
                                          std::optional<WavSourceInfo>& source);

// Source frames / source rate (0 for a rate of 0).
double sourceDuration(const WavSourceInfo& format);

// Decodes every announced frame of the open `decoder` in blocks of kLoadBlockValues values,
// folds each to mono and pushes it into `converter`. False on a short read.
bool decodeInto(FrameReader& decoder, RateConverter& converter);

// decodeInto with the decoding and folding on a second thread, a few blocks ahead of the
// conversion, which stays on the caller's thread: the same samples reach `converter` in the same
// pieces. A file of a few seconds is simply decoded by decodeInto. `decoder` belongs to that thread
// until this returns. The converter's exceptions pass to the caller once the thread has stopped.
bool decodeAheadInto(FrameReader& decoder, RateConverter& converter);

// The loading fields of a loaded file: wav, duration_s, sample_rate (the target rate), channels 1,
// frames_out, exit_code 0, pass true.
void setLoadedFields(ReplayResult& result, const std::filesystem::path& wav, double duration_s,
                     std::uint32_t target_rate, std::uint64_t frames_out);

// tv::loadAndPrepareWithSource converting the rate with `kernel`; the public loaders run it with
// fastestResampleKernel(). Every kernel gives the same samples to the last bit: tests and
// benchmarks pick each in turn to see that it does and what it costs.
bool loadAndPrepareWith(ResampleKernel kernel, const std::filesystem::path& wav,
                        const ReplayConfig& cfg, ReplayResult& result, std::vector<float>& samples,
                        std::optional<WavSourceInfo>& source);

}  // namespace tv::detail
