/*
 * Explains, from a probed header, why the loader refused an audio file or why its data size looks
 * wrong, with a shell command to convert or repair it where one applies. refusalHint checks the
 * probe in a fixed order: empty file, missing chunks, zero rate or channels, declared size
 * (sizeNote), then encoding (codecHint). The first check that matches gives the hint.
 * refusalHintLine and the two print functions probe the file themselves and write to stderr.
 */
#include "cli/hints.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>

#include "replay/audio_source.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

// A data size a writer leaves when it cannot seek back to the header (a pipe, a live stream).
constexpr std::uint64_t kUnsetDataSize = 0xFFFFFFFFu;

std::string seconds(double s) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << s;
  return text.str();
}

// `path` quoted for a POSIX shell.
std::string quoted(const fs::path& path) {
  std::string text = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen), so it's.wav reads
  // 'it'\''s.wav'.
  for (const char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

fs::path beside(const fs::path& path, const std::string& suffix) {
  // The output always ends in .wav in the same folder: /a/x.aiff with "-16bit" gives
  // /a/x-16bit.wav.
  return path.parent_path() / (path.stem().string() + suffix + ".wav");
}

std::string toSixteenBit(const fs::path& path) {
  return "convert it: sox " + quoted(path) + " -b 16 -e signed-integer " +
         quoted(beside(path, "-16bit"));
}

std::string toFloat(const fs::path& path) {
  return "convert it: ffmpeg -i " + quoted(path) + " -c:a pcm_f32le " +
         quoted(beside(path, "-f32"));
}

const char* codecName(std::uint16_t tag) {
  switch (tag) {
    case 0x0002:
      return "Microsoft ADPCM";
    case 0x0006:
      return "A-law";
    case 0x0007:
      return "mu-law";
    case 0x0011:
      return "IMA ADPCM";
    case 0x0031:
      return "GSM 6.10";
    case 0x0050:
    case 0x0055:
      return "MPEG audio";
    default:
      return nullptr;
  }
}

// The AIFC compression types the loader decodes (the others are refused when opened).
bool decodedCompression(const std::string& type) {
  static const char* const kDecoded[] = {"NONE", "raw ", "sowt", "fl32", "FL32", "fl64",
                                         "FL64", "alaw", "ALAW", "ulaw", "ULAW"};
  return std::find(std::begin(kDecoded), std::end(kDecoded), type) != std::end(kDecoded);
}

// The first bytes as text, bytes outside printable ASCII shown as '.'.
std::string printableStart(const std::string& first_bytes) {
  std::string text = first_bytes;
  // Byte 0x7F and everything above it become '.', whether char is signed (negative values) or not.
  for (char& c : text) c = (c >= 0x20 && c < 0x7F) ? c : '.';
  return text;
}

// What the encoding is and how to convert it, for the encodings the loader does not decode.
std::optional<std::string> codecHint(const HeaderProbe& probe, const fs::path& path) {
  const std::string bits = std::to_string(probe.bits);
  // Checks run in this order: an AIFC compression outside the decoded list, a format tag with a
  // known codec name, integer PCM other than 16 bits, float other than 32 bits, then any other
  // tag. Plain 16-bit PCM and 32-bit float give no hint.
  if (!probe.compression.empty() && !decodedCompression(probe.compression)) {
    return "AIFC compression \"" + probe.compression + "\", which is not decoded; " +
           toSixteenBit(path);
  }
  if (const char* name = codecName(probe.format_tag)) {
    return std::string(name) + " (format tag " + std::to_string(probe.format_tag) +
           "), which is not decoded; " + toSixteenBit(path);
  }
  if (probe.format_tag == 1 && probe.bits != 16) {
    return bits + "-bit integer PCM; only 16-bit integer and 32-bit float are decoded; " +
           toSixteenBit(path);
  }
  if (probe.format_tag == 3 && probe.bits != 32) {
    return bits + "-bit float; only 16-bit integer and 32-bit float are decoded; " + toFloat(path);
  }
  if (probe.format_tag != 1 && probe.format_tag != 3) {
    return "format tag " + std::to_string(probe.format_tag) + ", which is not decoded; " +
           toSixteenBit(path);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refusalHint(const HeaderProbe& probe, const fs::path& path) {
  // Each check assumes the earlier ones passed, so the first problem found is the one reported.
  if (probe.file_size == 0) return "the file is empty";
  if (probe.magic.empty()) {
    return "not a WAV or AIFF file: it starts with \"" + printableStart(probe.first_bytes) + "\"";
  }
  if (probe.data_before_format) {
    return "the \"data\" chunk comes before the format chunk; the decoder needs the format first";
  }
  // A missing format chunk is named before a missing data chunk, and both hints give the file's
  // size in bytes.
  if (!probe.has_format || !probe.data_size) {
    return "a " + probe.magic + " header cut short: no " +
           (probe.has_format ? std::string("audio data chunk") : std::string("format chunk")) +
           " in the file's " + std::to_string(probe.file_size) + " bytes";
  }
  if (probe.sample_rate == 0) return "the header declares a sample rate of 0 Hz";
  if (probe.channels == 0) return "the header declares 0 channels";
  // The size check comes before the encoding check. sizeNote stays silent for tags other than 1
  // and 3, which leaves those to codecHint.
  if (const std::optional<std::string> note = sizeNote(probe, path)) return note;
  return codecHint(probe, path);
}

std::optional<std::string> sizeNote(const HeaderProbe& probe, const fs::path& path) {
  const bool plain_samples = probe.format_tag == 1 || probe.format_tag == 3;
  // Every field the duration arithmetic uses must be present and nonzero, or no note can be
  // computed and a zero rate, channel count or bit depth would divide by zero.
  if (!probe.has_format || !probe.data_size || !plain_samples || probe.sample_rate == 0 ||
      probe.channels == 0 || probe.bits == 0) {
    return std::nullopt;
  }
  const std::uint64_t present =
      probe.file_size > probe.data_offset ? probe.file_size - probe.data_offset : 0;
  const std::uint64_t declared = *probe.data_size;
  const bool unset = (probe.magic == "RIFF" || probe.magic == "RIFX") &&
                     (declared == 0 || declared == kUnsetDataSize);
  // Silent when the declared size fits in the file, unless a RIFF or RIFX size is unset (0 or
  // kUnsetDataSize) while data follows.
  if (!(unset && present > 0) && declared <= present) return std::nullopt;
  const double bytes_per_second =
      static_cast<double>(probe.sample_rate) * probe.channels * ((probe.bits + 7) / 8);
  const std::string difference =
      "header declares " + seconds(static_cast<double>(declared) / bytes_per_second) +
      " s but the file holds " + seconds(static_cast<double>(present) / bytes_per_second) + " s: ";
  if (unset) {
    return difference + "was it written to a pipe? sox " + quoted(path) + " " +
           quoted(beside(path, "-fixed")) +
           " rewrites the header; run --read-to-end reads it "
           "to its end";
  }
  return difference + "the file looks truncated (an interrupted copy or download?)";
}

std::string refusalHintLine(const fs::path& path) {
  // Compressed containers and files whose header cannot be probed get no hint. The hint line is
  // indented under the error and ends in a line feed.
  if (compressedContainerOf(path)) return {};
  const std::optional<HeaderProbe> probe = probeHeaderOf(path);
  if (!probe) return {};
  const std::optional<std::string> hint = refusalHint(*probe, path);
  return hint ? "  hint: " + *hint + "\n" : std::string();
}

void printRefusalHint(const fs::path& path) { std::cerr << refusalHintLine(path); }

void printSizeNote(const fs::path& path) {
  const std::optional<HeaderProbe> probe = probeHeaderOf(path);
  if (!probe) return;
  if (const std::optional<std::string> note = sizeNote(*probe, path)) {
    std::cerr << "note: " + path.string() + ": " + *note + "\n";
  }
}

}  // namespace tv::cli
