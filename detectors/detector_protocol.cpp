/*
 * Encodes and decodes the process detector protocol's messages as byte strings, with every integer
 * little-endian and each float or double sent as its bit pattern. The replay side builds the
 * hello, file starts, blocks and file ends and reads the answers back; the detector side builds
 * the answers. An answer is framed before it is decoded: countedAnswerFrame and helloAnswerFrame
 * tell from the bytes that have arrived how many a complete answer takes. Only then may
 * decodeDetections or decodeDescription read it, as they check no bounds themselves.
 */
#include "detectors/detail/detector_protocol.h"

#include <cstring>

namespace tv::detail {
namespace {

// Writes the lowest byte first, whatever the host's byte order: 0x01020304 becomes the bytes 04 03
// 02 01.
void appendU32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xffu));
  }
}

void appendU64(std::string& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xffu));
  }
}

}  // namespace

// Reverses appendU32 by starting at bytes[3] and shifting each earlier byte in below, so 04 03 02
// 01 gives back 0x01020304. The caller must have four bytes at `bytes`.
std::uint32_t readU32(const char* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// The version 1 answer is the magic and the version, eight bytes with no description.
std::string encodeHelloAnswer() {
  std::string out(kHelloMagic, 4);
  appendU32(out, kProtocolVersion);
  return out;
}

// memcpy moves the float's bits unchanged, so a NaN or a negative zero arrives exactly as it was
// sent.
void appendConfidence(std::string& out, float confidence) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &confidence, sizeof bits);
  appendU32(out, bits);
}

namespace {

std::uint64_t readU64(const char* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

void appendF64(std::string& out, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  appendU64(out, bits);
}

// A length-prefixed string: a u32 byte count, then the bytes with no terminator.
void appendText(std::string& out, const std::string& text) {
  appendU32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

// The layout both counted answers share: a u32 count, then for each detection an eight-byte time
// and a four-byte score.
void appendDetections(std::string& out, const std::vector<Detection>& detections) {
  appendU32(out, static_cast<std::uint32_t>(detections.size()));
  for (const Detection& detection : detections) {
    appendF64(out, detection.t_s);
    appendConfidence(out, detection.score);
  }
}

// Reads the description's fields in order while the bytes last; `at` is where the next one
// starts. Each step is false when its bytes have not all come.
class DescriptionReader {
 public:
  DescriptionReader(const char* bytes, std::size_t available)
      : bytes_(bytes), available_(available) {}
  bool u32(std::uint32_t& value) {
    if (at_ + 4 > available_) return false;
    value = readU32(bytes_ + at_);
    at_ += 4;
    return true;
  }
  bool skip(std::size_t count) {
    if (at_ + count > available_) return false;
    at_ += count;
    return true;
  }
  std::size_t at() const { return at_; }

 private:
  const char* bytes_;
  std::size_t available_;
  std::size_t at_ = 8;  // after "TVDP" and the version
};

}  // namespace

// Twenty bytes: the magic, the version, then the rate, the block size in frames and the window in
// blocks.
std::string encodeHello(std::uint32_t sample_rate, std::uint32_t block_frames,
                        std::uint32_t window_blocks) {
  std::string out(kHelloMagic, 4);
  appendU32(out, kProtocolVersion);
  appendU32(out, sample_rate);
  appendU32(out, block_frames);
  appendU32(out, window_blocks);
  return out;
}

// A tag byte, the key's length and bytes, then the duration's double bits; an empty key is sent as
// a zero length.
std::string encodeFileStart(const std::string& key, double duration_s) {
  std::string out(1, kFileStartTag);
  appendU32(out, static_cast<std::uint32_t>(key.size()));
  out += key;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &duration_s, sizeof bits);
  appendU64(out, bits);
  return out;
}

// A tag byte, the sample count as 32 bits, then four bytes per sample.
void appendBlock(std::string& out, const float* samples, std::uint64_t count) {
  out.push_back(kBlockTag);
  appendU32(out, static_cast<std::uint32_t>(count));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The samples' memory already is the wire format: one copy instead of four bytes at a time.
  const std::size_t start = out.size();
  out.resize(start + count * sizeof(float));
  std::memcpy(&out[start], samples, count * sizeof(float));
#else
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &samples[i], sizeof bits);
    appendU32(out, bits);
  }
#endif
}

std::string encodeFileEnd() { return std::string(1, kFileEndTag); }

// Needs at least eight bytes. Returns nothing when the magic differs, otherwise whatever version
// follows it.
std::optional<std::uint32_t> decodeHelloAnswer(const char* bytes) {
  if (std::memcmp(bytes, kHelloMagic, 4) != 0) return std::nullopt;
  return readU32(bytes + 4);
}

