// Explanations the tool adds to what the loader says: after a refused file, one hint naming what
// the file is and, for a format the loader does not decode, a conversion command; for a file whose
// header promises more audio than the file holds (a header never finalised, a truncated copy), a
// note. Both come from a small probe of the file's first bytes, independent of the decoder, so the
// loader's own messages stay as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tv::cli {

// What the first bytes of a file say, as far as the hints need it.
struct HeaderProbe {
  std::uint64_t file_size = 0;
  std::string first_bytes;  // up to four
  std::string magic;        // the container: "RIFF", "RIFX", "RF64", "W64", "AIFF", "AIFC"; empty
                            // when the file is none of them
  bool has_format = false;  // a "fmt " (or AIFF "COMM") chunk was read whole
  std::uint16_t format_tag = 0;  // extensible files give their sub-format's tag
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 0;
  std::string compression;                 // AIFC compression type
  bool data_before_format = false;         // a "data" chunk came before any "fmt " chunk
  std::optional<std::uint64_t> data_size;  // as the "data" chunk's header declares it
  std::uint64_t data_offset = 0;           // where the "data" chunk's body starts
};

// Probes `head`, the first bytes of a file of `file_size` bytes.
HeaderProbe probeHeader(const std::string& head, std::uint64_t file_size);

// Reads the first bytes of `path` and probes them; nothing when it cannot be read.
std::optional<HeaderProbe> probeHeaderOf(const std::filesystem::path& path);

// What the file is, for a file the loader refused, and a conversion command when it is a format
// the loader does not decode; nothing when the probe has nothing to add. `path` names the file
// in the command.
std::optional<std::string> refusalHint(const HeaderProbe& probe, const std::filesystem::path& path);

// "header declares N s but the file holds M s: ..." when the header's data size is a
// placeholder (0 or 0xFFFFFFFF, left by a writer that could not seek back) or larger than what
// the file holds (a truncated copy), with what to do; nothing otherwise.
std::optional<std::string> sizeNote(const HeaderProbe& probe, const std::filesystem::path& path);

// The line "  hint: <text>\n" that follows a refusal of `path` (refusalHint of its header), or ""
// when the probe finds nothing to say.
std::string refusalHintLine(const std::filesystem::path& path);

// Writes refusalHintLine(path) on std::cerr.
void printRefusalHint(const std::filesystem::path& path);

// Writes "note: <path>: <sizeNote>" on std::cerr for a file that loaded, when there is a note.
void printSizeNote(const std::filesystem::path& path);

}  // namespace tv::cli
