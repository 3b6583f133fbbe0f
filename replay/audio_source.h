// Recordings in any format the library reads: the WAV decoder's containers (see wav_source.h),
// and FLAC, Ogg Vorbis, Ogg Opus and MPEG audio (MP3) through libsndfile where the build has it.
// A file's format is told by its first bytes, never by its name; files the bytes do not name as
// compressed go to the WAV decoder exactly as before, with its checks and messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "replay/records.h"
#include "replay/wav_source.h"

namespace tv {

// True when this build reads FLAC, Ogg and MPEG audio (it was built with libsndfile). Without it,
// such a file is refused with a message saying that the build reads WAV and AIFF only.
bool compressedFormatsAvailable();

// The compressed container the first bytes of `path` name: "fLaC" (FLAC), "OggS" (Ogg), "ID3"
// or an MPEG audio frame sync of layer I, II or III (MPEG). Nothing for any other content, and
// for a path that is not a readable regular file (a FIFO is never opened). Never throws.
std::optional<WavContainer> compressedContainerOf(const std::filesystem::path& path);

// The format of `path` as the decoder its first bytes choose sees it, without decoding audio;
// nothing when it does not open. probeWav for the WAV decoder's files.
std::optional<WavSourceInfo> probeAudio(const std::filesystem::path& path);

// loadAndPrepareWithSource for a file of any format: the WAV decoder's files go to it unchanged;
// a compressed file is refused when missing, longer than cfg.max_duration_s, not openable (the
// message names libsndfile's reason), of an unknown codec or length, and when it gives fewer
// frames than it announced ("truncated or corrupt stream: ..."); otherwise it is decoded, folded
// to mono and converted to cfg.target_rate exactly as a WAV file of the same samples. Results,
// samples and `source` are set as loadAndPrepareWithSource sets them; the refusal's line goes to
// std::cerr. Throws std::filesystem::filesystem_error when the existence of `path` cannot be
// determined.
bool loadAndPrepareAudio(const std::filesystem::path& path, const ReplayConfig& cfg,
                         ReplayResult& result, std::vector<float>& samples,
                         std::optional<WavSourceInfo>& source);

}  // namespace tv
