// The checks before decoding a compressed file, shared by the whole-file and the streaming load.
// Internal to the library.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "replay/detail/loader.h"
#include "replay/detail/sndfile_decoder.h"
#include "replay/wav_source.h"

namespace tv::detail {

// openForLoading for a file whose first bytes name the compressed `container`: open (naming
// libsndfile's reason), codec, channels, rate and length, then the duration against
// `limits.max_duration_s` (`limits.read_to_end` does not apply). Returns the first refusal's
// message with `decoder` closed, or nothing with it open. `source` is set once the file opened
// and its format is known, reset otherwise.
std::optional<std::string> openCompressedForLoading(const std::filesystem::path& path,
                                                    WavContainer container,
                                                    const LoadLimits& limits,
                                                    SndfileDecoder& decoder,
                                                    std::optional<WavSourceInfo>& source);

}  // namespace tv::detail
