// The compressed formats through libsndfile: its float decoding, the codec it reports translated
// to the source format, and its reasons passed on in the messages.
#include "replay/detail/sndfile_decoder.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <vector>

#include <sndfile.h>

namespace tv::detail {
namespace {

SNDFILE* handle(void* file) { return static_cast<SNDFILE*>(file); }

std::string openFailure(WavContainer container, const char* reason) {
  return std::string(containerName(container)) + " open failed (libsndfile: " + reason + ")";
}

std::string unsupportedCodec(WavContainer container, int subtype) {
  std::ostringstream msg;
  msg << "unsupported codec in the " << containerName(container)
      << " container (libsndfile subtype 0x" << std::hex << subtype << ")";
  return msg.str();
}

// The codec of a libsndfile format, when it is one of the container's known codecs.
std::optional<SourceCodec> codecOf(WavContainer container, int format) {
  const int type = format & SF_FORMAT_TYPEMASK;
  const int subtype = format & SF_FORMAT_SUBMASK;
  if (container == WavContainer::flac && type == SF_FORMAT_FLAC) return SourceCodec::flac;
  if (container == WavContainer::ogg && type == SF_FORMAT_OGG) {
    if (subtype == SF_FORMAT_VORBIS) return SourceCodec::vorbis;
    if (subtype == SF_FORMAT_OPUS) return SourceCodec::opus;
  }
  if (container == WavContainer::mpeg && type == SF_FORMAT_MPEG) {
    if (subtype == SF_FORMAT_MPEG_LAYER_I) return SourceCodec::mp1;
    if (subtype == SF_FORMAT_MPEG_LAYER_II) return SourceCodec::mp2;
    if (subtype == SF_FORMAT_MPEG_LAYER_III) return SourceCodec::mp3;
  }
  return std::nullopt;
}

// The stored sample size of a lossless file; 0 for a lossy codec.
std::uint16_t bitsOf(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    default:
      return 0;
  }
}

}  // namespace

bool sndfileAvailable() { return true; }

SndfileDecoder::~SndfileDecoder() { close(); }

std::optional<std::string> SndfileDecoder::open(const std::filesystem::path& path,
                                                WavContainer container) {
  close();
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return openFailure(container, sf_strerror(nullptr));
  file_ = file;

  std::optional<std::string> refusal;
  const std::optional<SourceCodec> codec = codecOf(container, info.format);
  if (!codec) {
    refusal = unsupportedCodec(container, info.format & SF_FORMAT_SUBMASK);
  } else if (info.channels <= 0 || info.channels > std::numeric_limits<std::uint16_t>::max()) {
    refusal = "the stream reports " + std::to_string(info.channels) + " channels";
  } else if (info.samplerate <= 0) {
    refusal = "the stream reports a sample rate of " + std::to_string(info.samplerate);
  } else if (info.frames < 0 || info.frames == SF_COUNT_MAX) {
    // libsndfile cannot tell the length of an Ogg stream whose last page is missing or broken, nor
    // of a FLAC stream that never recorded it (written to a pipe).
    refusal =
        "stream length unknown: the stream is truncated or corrupt, or never recorded its length";
  }
  if (refusal) {
    close();
    return refusal;
  }
  format_.container = container;
  format_.codec = *codec;
  format_.sample_rate = static_cast<std::uint32_t>(info.samplerate);
  format_.channels = static_cast<std::uint16_t>(info.channels);
  format_.bits_per_sample = bitsOf(info.format);
  format_.format_tag = 0;
  format_.frames = static_cast<std::uint64_t>(info.frames);
  return std::nullopt;
}

std::uint64_t SndfileDecoder::readFramesF32(std::uint64_t frames, float* out) {
  std::uint64_t done = 0;
  while (file_ != nullptr && done < frames) {
    const auto asked = static_cast<sf_count_t>(frames - done);
    const sf_count_t got = sf_readf_float(handle(file_), out + done * format_.channels, asked);
    // libsndfile clears its reason on the next call: it is kept while it is there.
    if (got < asked && sf_error(handle(file_)) != SF_ERR_NO_ERROR) {
      failure_ = sf_strerror(handle(file_));
    }
    if (got <= 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  frames_read_ += done;
  return done;
}

bool SndfileDecoder::seekFrame(std::uint64_t frame) {
  if (file_ == nullptr || frame > format_.frames) return false;
  if (format_.codec == SourceCodec::flac) {
    if (sf_seek(handle(file_), static_cast<sf_count_t>(frame), SEEK_SET) < 0) return false;
    frames_read_ = frame;
    return true;
  }
  constexpr std::uint64_t kDropFrames = 4096;
  std::vector<float> dropped(static_cast<std::size_t>(kDropFrames * format_.channels));
  while (frames_read_ < frame) {
    const std::uint64_t asked = std::min(kDropFrames, frame - frames_read_);
    if (readFramesF32(asked, dropped.data()) < asked) return false;
  }
  return true;
}

std::string SndfileDecoder::shortReadMessage() const {
  std::ostringstream msg;
  msg << "truncated or corrupt stream: " << frames_read_ << " of " << format_.frames
      << " frames decoded";
  if (!failure_.empty()) msg << " (libsndfile: " << failure_ << ")";
  return msg.str();
}

void SndfileDecoder::close() {
  if (file_ != nullptr) sf_close(handle(file_));
  file_ = nullptr;
  format_ = WavSourceInfo{};
  frames_read_ = 0;
  failure_.clear();
}

}  // namespace tv::detail
