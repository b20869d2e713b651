#include "common/grow_bytes.hpp"

#include <cstdint>
#include <cstdlib>

namespace virn {

bool grow_bytes(char*& data, std::size_t& capacity, std::size_t length, std::size_t extra,
                std::size_t minimum) noexcept {
  std::size_t needed = 0;
  if (__builtin_add_overflow(length, extra, &needed)) return false;
  std::size_t doubled = capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2;
  std::size_t target = doubled > needed ? doubled : needed;
  if (target < minimum) target = minimum;
  void* grown = std::realloc(data, target);
  if (grown == nullptr && target > needed) {
    // Doubling may ask for far more than needed; the exact size may still fit.
    target = needed;
    grown = std::realloc(data, target);
  }
  if (grown == nullptr) return false;
  data = static_cast<char*>(grown);
  capacity = target;
  return true;
}

}  // namespace virn
