// Helpers shared by the test programs: private temporary directories, little byte builders for
// crafting WAV/AIFF files, and capture of std::cout / std::cerr.
#pragma once

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tv::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under the system temporary directory, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path` (creating parent directories); fails the test when it cannot.
void writeFile(const std::filesystem::path& path, const Bytes& bytes);
void writeFile(const std::filesystem::path& path, const std::string& text);
std::string readFile(const std::filesystem::path& path);

// Appending byte builders.
void putLE16(Bytes& b, std::uint32_t v);
void putLE32(Bytes& b, std::uint32_t v);
void putLE64(Bytes& b, std::uint64_t v);
void putBE16(Bytes& b, std::uint32_t v);
void putBE32(Bytes& b, std::uint32_t v);
void putText(Bytes& b, const std::string& four_cc);
void append(Bytes& b, const Bytes& more);

// A RIFF chunk: id, little-endian size, body, and a pad byte after an odd body when `pad` is set.
Bytes riffChunk(const std::string& id, const Bytes& body, bool pad = true);

// The 16-byte body of a "fmt " chunk.
Bytes fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);

// "RIFF" <size> "WAVE" followed by `chunks` (RIFF size = 4 + chunks' length).
Bytes riffWave(const Bytes& chunks);

// A canonical 44-byte-header WAV of the given format holding `data`; `declared` overrides the
// data size field when non-zero.
Bytes canonicalWav(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                   std::uint16_t bits, const Bytes& data, std::uint32_t declared = 0);

// 16-bit little-endian PCM bytes of `samples`.
Bytes pcm16(const std::vector<std::int16_t>& samples);
// 32-bit little-endian IEEE float bytes of `samples`.
Bytes float32(const std::vector<float>& samples);

// Redirects a standard stream into a string for the capture's lifetime.
class StreamCapture {
 public:
  explicit StreamCapture(std::ostream& stream);
  ~StreamCapture();
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  std::string text() const { return buffer_.str(); }

 private:
  std::ostream& stream_;
  std::streambuf* saved_;
  std::ostringstream buffer_;
};

// Equality of sample vectors where NaN equals NaN and every other value compares bit for bit.
bool sameSamples(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace tv::test
