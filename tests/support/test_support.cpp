/*
 * Provides helpers shared by the tests: temporary directories removed on destruction, file reading
 * and writing, and byte builders for WAV, RF64, RIFX, Wave64 and AIFF images. The builders work in
 * layers: field writers feed chunk builders, and chunk bytes are appended into whole containers,
 * each returning a fresh byte vector. The remaining helpers capture a stream's output and compare
 * float vectors bit for bit. They also run resampling or loading either through the public entry
 * points or forced onto the scalar kernel, for tests parameterised over Kernel.
 */
#include "tests/support/test_support.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "replay/detail/loader.h"
#include "replay/detail/resample.h"
#include "replay/loading.h"
#include "replay/wav_writer.h"

namespace tv::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  // The name combines the process id, a per-process counter and a random number, so parallel test
  // processes and several directories in one process get distinct paths.
  const std::string name = "tv_test_" + std::to_string(::getpid()) + "_" +
                           std::to_string(counter++) + "_" + std::to_string(rd());
  path_ = fs::temp_directory_path() / name;
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing inside a destructor; leftovers
  // stay behind silently.
  fs::remove_all(path_, ec);
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  // Missing parent directories are created first, so a test can write nested paths inside a
  // TempDir.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A fatal assertion here only returns from writeFile; the calling test keeps running unless it
  // checks for a fatal failure.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void writeFile(const fs::path& path, const std::string& text) {
  writeFile(path, Bytes(text.begin(), text.end()));
}

std::string readFile(const fs::path& path) {
  // A missing or unreadable file yields an empty string rather than an error.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted because directory_iterator's order is unspecified, so results compare
  // deterministically.
  std::sort(names.begin(), names.end());
  return names;
}

void putLE16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putLE32(Bytes& b, std::uint32_t v) {
  // Writing the low half first gives little-endian order: 0x11223344 becomes 44 33 22 11.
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
void putText(Bytes& b, const std::string& four_cc) {
  b.insert(b.end(), four_cc.begin(), four_cc.end());
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

namespace {

// Id, size written by `put_size`, body, and a pad byte after an odd body when `pad` is set.
Bytes chunk(const std::string& id, const Bytes& body, bool pad,
            void (*put_size)(Bytes&, std::uint32_t)) {
  Bytes b;
  putText(b, id);
  put_size(b, static_cast<std::uint32_t>(body.size()));
  append(b, body);
  // The pad byte follows the body but is not counted in the size field.
  if (pad && body.size() % 2 == 1) b.push_back(0);
  return b;
}

}  // namespace

Bytes riffChunk(const std::string& id, const Bytes& body, bool pad) {
  return chunk(id, body, pad, putLE32);
}

Bytes fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  // Block align is channels times whole bytes per sample. 2 channels of 16 bits give 4, and at
  // 48000 Hz a byte rate of 192000.
  return rawFmtBody(tag, channels, rate, static_cast<std::uint16_t>(channels * (bits / 8u)), bits);
}

Bytes rawFmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                 std::uint16_t block_align, std::uint16_t bits) {
  Bytes b;
  putLE16(b, tag);
  putLE16(b, channels);
  putLE32(b, rate);
  putLE32(b, rate * block_align);
  putLE16(b, block_align);
  putLE16(b, bits);
  return b;
}

Bytes fmtChunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  return riffChunk("fmt ", fmtBody(tag, channels, rate, bits));
}

Bytes dataHeader(std::uint32_t declared) {
  Bytes b;
  putText(b, "data");
  putLE32(b, declared);
  return b;
}

Bytes riffWave(const Bytes& chunks) {
  Bytes b;
  putText(b, "RIFF");
  // The size counts "WAVE" plus the chunks, not the 8 bytes of the RIFF id and size field.
  putLE32(b, static_cast<std::uint32_t>(4 + chunks.size()));
  putText(b, "WAVE");
  append(b, chunks);
  return b;
}