float decodeConfidence(const char* bytes) {
  const std::uint32_t bits = readU32(bytes);
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Both counted answers keep their count at offset 4, after a confidence or the "TVDE" mark, so one
// framer serves both. With fewer than eight bytes the length is not known yet and the default
// frame comes back. A count above kMaxDetectionsPerAnswer gives the frame marked true. Otherwise,
// with 3 detections for example, the frame is 8 + 3 * kDetectionBytes bytes.
AnswerFrame countedAnswerFrame(const char* bytes, std::size_t available) {
  if (available < 8) return {};
  const std::uint32_t count = readU32(bytes + 4);
  if (count > kMaxDetectionsPerAnswer) return AnswerFrame{0, true};
  return AnswerFrame{8 + count * kDetectionBytes, false};
}

// A version 1 answer, or anything that is not a version 2 hello, is framed at kHelloAnswerBytes so
// the caller can read it and refuse it. For version 2 the description's own lengths decide. Two
// rates and texts of 5 and 3 bytes give 8 + 4 + 4 + 8 + 9 + 7 = 40 bytes. A missing piece yields
// the default frame, so the caller waits for more. A rate count or text length over its limit
// yields the frame marked true.
AnswerFrame helloAnswerFrame(const char* bytes, std::size_t available) {
  if (available < kHelloAnswerBytes) return {};
  if (std::memcmp(bytes, kHelloMagic, 4) != 0 || readU32(bytes + 4) != kProtocolVersion2) {
    return AnswerFrame{kHelloAnswerBytes, false};  // the version's checks judge it
  }
  DescriptionReader reader(bytes, available);
  std::uint32_t flags = 0;
  std::uint32_t rates = 0;
  std::uint32_t length = 0;
  if (!reader.u32(flags) || !reader.u32(rates)) return {};
  // The count is checked before the skip, so an oversized count is refused rather than treated as
  // a frame still arriving.
  if (rates > kMaxRates) return AnswerFrame{0, true};
  if (!reader.skip(4 * std::size_t{rates})) return {};
  for (int text = 0; text < 2; ++text) {  // the name, then the version
    if (!reader.u32(length)) return {};
    if (length > kMaxDescriptionText) return AnswerFrame{0, true};
    if (!reader.skip(length)) return {};
  }
  return AnswerFrame{reader.at(), false};
}

// Reads a complete counted answer that countedAnswerFrame has framed, and appends to `out` without
// clearing it.
void decodeDetections(const char* answer, std::vector<Detection>& out) {
  const std::uint32_t count = readU32(answer + 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* at = answer + 8 + i * kDetectionBytes;
    const std::uint64_t bits = readU64(at);
    Detection detection;
    std::memcpy(&detection.t_s, &bits, sizeof bits);
    detection.score = decodeConfidence(at + 8);
    out.push_back(detection);
  }
}

// Reads a version 2 hello answer that helloAnswerFrame has framed in full. `at` starts after the
// magic and version and walks the flags, the rate count and rates, then the two length-prefixed
// texts.
DetectorInfo decodeDescription(const char* answer) {
  DetectorInfo info;
  std::size_t at = 8;
  const std::uint32_t flags = readU32(answer + at);
  info.reports_detections = (flags & kReportsDetectionsFlag) != 0;
  const std::uint32_t rates = readU32(answer + at + 4);
  at += 8;
  for (std::uint32_t i = 0; i < rates; ++i, at += 4) info.rates.push_back(readU32(answer + at));
  for (std::string* text : {&info.name, &info.version}) {
    const std::uint32_t length = readU32(answer + at);
    text->assign(answer + at + 4, length);
    at += 4 + length;
  }
  return info;
}

// The confidence comes first and the count second, at the offset countedAnswerFrame reads.
std::string encodeBlockAnswer(float confidence, const std::vector<Detection>& detections) {
  std::string out;
  appendConfidence(out, confidence);
  appendDetections(out, detections);
  return out;
}

std::string encodeFileEndAnswer(const std::vector<Detection>& detections) {
  std::string out(kFileEndAnswer, 4);
  appendDetections(out, detections);
  return out;
}

// The version 2 hello answer, in the field order that helloAnswerFrame and decodeDescription read.
std::string encodeHelloAnswer(const DetectorInfo& info) {
  std::string out(kHelloMagic, 4);
  appendU32(out, kProtocolVersion2);
  appendU32(out, info.reports_detections ? kReportsDetectionsFlag : 0);
  appendU32(out, static_cast<std::uint32_t>(info.rates.size()));
  for (const std::uint32_t rate : info.rates) appendU32(out, rate);
  appendText(out, info.name);
  appendText(out, info.version);
  return out;
}

}  // namespace tv::detail
