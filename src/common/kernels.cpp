#include "common/kernels.hpp"

#include <atomic>

namespace virn {

constinit const Kernels kScalarKernels = {
    "scalar",
    build_index_scalar,
    skip_whitespace_prefix_scalar,
    find_backslash,
    find_escaped_stop_scalar,
    escape_scalar,
    has_unsafe_cell_byte_scalar,
    copy_bare_text_scalar,
    classify_text_scalar,
    utf8_to_utf16_scalar,
};

namespace {

// Atomic only so that the test switch may change it while other threads read; every call loads it
// once.
std::atomic<const Kernels*> active{&kScalarKernels};

}  // namespace

const Kernels& active_kernels() noexcept {
  return *active.load(std::memory_order_relaxed);
}

void set_active_kernels(const Kernels& kernels) noexcept {
  active.store(&kernels, std::memory_order_relaxed);
}

}  // namespace virn
