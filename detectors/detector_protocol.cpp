#include "detectors/detail/detector_protocol.h"

#include <cstring>

namespace tv::detail {
namespace {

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

std::uint32_t readU32(const char* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::string encodeHelloAnswer() {
  std::string out(kHelloMagic, 4);
  appendU32(out, kProtocolVersion);
  return out;
}

void appendConfidence(std::string& out, float confidence) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &confidence, sizeof bits);
  appendU32(out, bits);
}

std::string encodeHello(std::uint32_t sample_rate, std::uint32_t block_frames,
                        std::uint32_t window_blocks) {
  std::string out(kHelloMagic, 4);
  appendU32(out, kProtocolVersion);
  appendU32(out, sample_rate);
  appendU32(out, block_frames);
  appendU32(out, window_blocks);
  return out;
}

std::string encodeFileStart(const std::string& key, double duration_s) {
  std::string out(1, kFileStartTag);
  appendU32(out, static_cast<std::uint32_t>(key.size()));
  out += key;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &duration_s, sizeof bits);
  appendU64(out, bits);
  return out;
}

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

}  // namespace tv::detail
