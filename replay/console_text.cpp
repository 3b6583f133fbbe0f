/*
 * Copies the text byte by byte, writing each control byte as a backslash-x escape and every other
 * byte unchanged.
 */
#include "replay/console_text.h"

namespace tv {

std::string printableText(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    out += "\\x";
    // High nibble then low nibble, so byte 0x1B becomes "\x1b".
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

}  // namespace tv
