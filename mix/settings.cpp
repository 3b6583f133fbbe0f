/*
 * Parses the --snr list into levels and names the SNR rules.
 */
#include "mix/settings.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>

namespace tv {
namespace {

// Strips spaces and tabs at both ends; text made only of these gives "".
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

SnrLevel parseSnrLevel(const std::string& item) {
  SnrLevel level;
  level.text = trimmed(item);
  if (level.text.empty()) throw std::invalid_argument("--snr has an empty item");
  if (level.text == "clean") {
    level.clean = true;
    return level;
  }
  char* end = nullptr;
  level.db = std::strtod(level.text.c_str(), &end);
  // strtod must consume the whole text and give a finite value, so "10dB", "inf" and "nan" are all
  // refused.
  if (end == level.text.c_str() || *end != '\0' || !std::isfinite(level.db)) {
    throw std::invalid_argument("--snr item \"" + level.text +
                                "\" is neither a number of dB nor \"clean\"");
  }
  return level;
}

}  // namespace

std::vector<SnrLevel> parseSnrList(const std::string& list) {
  std::vector<SnrLevel> levels;
  std::set<std::string> seen;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = list.find(',', from);
    // When no comma is left, comma is npos and the count covers the rest of the list. A trailing
    // comma yields an empty last item, which throws.
    SnrLevel level = parseSnrLevel(list.substr(from, comma - from));
    // Repeats are judged on the trimmed text, so " 10" repeats "10" but "10.0" does not.
    if (!seen.insert(level.text).second) {
      throw std::invalid_argument("--snr repeats \"" + level.text + "\"");
    }
    levels.push_back(level);
    if (comma == std::string::npos) return levels;
    from = comma + 1;
  }
}

const char* snrRuleName(SnrRule rule) {
  return rule == SnrRule::active_rms ? "active-rms" : "peak-frame";
}

}  // namespace tv
