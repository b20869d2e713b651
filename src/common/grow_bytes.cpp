#include "common/grow_bytes.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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

bool grow_elements(void*& data, std::size_t& capacity, std::size_t size, std::size_t extra,
                   std::size_t element_size, std::size_t minimum, bool from_inline) noexcept {
  const std::size_t limit = SIZE_MAX / element_size;
  if (capacity > limit || extra > limit || minimum > limit) return false;
  char* bytes = from_inline ? nullptr : static_cast<char*>(data);
  std::size_t capacity_bytes = capacity * element_size;
  if (!grow_bytes(bytes, capacity_bytes, size * element_size, extra * element_size,
                  minimum * element_size)) {
    return false;
  }
  if (from_inline && size != 0) std::memcpy(bytes, data, size * element_size);
  data = bytes;
  capacity = capacity_bytes / element_size;
  return true;
}

}  // namespace virn