Bytes canonicalWav(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                   std::uint16_t bits, const Bytes& data, std::uint32_t declared) {
  // Built by the library's own writer, so the bytes match what that writer produces for the same
  // format and declared size.
  return wavFileBytes({tag, channels, rate, bits}, data, declared);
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
    // Copies the float's bit pattern as it is, so NaN payloads and -0.0 reach the bytes unchanged.
    std::memcpy(&bits, &s, sizeof bits);
    putLE32(b, bits);
  }
  return b;
}

Bytes joinBytes(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) append(all, part);
  return all;
}

Bytes swapBytes(const Bytes& bytes, std::size_t width) {
  Bytes swapped = bytes;
  // A trailing run shorter than `width` is left as it is.
  for (std::size_t i = 0; i + width <= swapped.size(); i += width) {
    std::reverse(swapped.begin() + static_cast<std::ptrdiff_t>(i),
                 swapped.begin() + static_cast<std::ptrdiff_t>(i + width));
  }
  return swapped;
}

Bytes bigEndianChunk(const std::string& id, const Bytes& body, bool pad) {
  return chunk(id, body, pad, putBE32);
}

Bytes fmtBodyBE(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  const Bytes le = fmtBody(tag, channels, rate, bits);
  // Field widths of the 16-byte body: tag, channels, rate, byte rate, block align, bits.
  Bytes be;
  std::size_t at = 0;
  // Each field is reversed on its own; reversing the whole body at once would also reorder the
  // fields.
  for (std::size_t width : {2u, 2u, 4u, 4u, 2u, 2u}) {
    append(be, swapBytes(Bytes(le.begin() + static_cast<std::ptrdiff_t>(at),
                               le.begin() + static_cast<std::ptrdiff_t>(at + width)),
                         width));
    at += width;
  }
  return be;
}

Bytes rifxWave(const Bytes& chunks) {
  Bytes b;
  putText(b, "RIFX");
  putBE32(b, static_cast<std::uint32_t>(4 + chunks.size()));
  putText(b, "WAVE");
  append(b, chunks);
  return b;
}

Bytes rf64Wave(std::uint64_t data_size, std::uint64_t sample_count, const Bytes& chunks,
               std::uint32_t riff_size_field) {
  Bytes ds64;
  // 36 is the ds64 chunk: 8 bytes of id and size plus 28 of body. The header's own 32-bit size
  // field comes from riff_size_field, so tests choose it freely.
  putLE64(ds64, 4 + 36 + chunks.size());  // RIFF size: "WAVE", the ds64 chunk, the chunks
  putLE64(ds64, data_size);
  putLE64(ds64, sample_count);
  putLE32(ds64, 0);  // no table entries
  Bytes b;
  putText(b, "RF64");
  putLE32(b, riff_size_field);
  putText(b, "WAVE");
  append(b, riffChunk("ds64", ds64));
  append(b, chunks);
  return b;
}

namespace {

// Wave64 GUIDs: "riff" has its own tail; every chunk GUID is its code and one shared tail.
const Bytes kWave64RiffTail = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                               0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const Bytes kWave64ChunkTail = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

}  // namespace

Bytes wave64Chunk(const std::string& four_cc, const Bytes& body, std::uint64_t size) {
  Bytes b;
  putText(b, four_cc);
  append(b, kWave64ChunkTail);
  // A size of 0 selects the default: 16-byte GUID, 8-byte size and the body, so 24 + body. The
  // alignment padding added below is not counted.
  putLE64(b, size != 0 ? size : 24 + body.size());
  append(b, body);
  while (b.size() % 8 != 0) b.push_back(0);
  return b;
}

Bytes wave64(const Bytes& chunks) {
  Bytes b;
  putText(b, "riff");
  append(b, kWave64RiffTail);
  // 40 is the riff GUID (16 bytes), this size field (8) and the wave GUID (16).
  putLE64(b, 40 + chunks.size());
  putText(b, "wave");
  append(b, kWave64ChunkTail);
  append(b, chunks);
  return b;
}

