// The process detector protocol's messages as bytes: what tv_replay writes to a detector process
// and how it reads the answers. All numbers little-endian; docs/detectors.md is the user's page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tv::detail {

constexpr std::uint32_t kProtocolVersion = 1;
constexpr char kHelloMagic[] = "TVDP";     // starts the hello and the child's answer to it
constexpr char kFileEndAnswer[] = "TVDE";  // the child's answer to a file end
constexpr std::size_t kHelloAnswerBytes = 8;
constexpr std::size_t kConfidenceBytes = 4;
constexpr std::size_t kFileEndAnswerBytes = 4;
constexpr char kFileStartTag = 'S';
constexpr char kBlockTag = 'B';
constexpr char kFileEndTag = 'E';

// "TVDP", version, sample rate, block size, window: 20 bytes.
std::string encodeHello(std::uint32_t sample_rate, std::uint32_t block_frames,
                        std::uint32_t window_blocks);

// 'S', key length, key bytes, duration in seconds as a float64.
std::string encodeFileStart(const std::string& key, double duration_s);

// Appends 'B', count, count float32 samples to `out`.
void appendBlock(std::string& out, const float* samples, std::uint64_t count);

// 'E'.
std::string encodeFileEnd();

// The protocol version of an 8-byte hello answer; nullopt when it does not start with "TVDP".
std::optional<std::uint32_t> decodeHelloAnswer(const char* bytes);

// The float32 at `bytes`.
float decodeConfidence(const char* bytes);

// ---- The detector's side (replay/detector_host.h) -----------------------------------------------

// The little-endian u32 at `bytes`.
std::uint32_t readU32(const char* bytes);

// "TVDP" and kProtocolVersion: the answer to a hello.
std::string encodeHelloAnswer();

// Appends one confidence as a float32.
void appendConfidence(std::string& out, float confidence);

}  // namespace tv::detail
