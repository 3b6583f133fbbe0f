// What a file's header says it is, as far as the tool's explanations need it: the container, the
// format chunk's fields and the data chunk's declared size and place. The walk uses the decoder's
// chunk reader, so every chunk size is checked against the file before the walk moves past it and
// no header, however crafted, keeps it from ending. Nothing is decoded and nothing is printed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tv {

// What the header of a file says.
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

// Walks the chunk headers of the regular file `path` (links followed) up to its first data chunk,
// reading only the format chunk's body besides; nothing when it is not a regular file or does not
// open. Never throws for the file's content.
std::optional<HeaderProbe> probeHeaderOf(const std::filesystem::path& path);

}  // namespace tv
