// Version of the replay library, kept in step with the CMake project version.
#pragma once

#define TV_REPLAY_VERSION_MAJOR 0
#define TV_REPLAY_VERSION_MINOR 1
#define TV_REPLAY_VERSION_PATCH 0

namespace tv {

inline constexpr const char* kVersion = "0.1.0";

}  // namespace tv
