// Reading JSON documents that come from outside (manifests, evaluation reports): the whole text
// first, then a strict parse that refuses deep nesting before anything walks it recursively.
#pragma once

#include <istream>
#include <string>

#include <nlohmann/json.hpp>

namespace tv::detail {

// The stream's whole text. A read error (a directory, say) leaves it empty, so the parser then
// reports an empty input rather than the stream's own failure.
std::string readAll(std::istream& in);

// Parses `text` as one strict JSON value. An array or object opened at depth `max_depth` or deeper
// throws std::length_error("<what> nested deeper than <max_depth> levels"); malformed text throws
// nlohmann::json::parse_error.
nlohmann::json parseJsonWithDepthLimit(const std::string& text, int max_depth,
                                       const std::string& what);

}  // namespace tv::detail
