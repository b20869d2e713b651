// GrowableArray: the one growable array of plain values in memory of our own (the quote stream,
// byte buffers, the element stack). Growth goes through grow_elements (common/grow_bytes.hpp), so a
// failed allocation is reported as false or null instead of thrown: the indexer runs without the
// GIL, and the writers turn it into MemoryError themselves.
//
// Every member is forced inline: the vector kernel units use these arrays under their own target
// flags, and an out-of-line copy of their making must never serve another unit. The only code
// that is not inlined, the growth itself, is a plain function compiled for baseline x86-64.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "common/grow_bytes.hpp"

namespace virn {

// `Inline` elements live inside the object, so that small arrays never touch the heap; growth
// takes at least `MinimumCapacity` elements.
template <class T, std::size_t Inline = 0, std::size_t MinimumCapacity = 1>
class GrowableArray {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved by memcpy and realloc");

 public:
  [[gnu::always_inline]] GrowableArray() noexcept = default;
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;
  [[gnu::always_inline]] GrowableArray(GrowableArray&& other) noexcept
    requires(Inline == 0)
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  [[gnu::always_inline]] GrowableArray& operator=(GrowableArray&& other) noexcept
    requires(Inline == 0)
  {
    if (this != &other) {
      std::free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  [[gnu::always_inline]] ~GrowableArray() {
    if (!is_inline()) std::free(data_);
  }

  // Room for `capacity` elements in all; false when memory ran out (the array is unchanged).
  [[gnu::always_inline]] bool reserve(std::size_t capacity) noexcept {
    return capacity <= capacity_ || grow(capacity - size_);
  }
  // Room for `extra` more elements; false when memory ran out (the array is unchanged).
  [[gnu::always_inline]] bool reserve_more(std::size_t extra) noexcept {
    return capacity_ - size_ >= extra || grow(extra);
  }
  // False when memory ran out; the array is unchanged then.
  [[gnu::always_inline]] bool push(T value) noexcept {
    if (size_ == capacity_ && !grow(1)) return false;
    data_[size_++] = value;
    return true;
  }
  // Room for `extra` more elements written straight to the returned end, then commit(count);
  // null when memory ran out.
  [[gnu::always_inline]] T* tail(std::size_t extra) noexcept {
    return reserve_more(extra) ? data_ + size_ : nullptr;
  }
  [[gnu::always_inline]] void commit(std::size_t count) noexcept { size_ += count; }
  // Unchecked appends, after a reserve.
  [[gnu::always_inline]] void put(T value) noexcept { data_[size_++] = value; }
  [[gnu::always_inline]] void put(const T* values, std::size_t count) noexcept {
    std::memcpy(data_ + size_, values, count * sizeof(T));
    size_ += count;
  }

  [[gnu::always_inline]] void clear() noexcept { size_ = 0; }
  // Forgets the elements from `size` on.
  [[gnu::always_inline]] void truncate(std::size_t size) noexcept { size_ = size; }
  [[gnu::always_inline]] T* data() noexcept { return data_; }
  [[gnu::always_inline]] const T* data() const noexcept { return data_; }
  [[gnu::always_inline]] std::size_t size() const noexcept { return size_; }
  [[gnu::always_inline]] std::size_t capacity() const noexcept { return capacity_; }
  [[gnu::always_inline]] T& operator[](std::size_t i) noexcept { return data_[i]; }
  [[gnu::always_inline]] const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  // The end of the elements, and moving it after writing straight into reserved room.
  [[gnu::always_inline]] T* end() noexcept { return data_ + size_; }
  [[gnu::always_inline]] void set_end(T* end) noexcept {
    size_ = static_cast<std::size_t>(end - data_);
  }

  [[gnu::always_inline]] bool operator==(const GrowableArray& other) const noexcept {
    return size_ == other.size_ &&
           (size_ == 0 || std::memcmp(data_, other.data_, size_ * sizeof(T)) == 0);
  }

 private:
  [[gnu::always_inline]] bool is_inline() const noexcept {
    if constexpr (Inline == 0) {
      return false;
    } else {
      return data_ == inline_;
    }
  }
  [[gnu::always_inline]] bool grow(std::size_t extra) noexcept {
    void* data = data_;
    if (!grow_elements(data, capacity_, size_, extra, sizeof(T), MinimumCapacity, is_inline())) {
      return false;
    }
    data_ = static_cast<T*>(data);
    return true;
  }

  struct Empty {};
  static constexpr std::size_t kSlots = (Inline > 0) ? Inline : 1;
  [[no_unique_address]] std::conditional_t<(Inline > 0), T[kSlots], Empty> inline_;
  T* data_ = initial_data();
  std::size_t size_ = 0;
  std::size_t capacity_ = Inline;

  [[gnu::always_inline]] T* initial_data() noexcept {
    if constexpr (Inline == 0) {
      return nullptr;
    } else {
      return inline_;
    }
  }
};

}  // namespace virn
