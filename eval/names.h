// How file names appear in the tool's output files. A POSIX name is bytes and need not be UTF-8,
// while every output file (JSON report, JUnit XML, and the evaluation report and CSV) is UTF-8.
// One encoding serves them all: each byte of a name that is not part of a well-formed UTF-8
// sequence becomes U+FFFD (outputName); the JSON report keeps the exact bytes beside it, escaped,
// in "wav_bytes" (escapedBytes). Console lines carry names as they are.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tv {

// The length of the well-formed UTF-8 sequence at `i` of `text` (overlong forms, surrogates and
// values past U+10FFFF are not), or 0.
std::size_t utf8SequenceLength(const std::string& text, std::size_t i);

bool isUtf8(const std::string& text);

// `text` with each byte outside a well-formed sequence replaced by U+FFFD.
std::string outputText(const std::string& text);

// The name as every output file shows it: outputText of its native bytes.
std::string outputName(const std::filesystem::path& path);

// The exact bytes of `text` in UTF-8: well-formed sequences as they are, every other byte as
// "\xHH" (lower-case hex) and a backslash as "\\", so the original bytes can be recovered.
std::string escapedBytes(const std::string& text);

// "warning: file name is not UTF-8: <escaped bytes> (reports show <outputName>)\n", once for each
// of `paths` whose name is not UTF-8; empty when every name is.
std::string nonUtf8NameWarnings(const std::vector<std::filesystem::path>& paths);

}  // namespace tv
