// How the tool walks a corpus: the file name extensions it takes (--extensions), and the entries
// it cannot take (link loops, unreadable directories), which it keeps in order as load errors
// instead of stopping the run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "replay/corpus.h"

namespace tv {

// The extensions a walk takes by default.
inline const std::vector<std::string> kDefaultExtensions = {"wav"};

// The name that stands for every audio extension in --extensions.
inline constexpr const char* kAudioExtensionSet = "audio";

// What kAudioExtensionSet takes: the WAV and AIFF names and the compressed formats' names.
inline const std::vector<std::string> kAudioExtensions = {
    "wav", "wave", "aif", "aiff", "aifc", "w64", "flac", "ogg", "oga", "opus", "mp3"};

// An entry of a walked corpus: a file to load, or one the walk could not take.
struct WalkedEntry {
  std::filesystem::path path;
  std::optional<std::string> walk_error;  // the system's reason the walk could not take it
};

// Takes files whose last extension is one of `extensions` ("wav" or ".wav" takes "x.wav"),
// compared case-sensitively; "audio" (kAudioExtensionSet) takes each of kAudioExtensions.
FilePredicate extensionFilter(const std::vector<std::string>& extensions);

// "" when `extension` can be listed in --extensions, else why not.
std::string extensionProblem(const std::string& extension);

// The files under `corpus_dir` with one of `extensions`, and the entries the walk could not take,
// in one path-ordered list. Never throws for the corpus's content.
std::vector<WalkedEntry> walkCorpus(const std::filesystem::path& corpus_dir,
                                    const std::vector<std::string>& extensions);

}  // namespace tv
