/*
 * Fills one row per byte value: SPREAD_BYTES['\n'] is 32 line feeds.
 */
#include "rewrite/line_copy.h"

const std::array<std::array<unsigned char, 32>, 256> SPREAD_BYTES = [] {
  std::array<std::array<unsigned char, 32>, 256> rows{};
  for (int c = 0; c < 256; ++c) rows[c].fill(static_cast<unsigned char>(c));
  return rows;
}();
