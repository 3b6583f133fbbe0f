#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>

#include <unistd.h>

namespace tv::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const std::string name = "tv_test_" + std::to_string(::getpid()) + "_" +
                           std::to_string(counter++) + "_" + std::to_string(rd());
  path_ = fs::temp_directory_path() / name;
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void writeFile(const fs::path& path, const std::string& text) {
  writeFile(path, Bytes(text.begin(), text.end()));
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void putLE16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putLE32(Bytes& b, std::uint32_t v) {
  putLE16(b, v & 0xFFFFu);
  putLE16(b, v >> 16);
}
void putLE64(Bytes& b, std::uint64_t v) {
  putLE32(b, static_cast<std::uint32_t>(v));
  putLE32(b, static_cast<std::uint32_t>(v >> 32));
}
void putBE16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void putBE32(Bytes& b, std::uint32_t v) {
  putBE16(b, v >> 16);
  putBE16(b, v & 0xFFFFu);
}
void putText(Bytes& b, const std::string& four_cc) { b.insert(b.end(), four_cc.begin(), four_cc.end()); }
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes riffChunk(const std::string& id, const Bytes& body, bool pad) {
  Bytes b;
  putText(b, id);
  putLE32(b, static_cast<std::uint32_t>(body.size()));
  append(b, body);
  if (pad && body.size() % 2 == 1) b.push_back(0);
  return b;
}

Bytes fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  const std::uint32_t block_align = channels * (bits / 8u);
  Bytes b;
  putLE16(b, tag);
  putLE16(b, channels);
  putLE32(b, rate);
  putLE32(b, rate * block_align);
  putLE16(b, block_align);
  putLE16(b, bits);
  return b;
}

Bytes riffWave(const Bytes& chunks) {
  Bytes b;
  putText(b, "RIFF");
  putLE32(b, static_cast<std::uint32_t>(4 + chunks.size()));
  putText(b, "WAVE");
  append(b, chunks);
  return b;
}

Bytes canonicalWav(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                   std::uint16_t bits, const Bytes& data, std::uint32_t declared) {
  Bytes chunks = riffChunk("fmt ", fmtBody(tag, channels, rate, bits));
  putText(chunks, "data");
  putLE32(chunks, declared != 0 ? declared : static_cast<std::uint32_t>(data.size()));
  append(chunks, data);
  return riffWave(chunks);
}

Bytes pcm16(const std::vector<std::int16_t>& samples) {
  Bytes b;
  for (std::int16_t s : samples) putLE16(b, static_cast<std::uint16_t>(s));
  return b;
}

Bytes float32(const std::vector<float>& samples) {
  Bytes b;
  for (float s : samples) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &s, sizeof bits);
    putLE32(b, bits);
  }
  return b;
}

StreamCapture::StreamCapture(std::ostream& stream) : stream_(stream), saved_(stream.rdbuf()) {
  stream_.rdbuf(buffer_.rdbuf());
}

StreamCapture::~StreamCapture() { stream_.rdbuf(saved_); }

bool sameSamples(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
  }
  return true;
}

}  // namespace tv::test
