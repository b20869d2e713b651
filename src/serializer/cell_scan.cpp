#include "serializer/cell_scan.hpp"

#include <cstring>

namespace virn {

namespace {

struct ByteTable {
  bool bits[256];
};

template <std::size_t N>
constexpr ByteTable make_table(const char (&bytes)[N]) {
  ByteTable table{};
  for (char c : bytes) table.bits[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr ByteTable kUnsafeCellByte = make_table(kUnsafeCellBytes);
constexpr ByteTable kBareTextStop = make_table(kBareTextStopBytes);

bool has_any(const ByteTable& table, const char* text, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    if (table.bits[static_cast<unsigned char>(text[i])]) return true;
  }
  return false;
}

}  // namespace

bool has_unsafe_cell_byte_scalar(const char* text, std::size_t n) noexcept {
  return has_any(kUnsafeCellByte, text, n);
}

bool copy_bare_text_scalar(const char* src, std::size_t n, char* dst) noexcept {
  if (n != 0) std::memcpy(dst, src, n);
  return !has_any(kBareTextStop, src, n);
}

}  // namespace virn
