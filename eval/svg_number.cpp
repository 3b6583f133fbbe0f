/*
 * Formats SVG coordinates with snprintf's "%.1f" into a fixed buffer.
 */
#include "eval/svg_number.h"

#include <cstdio>

namespace tv {

std::string svgNumber(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

}  // namespace tv
