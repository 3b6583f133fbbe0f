// Helpers shared by the test programs: private temporary directories, little byte builders for
// crafting WAV/AIFF files, capture of std::cout / std::cerr, and the choice of resample kernel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "replay/records.h"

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
// The sorted names in `dir`, to see that nothing (a temporary file, say) was left behind.
std::vector<std::string> namesIn(const std::filesystem::path& dir);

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

// A "fmt " body with every field given, for limits that fmtBody's derived fields cannot reach.
Bytes rawFmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                 std::uint16_t block_align, std::uint16_t bits);

// A "fmt " chunk holding fmtBody(tag, channels, rate, bits).
Bytes fmtChunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);

// A little-endian "data" chunk header declaring `declared` bytes, without a body.
Bytes dataHeader(std::uint32_t declared);

// "RIFF" <size> "WAVE" followed by `chunks` (RIFF size = 4 + chunks' length).
Bytes riffWave(const Bytes& chunks);

// A canonical 44-byte-header WAV of the given format holding `data` (tv::wavFileBytes); `declared`
// overrides the data size field when non-zero.
Bytes canonicalWav(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                   std::uint16_t bits, const Bytes& data, std::uint32_t declared = 0);

// 16-bit little-endian PCM bytes of `samples`.
Bytes pcm16(const std::vector<std::int16_t>& samples);
// 32-bit little-endian IEEE float bytes of `samples`.
Bytes float32(const std::vector<float>& samples);

// ---- Other containers the decoder reads ----------------------------------------------------

// `parts` one after another.
Bytes joinBytes(const std::vector<Bytes>& parts);

// Reverses the byte order within each `width`-byte group: little-endian samples to big-endian.
Bytes swapBytes(const Bytes& bytes, std::size_t width);

// A big-endian chunk (RIFX and AIFF framing): id, big-endian size, body, and a pad byte after an
// odd body when `pad` is set.
Bytes bigEndianChunk(const std::string& id, const Bytes& body, bool pad = true);

// fmtBody with its fields big-endian, for RIFX.
Bytes fmtBodyBE(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);

// "RIFX" <big-endian size> "WAVE" followed by `chunks`.
Bytes rifxWave(const Bytes& chunks);

// "RF64" 0xFFFFFFFF "WAVE", a "ds64" chunk (RIFF size, `data_size`, `sample_count`, an empty
// table), then `chunks`. `riff_size_field` replaces the 0xFFFFFFFF.
Bytes rf64Wave(std::uint64_t data_size, std::uint64_t sample_count, const Bytes& chunks,
               std::uint32_t riff_size_field = 0xFFFFFFFFu);

// A Wave64 chunk: the GUID of `four_cc` ("fmt ", "data", "fact", ...), a 64-bit size that counts
// the 24-byte header (`size` overrides it when non-zero), the body, zeros up to a multiple of 8.
Bytes wave64Chunk(const std::string& four_cc, const Bytes& body, std::uint64_t size = 0);

// The Wave64 "riff" GUID, the 64-bit file size, the "wave" GUID, then `chunks`.
Bytes wave64(const Bytes& chunks);

// "FORM" <big-endian size> `form_type` ("AIFF" or "AIFC") followed by `chunks`.
Bytes aiffForm(const std::string& form_type, const Bytes& chunks);

// An 80-bit extended float holding the whole number `value` (AIFF's sample rate field).
Bytes extended80(std::uint32_t value);

// A "COMM" body: channels, frames, sample size, rate; when `compression` is given (AIFC), the
// compression type and an empty name follow.
Bytes commBody(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits, std::uint32_t rate,
               const std::string& compression = "");

// An "SSND" body: `offset`, block size 0, `offset` filler bytes, then `samples`.
Bytes ssndBody(const Bytes& samples, std::uint32_t offset = 0);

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

// ---- Resample kernels ----------------------------------------------------------------------

// The interpolation kernel a test runs on: the fastest the CPU has (AVX2 where present), or the
// scalar one pinned.
enum class Kernel { fastest, scalar };

// Fixture of a suite that runs each test once per kernel, GetParam() naming it:
//   INSTANTIATE_TEST_SUITE_P(EachKernel, MySuite, test::kEachKernel, test::kernelName);
class KernelTest : public ::testing::TestWithParam<Kernel> {};

// tv::resampleLinear on `kernel`: the public function itself for the fastest one.
std::vector<float> resampleOn(Kernel kernel, const std::vector<float>& input,
                              std::uint32_t source_rate, std::uint32_t target_rate);

// tv::loadAndPrepare on `kernel`: the public function itself for the fastest one.
bool loadOn(Kernel kernel, const std::filesystem::path& wav, const ReplayConfig& cfg,
            ReplayResult& result, std::vector<float>& samples);

inline const auto kEachKernel = ::testing::Values(Kernel::fastest, Kernel::scalar);
std::string kernelName(const ::testing::TestParamInfo<Kernel>& info);
void PrintTo(Kernel kernel, std::ostream* out);  // names the kernel in failure messages

}  // namespace tv::test
