/*
 * Classifies the scratch path with a single lstat call. It checks, in order, whether the path can
 * be read, whether it is a directory, who owns it and whether group or others may write to it, and
 * the first check that fails decides the status. isUnsafe then turns that status into a stop
 * decision, and describeScratchStatus turns it into a message fragment.
 */
#include "selfcheck/scratch_dir.h"

#include <sys/stat.h>
#include <unistd.h>

ScratchStatus examineScratchDir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return ScratchStatus::unavailable;
  if (!S_ISDIR(st.st_mode)) return ScratchStatus::not_a_directory;
  if (st.st_uid != ::geteuid()) return ScratchStatus::foreign_owner;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return ScratchStatus::shared_writable;
  return ScratchStatus::private_dir;
}

bool isUnsafe(ScratchStatus status) {
  return status != ScratchStatus::private_dir && status != ScratchStatus::unavailable;
}

const char* describeScratchStatus(ScratchStatus status) {
  switch (status) {
    case ScratchStatus::private_dir:
      return "is a private directory";
    case ScratchStatus::unavailable:
      return "cannot be examined";
    case ScratchStatus::not_a_directory:
      return "is a symbolic link or not a directory";
    case ScratchStatus::foreign_owner:
      return "is owned by another user";
    case ScratchStatus::shared_writable:
      return "is writable by group or others";
  }
  // Reached only for a value outside the enumerators, since every listed case returns.
  return "is in an unknown state";
}
