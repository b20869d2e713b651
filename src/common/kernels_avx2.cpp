// The AVX2 table: data only (constant-initialised), so nothing here runs under the AVX2 flags.
#include "common/kernels.hpp"

namespace virn {

constinit const Kernels kAvx2Kernels = {
    "avx2",
    build_index_avx2,
    skip_whitespace_prefix_avx2,
    find_backslash_avx2,
    find_escaped_stop_avx2,
    escape_avx2,
    has_unsafe_cell_byte_avx2,
    copy_bare_text_avx2,
    classify_text_avx2,
    utf8_to_utf16_avx2,
};

}  // namespace virn
