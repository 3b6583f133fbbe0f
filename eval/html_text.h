// Report text placed on the HTML page.
#pragma once

#include <string>

namespace tv {

// `text` for HTML text and for attribute values (always written in double quotes): &, <, >, " and
// ' as character references, every other byte as it is.
std::string htmlEscaped(const std::string& text);

}  // namespace tv
