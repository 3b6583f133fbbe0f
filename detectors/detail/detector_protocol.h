// The process detector protocol's messages as bytes: what tv_replay writes to a detector process
// and how it reads the answers. All numbers little-endian; docs/detectors.md is the user's page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "detectors/file_detector.h"

namespace tv::detail {

// The version field of the tool's hello, kept at 1 so that children of the first version see the
// very bytes they always did; a child answers with the version it speaks: 1 or 2.
constexpr std::uint32_t kProtocolVersion = 1;
constexpr std::uint32_t kProtocolVersion2 = 2;
constexpr char kHelloMagic[] = "TVDP";     // starts the hello and the child's answer to it
constexpr char kFileEndAnswer[] = "TVDE";  // the child's answer to a file end
constexpr std::size_t kHelloAnswerBytes = 8;
constexpr std::size_t kConfidenceBytes = 4;
constexpr std::size_t kFileEndAnswerBytes = 4;
constexpr char kFileStartTag = 'S';
constexpr char kBlockTag = 'B';
constexpr char kFileEndTag = 'E';

// Version 2's answers. A block is answered by its f32 confidence, a u32 count and that many
// detections (f64 time in seconds from the file's start, f32 score); the file end by "TVDE", a u32
// count and that many detections; the hello by "TVDP", u32 2 and a description: u32 flags (bit 0:
// the detections are the triggers), u32 rate count, that many u32 rates, u32 name length, name,
// u32 version length, version.
constexpr std::size_t kDetectionBytes = 12;
constexpr std::size_t kMaxDetectionsPerAnswer = 4096;
constexpr std::size_t kMaxRates = 64;
constexpr std::size_t kMaxDescriptionText = 4096;
constexpr std::uint32_t kReportsDetectionsFlag = 1;

// What the bytes received so far tell of an answer's size.
struct AnswerFrame {
  std::size_t size = 0;  // its whole size; 0 while more bytes are needed to tell
  bool garbage = false;  // a count or length beyond the limits above
};

// The frame of a version 2 answer to a block or a file end: 4 bytes, a u32 count, the detections.
AnswerFrame countedAnswerFrame(const char* bytes, std::size_t available);

// The frame of a hello answer: 8 bytes, and for version 2 the description.
AnswerFrame helloAnswerFrame(const char* bytes, std::size_t available);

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
// The detections of a version 2 answer that countedAnswerFrame found whole, appended to `out`.
void decodeDetections(const char* answer, std::vector<Detection>& out);

// The description of a version 2 hello answer that helloAnswerFrame found whole.
DetectorInfo decodeDescription(const char* answer);

// Test and example helpers: a version 2 block answer, file-end answer and hello answer as bytes.
std::string encodeBlockAnswer(float confidence, const std::vector<Detection>& detections);
std::string encodeFileEndAnswer(const std::vector<Detection>& detections);
std::string encodeHelloAnswer(const DetectorInfo& info);

}  // namespace tv::detail
