#include "cli/inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tv::cli {
namespace {

InputCheck unreadable(std::string reason) { return {InputState::unreadable, std::move(reason)}; }

std::string notRegularReason(mode_t mode) {
  return S_ISDIR(mode) ? "is a directory" : "is not a regular file";
}

}  // namespace

InputCheck examineInput(const std::filesystem::path& path, bool regular_file_only) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {InputState::missing, {}};
    return unreadable(std::strerror(errno));
  }
  if (regular_file_only && !S_ISREG(info.st_mode))
    return unreadable(notRegularReason(info.st_mode));
  // Non-blocking, so that opening a FIFO does not wait for a writer; a directory opens too.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return unreadable(std::strerror(errno));
  ::close(fd);
  return {};
}

}  // namespace tv::cli
