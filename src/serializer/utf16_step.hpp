// One multi-byte UTF-8 sequence to a UTF-16 unit, shared by the transcoding kernels. Internal
// linkage throughout, for the reason given in escape_table.hpp.
#pragma once

#include <cstddef>

namespace virn {
namespace {

// Decodes the sequence at s[i] (lead byte >= 0x80 of valid UTF-8), stores its unit at *out and
// ORs it into `seen`; false, with nothing stored, for a four-byte sequence.
static inline bool utf16_step(const unsigned char* s, std::size_t& i, char16_t*& out,
                              unsigned& seen) {
  const unsigned c = s[i];
  unsigned unit;
  if (c < 0xE0) {
    unit = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
    i += 2;
  } else if (c < 0xF0) {
    unit = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    i += 3;
  } else {
    return false;
  }
  seen |= unit;
  *out++ = static_cast<char16_t>(unit);
  return true;
}

}  // namespace
}  // namespace virn
