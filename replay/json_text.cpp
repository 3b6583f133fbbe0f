#include "replay/detail/json_text.h"

#include <sstream>
#include <stdexcept>

namespace tv::detail {

using nlohmann::json;

std::string readAll(std::istream& in) {
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

json parseJsonWithDepthLimit(const std::string& text, int max_depth, const std::string& what) {
  const json::parser_callback_t limit_depth = [&](int depth, json::parse_event_t event, json&) {
    const bool opens =
        event == json::parse_event_t::array_start || event == json::parse_event_t::object_start;
    if (opens && depth >= max_depth) {
      throw std::length_error(what + " nested deeper than " + std::to_string(max_depth) +
                              " levels");
    }
    return true;
  };
  return json::parse(text, limit_depth);
}

}  // namespace tv::detail
