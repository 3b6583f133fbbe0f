// Numbers written into the HTML page's SVG figures.
#pragma once

#include <string>

namespace tv {

// `value` with one decimal ("12.0", "-3.5"): finer than a pixel, and the same text on every build.
std::string svgNumber(double value);

}  // namespace tv
