/*
 * Writes files by atomic replacement: mkstemp makes a hidden temporary file in the target's own
 * folder, the caller's writer fills it, and it is renamed over the target, so the rename stays
 * within one file system. probeDestination repeats the creation step to check a destination early,
 * and overwrittenInput compares paths by file identity.
 */
#include "cli/report_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

// A hidden name beside the target, made unique by mkstemp; the file exists, empty, on success.
std::optional<fs::path> createTemporaryBeside(const fs::path& target, std::string& error) {
  std::string pattern =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  // umask can only be read by setting it, so it is set to 0 and restored at once; the file mkstemp
  // created as 0600 is then widened to 0666 less the mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, static_cast<mode_t>(0666 & ~mask));
  ::close(fd);
  return fs::path(pattern);
}

// Runs `write` on `temp`; the reason when it did not write the file completely: the OS's, when
// the failing call left one (a full disk), else "write failed".
std::optional<std::string> fill(const fs::path& temp, const FileWriter& write) {
  try {
    // Clearing errno means a failure that set no OS error reads "write failed" rather than a stale
    // reason.
    errno = 0;
    if (write(temp)) return std::nullopt;
    return std::string(errno != 0 ? std::strerror(errno) : "write failed");
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace

std::optional<std::string> replaceFile(const fs::path& target, const FileWriter& write) {
  std::string error;
  const std::optional<fs::path> temp = createTemporaryBeside(target, error);
  if (!temp) return error;
  std::optional<std::string> failure = fill(*temp, write);
  // The rename happens only after a complete write; if it fails, its errno gives the reason.
  if (!failure && std::rename(temp->c_str(), target.c_str()) != 0) failure = std::strerror(errno);
  if (failure) {
    std::error_code ignored;
    fs::remove(*temp, ignored);
  }
  return failure;
}

std::optional<std::string> probeDestination(const fs::path& target) {
  std::error_code ec;
  // Checked first because a temporary file beside a directory's path would still be created in its
  // parent.
  if (fs::is_directory(target, ec)) return std::string(std::strerror(EISDIR));
  std::string error;
  const std::optional<fs::path> temp = createTemporaryBeside(target, error);
  if (!temp) return error;
  fs::remove(*temp, ec);
  return std::nullopt;
}

bool writeTextFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return !out.fail();
}

std::optional<fs::path> overwrittenInput(const fs::path& target,
                                         const std::vector<fs::path>& inputs) {
  std::error_code ec;
  if (!fs::exists(target, ec)) return std::nullopt;
  for (const fs::path& input : inputs) {
    // An input that cannot be examined sets ec and counts as no match.
    if (fs::equivalent(target, input, ec)) return input;
  }
  return std::nullopt;
}

}  // namespace tv::cli
