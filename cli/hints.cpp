#include "cli/hints.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "replay/audio_source.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

// Enough for any header the hints look at; chunks beyond it are not needed to name a format.
constexpr std::size_t kHeadBytes = 64 * 1024;
// A data size a writer leaves when it cannot seek back to the header (a pipe, a live stream).
constexpr std::uint64_t kUnsetDataSize = 0xFFFFFFFFu;

// Little- or big-endian fields of the probed bytes; reads past the end give 0.
struct Fields {
  const std::string& bytes;
  bool big_endian;

  bool holds(std::size_t pos, std::size_t length) const {
    return pos <= bytes.size() && length <= bytes.size() - pos;
  }
  std::uint64_t read(std::size_t pos, std::size_t length) const {
    if (!holds(pos, length)) return 0;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[pos + (big_endian ? i : length - 1 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  }
  std::uint16_t u16(std::size_t pos) const { return static_cast<std::uint16_t>(read(pos, 2)); }
  std::uint32_t u32(std::size_t pos) const { return static_cast<std::uint32_t>(read(pos, 4)); }
  std::string id(std::size_t pos) const { return holds(pos, 4) ? bytes.substr(pos, 4) : ""; }
};

void readFormat(const Fields& f, std::size_t body, std::uint64_t size, HeaderProbe& probe) {
  if (size < 16 || !f.holds(body, 16)) return;
  probe.has_format = true;
  probe.format_tag = f.u16(body);
  probe.channels = f.u16(body + 2);
  probe.sample_rate = f.u32(body + 4);
  probe.bits = f.u16(body + 14);
  if (probe.format_tag == 0xFFFE && size >= 40) probe.format_tag = f.u16(body + 24);
}

void foundData(std::uint64_t size, std::size_t body, HeaderProbe& probe) {
  probe.data_before_format = !probe.has_format;
  probe.data_size = size;
  probe.data_offset = body;
}

// RIFF, RIFX and RF64: 4-byte ids and 32-bit sizes, bodies padded to even sizes, from byte 12.
void walkRiff(const Fields& f, HeaderProbe& probe) {
  std::uint64_t pos = 12;
  while (f.holds(static_cast<std::size_t>(pos), 8)) {
    const auto at = static_cast<std::size_t>(pos);
    const std::string id = f.id(at);
    const std::uint64_t size = f.u32(at + 4);
    if (id == "data") {
      // RF64 keeps the real size in its "ds64" chunk, at byte 28.
      const bool rf64 = probe.magic == "RF64" && size == kUnsetDataSize && f.id(12) == "ds64";
      return foundData(rf64 ? f.read(28, 8) : size, at + 8, probe);
    }
    if (id == "fmt ") readFormat(f, at + 8, size, probe);
    pos += 8 + size + (size & 1u);
  }
}

// Wave64: 16-byte GUIDs that start with the chunk's four letters, 64-bit sizes counting the
// 24-byte header, chunks aligned to 8 bytes, from byte 40.
void walkWave64(const Fields& f, HeaderProbe& probe) {
  std::uint64_t pos = 40;
  while (f.holds(static_cast<std::size_t>(pos), 24)) {
    const auto at = static_cast<std::size_t>(pos);
    const std::uint64_t size = f.read(at + 16, 8);
    if (size < 24) return;
    if (f.id(at) == "data") return foundData(size - 24, at + 24, probe);
    if (f.id(at) == "fmt ") readFormat(f, at + 24, size - 24, probe);
    pos += (size + 7) / 8 * 8;
  }
}

// The whole-number part of an 80-bit extended float (AIFF's sample rate).
std::uint32_t extendedRate(const Fields& f, std::size_t pos) {
  const int exponent = (f.u16(pos) & 0x7FFF) - 16383;
  const std::uint64_t mantissa = f.read(pos + 2, 8);
  if (exponent < 0 || exponent > 31) return 0;
  return static_cast<std::uint32_t>(mantissa >> (63 - exponent));
}

// AIFF and AIFC: big-endian, bodies padded to even sizes, from byte 12.
void walkAiff(const Fields& f, HeaderProbe& probe) {
  std::uint64_t pos = 12;
  while (f.holds(static_cast<std::size_t>(pos), 8)) {
    const auto at = static_cast<std::size_t>(pos);
    const std::string id = f.id(at);
    const std::uint64_t size = f.u32(at + 4);
    if (id == "COMM" && size >= 18 && f.holds(at + 8, 18)) {
      probe.has_format = true;
      probe.format_tag = 1;
      probe.channels = f.u16(at + 8);
      probe.bits = f.u16(at + 14);
      probe.sample_rate = extendedRate(f, at + 16);
      if (probe.magic == "AIFC" && size >= 22) probe.compression = f.id(at + 26);
    } else if (id == "SSND" && size >= 8) {
      const std::uint64_t offset = f.u32(at + 8);
      return foundData(size - 8 - std::min(offset, size - 8), at + 16 + offset, probe);
    }
    pos += 8 + size + (size & 1u);
  }
}

std::string seconds(double s) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << s;
  return text.str();
}

// `path` quoted for a POSIX shell.
std::string quoted(const fs::path& path) {
  std::string text = "'";
  for (const char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

fs::path beside(const fs::path& path, const std::string& suffix) {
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
  for (char& c : text) c = (c >= 0x20 && c < 0x7F) ? c : '.';
  return text;
}

// What the encoding is and how to convert it, for the encodings the loader does not decode.
std::optional<std::string> codecHint(const HeaderProbe& probe, const fs::path& path) {
  const std::string bits = std::to_string(probe.bits);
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

HeaderProbe probeHeader(const std::string& head, std::uint64_t file_size) {
  HeaderProbe probe;
  probe.file_size = file_size;
  probe.first_bytes = head.substr(0, 4);
  const std::string& magic = probe.first_bytes;
  const std::string form = head.size() >= 12 ? head.substr(8, 4) : "";
  if ((magic == "RIFF" || magic == "RIFX" || magic == "RF64") && form == "WAVE") {
    probe.magic = magic;
    walkRiff(Fields{head, magic == "RIFX"}, probe);
  } else if (magic == "riff" && head.size() >= 40) {
    probe.magic = "W64";
    walkWave64(Fields{head, false}, probe);
  } else if (magic == "FORM" && (form == "AIFF" || form == "AIFC")) {
    probe.magic = form;
    walkAiff(Fields{head, true}, probe);
  }
  return probe;
}

std::optional<HeaderProbe> probeHeaderOf(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || !in) return std::nullopt;
  std::string head(kHeadBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return probeHeader(head, size);
}

std::optional<std::string> refusalHint(const HeaderProbe& probe, const fs::path& path) {
  if (probe.file_size == 0) return "the file is empty";
  if (probe.magic.empty()) {
    return "not a WAV or AIFF file: it starts with \"" + printableStart(probe.first_bytes) + "\"";
  }
  if (probe.data_before_format) {
    return "the \"data\" chunk comes before the format chunk; the decoder needs the format first";
  }
  if (!probe.has_format || !probe.data_size) {
    return "a " + probe.magic + " header cut short: no " +
           (probe.has_format ? std::string("audio data chunk") : std::string("format chunk")) +
           " in the file's " + std::to_string(probe.file_size) + " bytes";
  }
  if (probe.sample_rate == 0) return "the header declares a sample rate of 0 Hz";
  if (probe.channels == 0) return "the header declares 0 channels";
  if (const std::optional<std::string> note = sizeNote(probe, path)) return note;
  return codecHint(probe, path);
}

std::optional<std::string> sizeNote(const HeaderProbe& probe, const fs::path& path) {
  const bool plain_samples = probe.format_tag == 1 || probe.format_tag == 3;
  if (!probe.has_format || !probe.data_size || !plain_samples || probe.sample_rate == 0 ||
      probe.channels == 0 || probe.bits == 0) {
    return std::nullopt;
  }
  const std::uint64_t present =
      probe.file_size > probe.data_offset ? probe.file_size - probe.data_offset : 0;
  const std::uint64_t declared = *probe.data_size;
  const bool unset = (probe.magic == "RIFF" || probe.magic == "RIFX") &&
                     (declared == 0 || declared == kUnsetDataSize);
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
