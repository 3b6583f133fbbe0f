// Explanations the tool adds to what the loader says: after a refused file, one hint naming what
// the file is and, for a format the loader does not decode, a conversion command; for a file whose
// header promises more audio than the file holds (a header never finalised, a truncated copy), a
// note. Both come from the library's header probe (replay/format_sniff.h), so the loader's own
// messages stay as they are; only their wording lives here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "replay/format_sniff.h"

namespace tv::cli {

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