Bytes aiffForm(const std::string& form_type, const Bytes& chunks) {
  Bytes b;
  putText(b, "FORM");
  putBE32(b, static_cast<std::uint32_t>(4 + chunks.size()));
  putText(b, form_type);
  append(b, chunks);
  return b;
}

Bytes extended80(std::uint32_t value) {
  Bytes b;
  // Zero has no set bit to normalise, so it is ten zero bytes; otherwise `top` finds the highest
  // set bit.
  if (value == 0) return Bytes(10, 0);
  int top = 31;
  while ((value >> top) == 0) --top;
  putBE16(b, static_cast<std::uint32_t>(16383 + top));                // sign 0, biased exponent
  // Example: 16000 has top 13, so the exponent field is 16396 and the mantissa is 16000 shifted
  // left by 50, putting its leading 1 in bit 63.
  const std::uint64_t mantissa = std::uint64_t{value} << (63 - top);  // integer bit explicit
  putBE32(b, static_cast<std::uint32_t>(mantissa >> 32));
  putBE32(b, static_cast<std::uint32_t>(mantissa));
  return b;
}

Bytes commBody(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits, std::uint32_t rate,
               const std::string& compression) {
  Bytes b;
  putBE16(b, channels);
  putBE32(b, frames);
  putBE16(b, bits);
  append(b, extended80(rate));
  // An empty compression string writes the shorter form, with no compression type or name.
  if (!compression.empty()) {
    putText(b, compression);
    putBE16(b, 0);  // empty name: length byte 0 and its pad
  }
  return b;
}

Bytes ssndBody(const Bytes& samples, std::uint32_t offset) {
  Bytes b;
  putBE32(b, offset);
  putBE32(b, 0);
  // `offset` filler bytes of 0xEE lie between the two header fields and the samples, and a reader
  // must skip them; the block size field is 0.
  b.insert(b.end(), offset, 0xEE);
  append(b, samples);
  return b;
}

StreamCapture::StreamCapture(std::ostream& stream) : stream_(stream), saved_(stream.rdbuf()) {
  // Until destruction, everything written to the stream goes into buffer_. Nested captures of one
  // stream must end in reverse order, or the wrong buffer is restored.
  stream_.rdbuf(buffer_.rdbuf());
}

StreamCapture::~StreamCapture() { stream_.rdbuf(saved_); }

bool sameSamples(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Two NaNs count as equal whatever their payloads. Every other pair must match bit for bit, so
    // 0.0 and -0.0 differ.
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
  }
  return true;
}

std::vector<float> resampleOn(Kernel kernel, const std::vector<float>& input,
                              std::uint32_t source_rate, std::uint32_t target_rate) {
  // Kernel::fastest goes through the public entry point; any other value forces the scalar kernel.
  if (kernel == Kernel::fastest) return resampleLinear(input, source_rate, target_rate);
  return detail::resampleLinearWith(detail::ResampleKernel::scalar, input, source_rate,
                                    target_rate);
}

bool loadOn(Kernel kernel, const fs::path& wav, const ReplayConfig& cfg, ReplayResult& result,
            std::vector<float>& samples) {
  if (kernel == Kernel::fastest) return loadAndPrepare(wav, cfg, result, samples);
  // The source information the scalar path reports is discarded.
  std::optional<WavSourceInfo> source;
  return detail::loadAndPrepareWith(detail::ResampleKernel::scalar, wav, cfg, result, samples,
                                    source);
}

std::string kernelName(const ::testing::TestParamInfo<Kernel>& info) {
  // Used as test-name suffixes; any value other than scalar is named fastest.
  return info.param == Kernel::scalar ? "scalar" : "fastest";
}

void PrintTo(Kernel kernel, std::ostream* out) {
  *out << (kernel == Kernel::scalar ? "scalar kernel" : "fastest kernel");
}

}  // namespace tv::test
