// The AVX-512 table: data only (constant-initialised), so nothing here runs under the AVX-512
// flags. Where 64-byte blocks gain nothing over 32-byte ones, the AVX2 kernels serve.
#include "common/kernels.hpp"

namespace virn {

constinit const Kernels kAvx512Kernels = {
    "avx512",
    build_index_avx512,
    skip_whitespace_prefix_avx2,
    find_backslash_avx2,
    find_escaped_stop_avx2,
    escape_avx512,
    has_unsafe_cell_byte_avx512,
    copy_bare_text_avx512,
    classify_text_avx2,
    utf8_to_utf16_avx2,
};

}  // namespace virn
