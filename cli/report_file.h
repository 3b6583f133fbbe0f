// Safe writing of the tool's output files: never over one of its inputs, and never half-written
// over a good file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tv::cli {

// Fills a file at the given path and tells whether it was written completely.
using FileWriter = std::function<bool(const std::filesystem::path& path)>;

// Creates a temporary file beside `target`, lets `write` fill it, and renames it over `target`, so
// an interrupted run leaves either the old file or the new one. The new file gets the usual mode
// (0666 less the umask). Returns why it failed, or nothing; after a failure, or an exception from
// `write` (returned as its message), the temporary file is removed and `target` is untouched.
std::optional<std::string> replaceFile(const std::filesystem::path& target,
                                       const FileWriter& write);

// Whether replaceFile could write `target`, found before any work is done: a temporary file is
// created beside it and removed. Returns the OS reason it cannot ("No such file or directory",
// "Permission denied", "Is a directory" for a directory in its place), or nothing. A disk that
// fills up later is only found when the file is written.
std::optional<std::string> probeDestination(const std::filesystem::path& target);

// Writes `text` to `path`, creating or truncating it; true when it was opened and all was written.
bool writeTextFile(const std::filesystem::path& path, const std::string& text);

// The first of `inputs` that is the same file as `target` (by any path: links and hard links
// included), or nothing; nothing also when `target` does not exist or cannot be examined.
std::optional<std::filesystem::path> overwrittenInput(
    const std::filesystem::path& target, const std::vector<std::filesystem::path>& inputs);

}  // namespace tv::cli
