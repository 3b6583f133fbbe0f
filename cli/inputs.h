// The inputs named on the command line (PATH arguments, the manifest), examined before anything
// runs. Nothing here opens a file in a way that could wait: a FIFO without a writer is examined
// without blocking.
#pragma once

#include <filesystem>
#include <string>

namespace tv::cli {

enum class InputState { readable, missing, unreadable };

struct InputCheck {
  InputState state = InputState::readable;
  std::string reason;  // for `unreadable`: the OS reason ("Permission denied"), or "is a directory"
                       // or "is not a regular file" when a regular file is required
};

// Whether `path` exists (links followed) and can be opened for reading. With
// `regular_file_only`, anything but a regular file is `unreadable` too.
InputCheck examineInput(const std::filesystem::path& path, bool regular_file_only);

}  // namespace tv::cli
