#include "detectors/detector_host.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "detectors/detail/detector_protocol.h"

namespace tv {
namespace {

constexpr std::size_t kHelloBytes = 20;       // magic, version, rate, block size, window
constexpr std::size_t kTagAndCountBytes = 5;  // a tag and a u32
constexpr std::size_t kDurationBytes = 8;

// The messages received and not yet served, and the answers not yet written.
class HostChannel {
 public:
  HostChannel(int input, int output) : input_(input), output_(output) {}

  // Makes at least `count` unserved bytes available, writing the answers first; false at the end
  // of input. Throws DetectorHostError when the input ends within a message.
  bool need(std::size_t count) {
    while (in_.size() - position_ < count) {
      flush();
      if (position_ > 0) {
        in_.erase(0, position_);
        position_ = 0;
      }
      char buffer[1 << 16];
      ssize_t got = 0;
      while ((got = ::read(input_, buffer, sizeof buffer)) < 0 && errno == EINTR) {
      }
      if (got < 0) throw DetectorHostError(std::string("cannot read: ") + std::strerror(errno));
      if (got == 0) {
        if (in_.empty()) return false;
        throw DetectorHostError("input ended within a message");
      }
      in_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  // Needs `count` bytes, the input ending in between being a fault.
  void require(std::size_t count) {
    if (!need(count)) throw DetectorHostError("input ended within a message");
  }

  const char* at(std::size_t offset) const { return in_.data() + position_ + offset; }
  void consume(std::size_t count) { position_ += count; }
  std::string& answers() { return out_; }

  void flush() {
    std::size_t done = 0;
    while (done < out_.size()) {
      const ssize_t written = ::write(output_, out_.data() + done, out_.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        throw DetectorHostError(std::string("cannot write: ") + std::strerror(errno));
      }
      done += static_cast<std::size_t>(written);
    }
    out_.clear();
  }

 private:
  int input_;
  int output_;
  std::string in_;
  std::size_t position_ = 0;
  std::string out_;
};

// Answers the hello (in version 2, with the detector's description); returns the block size it
// announced.
std::uint32_t serveHello(HostChannel& channel, const DetectorHostOptions& options) {
  channel.require(kHelloBytes);
  if (std::memcmp(channel.at(0), detail::kHelloMagic, 4) != 0) {
    throw DetectorHostError("the input does not start with the protocol's hello");
  }
  const std::uint32_t rate = detail::readU32(channel.at(8));
  if (options.sample_rate != 0 && rate != options.sample_rate) {
    throw DetectorHostError("the hello announces " + std::to_string(rate) +
                            " Hz, the detector was made for " +
                            std::to_string(options.sample_rate) + " Hz");
  }
  const std::uint32_t block_frames = detail::readU32(channel.at(12));
  if (block_frames == 0) throw DetectorHostError("the hello announces blocks of 0 samples");
  channel.consume(kHelloBytes);
  channel.answers() += options.files != nullptr ? detail::encodeHelloAnswer(options.files->info())
                                                : detail::encodeHelloAnswer();
  return block_frames;
}

// The answer to a block: its confidence, and in version 2 the detections reported meanwhile.
void appendBlockAnswer(std::string& answers, float confidence, FileAwareDetector* files) {
  if (files == nullptr) {
    detail::appendConfidence(answers, confidence);
  } else {
    answers += detail::encodeBlockAnswer(confidence, files->takeDetections());
  }
}

// The answer to a file end: "TVDE", and in version 2 what the detector reported once told of it.
void appendFileEndAnswer(std::string& answers, FileAwareDetector* files) {
  if (files == nullptr) {
    answers.append(detail::kFileEndAnswer, detail::kFileEndAnswerBytes);
    return;
  }
  files->endFile();
  answers += detail::encodeFileEndAnswer(files->takeDetections());
}

double readF64(const char* bytes) {
  const std::uint64_t bits =
      std::uint64_t{detail::readU32(bytes)} | (std::uint64_t{detail::readU32(bytes + 4)} << 32);
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void readSamples(const char* bytes, std::uint32_t count, std::vector<float>& samples) {
  samples.resize(count);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(samples.data(), bytes, count * sizeof(float));
#else
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t bits = detail::readU32(bytes + 4 * i);
    std::memcpy(&samples[i], &bits, sizeof bits);
  }
#endif
}

}  // namespace

void serveDetector(DetectorPipeline& detector, const DetectorHostOptions& options, int input,
                   int output) {
  HostChannel channel(input, output);
  if (!channel.need(1)) return;
  const std::uint32_t block_frames = serveHello(channel, options);
  std::vector<float> samples;
  while (channel.need(1)) {
    const char tag = *channel.at(0);
    if (tag == detail::kFileEndTag) {
      channel.consume(1);
      appendFileEndAnswer(channel.answers(), options.files);
      continue;
    }
    if (tag != detail::kFileStartTag && tag != detail::kBlockTag) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x",
                    static_cast<unsigned>(static_cast<unsigned char>(tag)));
      throw DetectorHostError(std::string("unknown message tag ") + hex);
    }
    channel.require(kTagAndCountBytes);
    const std::uint32_t size = detail::readU32(channel.at(1));
    if (tag == detail::kFileStartTag) {
      channel.require(kTagAndCountBytes + std::size_t{size} + kDurationBytes);
      const std::string key(channel.at(kTagAndCountBytes), size);
      const double duration_s = readF64(channel.at(kTagAndCountBytes + std::size_t{size}));
      channel.consume(kTagAndCountBytes + std::size_t{size} + kDurationBytes);
      if (options.reset_per_file) detector.reset();
      if (options.files != nullptr) options.files->beginFile(key, duration_s);
      continue;
    }
    if (size == 0 || size > block_frames) {
      throw DetectorHostError("a block of " + std::to_string(size) + " samples, expected 1 to " +
                              std::to_string(block_frames));
    }
    channel.require(kTagAndCountBytes + std::size_t{size} * sizeof(float));
    readSamples(channel.at(kTagAndCountBytes), size, samples);
    channel.consume(kTagAndCountBytes + std::size_t{size} * sizeof(float));
    appendBlockAnswer(channel.answers(), detector.processBlock(samples.data(), size).confidence,
                      options.files);
    channel.flush();  // at once, so that a fault in a later block is placed at that block
  }
  channel.flush();
}

}  // namespace tv
