// The compressed formats in a build without libsndfile: every open says so, naming the format.
#include "replay/detail/sndfile_decoder.h"

namespace tv::detail {

bool sndfileAvailable() { return false; }

SndfileDecoder::~SndfileDecoder() { close(); }

std::optional<std::string> SndfileDecoder::open(const std::filesystem::path&,
                                                WavContainer container) {
  close();
  return std::string(containerName(container)) +
         " needs libsndfile, which this build was made without (it reads WAV and AIFF only)";
}

std::uint64_t SndfileDecoder::readFramesF32(std::uint64_t, float*) { return 0; }

bool SndfileDecoder::seekFrame(std::uint64_t) { return false; }

std::string SndfileDecoder::shortReadMessage() const { return "no frames decoded"; }

void SndfileDecoder::close() {
  file_ = nullptr;
  format_ = WavSourceInfo{};
  frames_read_ = 0;
}

}  // namespace tv::detail
