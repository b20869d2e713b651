// The finished dumps text as a str. The limited API offers no way to write into a str's storage,
// so the str comes from a decoder; the cheapest one depends on what the text holds. CPython's
// UTF-8 decoder runs at copy speed over ASCII but is slow at every character beyond it, while
// UTF-16 and Latin-1 decoding run close to copy speed throughout: text with more than a few
// non-ASCII characters is first turned into one of those.
#pragma once

#include <cstddef>

#include "common/failure.hpp"
#include "common/kernels.hpp"
#include "common/py_ref.hpp"
#include "serializer/output_buffer.hpp"

namespace virn {

// The scan and the transcoder are the classify_text and utf8_to_utf16 entries of the kernel
// tables (common/kernels.hpp).

// A str of the buffer's text, which is valid UTF-8. The buffer's spare room serves as scratch
// space and its text is left undefined.
Result<OwnedRef> str_from_utf8(OutputBuffer& out, const Kernels& kernels);

}  // namespace virn
