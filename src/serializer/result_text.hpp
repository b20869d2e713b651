// The finished dumps text as a str. The limited API offers no way to write into a str's storage,
// so the str comes from a decoder; the cheapest one depends on the widest character. UTF-8
// decoding is slow once the text leaves ASCII, while UTF-16 and Latin-1 decoding run close to
// copy speed, so non-ASCII text is first turned into one of those.
#pragma once

#include <cstddef>

#include "common/failure.hpp"
#include "common/kernels.hpp"
#include "common/py_ref.hpp"
#include "serializer/output_buffer.hpp"

namespace virn {

// The kernels are the find_non_ascii and utf8_to_utf16 entries of the kernel tables
// (common/kernels.hpp). find_non_ascii: the offset of the first byte >= 0x80 in text[0, n), or n
// when there is none. utf8_to_utf16: valid UTF-8 to UTF-16 code units; dst has room for n units.
// Returns the number of units, or kBeyondBmp as soon as a four-byte sequence appears (such text
// stays with the UTF-8 decoder). Every unit written is ORed into `seen`, which tells whether any
// exceeds 0xFF.
inline constexpr std::size_t kBeyondBmp = static_cast<std::size_t>(-1);

// A str of the buffer's text, which is valid UTF-8. The buffer's spare room serves as scratch
// space and its text is left undefined.
Result<OwnedRef> str_from_utf8(OutputBuffer& out, const Kernels& kernels);

}  // namespace virn
