// Safety check of the self-check's scratch directory before fixtures are written into it.
#pragma once

#include <filesystem>

// What the scratch path is, read without following a final symbolic link. The directory's name is
// fixed, so another local user could plant it before the run: as a link, or as a directory holding
// links named like the fixtures, which the fixture writer would follow.
enum class ScratchStatus {
  private_dir,      // a real directory, owned by the effective user, writable by nobody else
  unavailable,      // absent, or its status cannot be read (for instance, the path is too long)
  not_a_directory,  // a symbolic link or any other kind of file
  foreign_owner,    // a directory owned by another user
  shared_writable,  // a directory writable by its group or by others
};

// Examines `dir` with lstat; never throws and prints nothing.
ScratchStatus examineScratchDir(const std::filesystem::path& dir);

// True for the statuses that must stop the run. An unavailable directory does not: the first
// fixture then cannot be written, and the run fails on that check instead.
bool isUnsafe(ScratchStatus status);

// A few words for a message: "is a symbolic link or not a directory", and so on.
const char* describeScratchStatus(ScratchStatus status);
