// Text from outside the tool on its way to a console line: a plug-in's error text, a detector
// process's stderr, a file name. A control character in it could move the cursor, clear the
// screen, recolour the terminal or start a line that a script would read as the tool's own.
#pragma once

#include <string>

namespace tv {

// `text` with each control character (bytes 0x00 to 0x1F and 0x7F) written as "\xHH" (lower-case
// hex); every other byte, UTF-8 sequences included, as it is.
std::string printableText(const std::string& text);

}  // namespace tv
