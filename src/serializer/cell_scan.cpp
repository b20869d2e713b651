#include "serializer/cell_scan.hpp"

namespace virn {

namespace {

constexpr auto make_unsafe_table() {
  struct Table {
    bool bits[256];
  } table{};
  for (char c : kUnsafeCellBytes) table.bits[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr auto kUnsafeCellByte = make_unsafe_table();

}  // namespace

bool has_unsafe_cell_byte_scalar(const char* text, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    if (kUnsafeCellByte.bits[static_cast<unsigned char>(text[i])]) return true;
  }
  return false;
}

}  // namespace virn
