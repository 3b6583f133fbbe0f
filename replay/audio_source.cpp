// Choosing the decoder by a file's first bytes, and the whole-file load of the compressed formats
// built from the loader's own pass.
#include "replay/audio_source.h"

#include <array>
#include <fstream>
#include <system_error>

#include "replay/detail/audio_loader.h"
#include "replay/detail/resample.h"
#include "replay/loading.h"

namespace tv {
namespace {

// An MPEG audio frame header's first two bytes: eleven sync bits, then a version and a layer;
// layer bits 00 are reserved (ADTS AAC uses them), so they do not count.
bool isMpegFrameSync(unsigned char first, unsigned char second) {
  const unsigned layer = (second >> 1) & 0x3u;
  return first == 0xFF && (second & 0xE0) == 0xE0 && layer != 0;
}

}  // namespace

bool compressedFormatsAvailable() { return detail::sndfileAvailable(); }

std::optional<WavContainer> compressedContainerOf(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::array<char, 4> magic{};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(magic.data(), magic.size())) return std::nullopt;
  const std::string head(magic.data(), magic.size());
  if (head == "fLaC") return WavContainer::flac;
  if (head == "OggS") return WavContainer::ogg;
  if (head.compare(0, 3, "ID3") == 0 ||
      isMpegFrameSync(static_cast<unsigned char>(magic[0]), static_cast<unsigned char>(magic[1]))) {
    return WavContainer::mpeg;
  }
  return std::nullopt;
}

std::optional<WavSourceInfo> probeAudio(const std::filesystem::path& path) {
  const std::optional<WavContainer> container = compressedContainerOf(path);
  if (!container) return probeWav(path);
  detail::SndfileDecoder decoder;
  if (decoder.open(path, *container)) return std::nullopt;
  return decoder.format();
}

namespace detail {

std::optional<std::string> openCompressedForLoading(const std::filesystem::path& path,
                                                    WavContainer container,
                                                    const LoadLimits& limits,
                                                    SndfileDecoder& decoder,
                                                    std::optional<WavSourceInfo>& source) {
  source.reset();
  if (const auto refusal = decoder.open(path, container)) return refusal;
  const WavSourceInfo format = decoder.format();
  source = format;
  if (const double duration_s = sourceDuration(format);
      exceedsLimit(duration_s, limits.max_duration_s)) {
    decoder.close();
    return durationExceeded("duration ", duration_s, *limits.max_duration_s);
  }
  return std::nullopt;
}

}  // namespace detail

bool loadAndPrepareAudio(const std::filesystem::path& path, const ReplayConfig& cfg,
                         ReplayResult& result, std::vector<float>& samples,
                         std::optional<WavSourceInfo>& source) {
  const std::optional<WavContainer> container = compressedContainerOf(path);
  if (!container) return loadAndPrepareWithSource(path, cfg, result, samples, source);

  const auto fail = [&](const std::string& message) {
    result = makeErrorResult(path, 2, message);
    return false;
  };
  detail::SndfileDecoder decoder;
  const detail::LoadLimits limits{cfg.max_duration_s, false};
  if (const auto refusal =
          detail::openCompressedForLoading(path, *container, limits, decoder, source)) {
    return fail(*refusal);
  }
  const WavSourceInfo format = decoder.format();
  // The output grows as frames are decoded, never reserved from the announced length: a small
  // file may announce far more frames than it holds.
  std::vector<float> prepared;
  detail::RateConverter converter(format.frames, format.sample_rate, cfg.target_rate,
                                  detail::fastestResampleKernel(),
                                  [&prepared](const float* piece, std::uint64_t count) {
                                    prepared.insert(prepared.end(), piece, piece + count);
                                  });
  if (!detail::decodeInto(decoder, converter)) return fail(decoder.shortReadMessage());
  decoder.close();
  samples = std::move(prepared);
  detail::setLoadedFields(result, path, detail::sourceDuration(format), cfg.target_rate,
                          samples.size());
  return true;
}

}  // namespace tv
