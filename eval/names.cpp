/*
 * Checks UTF-8 one sequence at a time and builds every rendering of a file name from that one
 * check. utf8SequenceLength decides each step; isUtf8 accepts only when every step succeeds.
 * outputText and escapedBytes walk the same steps, keeping or replacing the bytes of a failed step
 * one at a time, and nonUtf8NameWarnings puts both renderings side by side.
 */
#include "eval/names.h"

namespace tv {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

unsigned byteAt(const std::string& s, std::size_t i) {
  // Past the end it gives 0, which is never a continuation byte, so a sequence cut short by the
  // end of the text fails the range checks without a separate bounds test.
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
}

std::string hexByte(unsigned byte) {
  constexpr const char* kDigits = "0123456789abcdef";
  // High nibble, then low nibble: byte 0xAB gives the four characters backslash, x, a, b.
  return std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 0xFu];
}

}  // namespace

std::size_t utf8SequenceLength(const std::string& text, std::size_t i) {
  const unsigned lead = byteAt(text, i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Lead bytes E0, ED, F0 and F4 narrow the second byte's range to refuse overlong forms,
  // surrogates and values above U+10FFFF, while 80 to C1 and F5 and up can never lead.
  unsigned low = 0x80;  // range of the second byte
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  const unsigned second = byteAt(text, i + 1);
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byteAt(text, i + k) & 0xC0u) != 0x80u) return 0;
  }
  return length;
}

bool isUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string outputText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8SequenceLength(text, i);
    // A failed step consumes one byte only, so the bytes a, FF, FE, b give a, two U+FFFD and b,
    // and a valid sequence right after a stray byte survives.
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

std::string outputName(const std::filesystem::path& path) { return outputText(path.string()); }

std::string escapedBytes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
      out += hexByte(byteAt(text, i));
      ++i;
    } else {
      // A backslash is doubled so that a name really holding a backslash followed by x and two hex
      // digits is not read back as one escaped byte.
      out += text[i] == '\\' ? std::string("\\\\") : text.substr(i, length);
      i += length;
    }
  }
  return out;
}

std::string nonUtf8NameWarnings(const std::vector<std::filesystem::path>& paths) {
  std::string text;
  for (const std::filesystem::path& path : paths) {
    const std::string name = path.string();
    if (isUtf8(name)) continue;
    text += "warning: file name is not UTF-8: " + escapedBytes(name) + " (reports show " +
            outputText(name) + ")\n";
  }
  return text;
}

}  // namespace tv
