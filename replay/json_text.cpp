#include "replay/json_text.h"

#include <cstddef>
#include <sstream>
#include <stdexcept>

namespace tv::detail {

using nlohmann::json;

namespace {

// A first pass over the text that only counts nesting. The parser's own callback could refuse
// deep documents in one pass, but with a callback every closed object searches its whole parent
// for discarded values: quadratic in the number of entries (minutes for a manifest of a few
// hundred thousand). A syntax error stops this pass quietly; the parse after it reports it.
class NestingLimit : public nlohmann::json_sax<json> {
 public:
  NestingLimit(int max_depth, const std::string& what) : max_depth_(max_depth), what_(what) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // An array or object opened at depth `max_depth_` (the top level being depth 0) is refused.
  bool open() {
    if (depth_ >= max_depth_) {
      throw std::length_error(what_ + " nested deeper than " + std::to_string(max_depth_) +
                              " levels");
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int max_depth_;
  const std::string& what_;
  int depth_ = 0;
};

}  // namespace

std::string readAll(std::istream& in) {
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

json parseJsonWithDepthLimit(const std::string& text, int max_depth, const std::string& what) {
  NestingLimit limit(max_depth, what);
  json::sax_parse(text, &limit);
  return json::parse(text);
}

}  // namespace tv::detail
