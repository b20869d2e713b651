// The growable byte buffer every writer appends to, and the per-thread lease on it.
//
// Appends are split in two: `reserve` (the only step that can fail, when memory runs out) and
// unchecked puts. A writer reserves once for a bounded piece of text (a number, an escaped string,
// a run of spaces) and then writes it without further checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace virn {

class OutputBuffer {
 public:
  static constexpr std::size_t kInitialCapacity = 8192;

  OutputBuffer() noexcept = default;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer();

  // Room for `extra` more bytes; false when the memory cannot be had (nothing changes then).
  [[nodiscard]] bool reserve(std::size_t extra) noexcept {
    return capacity_ - length_ >= extra || grow(extra);
  }

  void put(char c) noexcept { data_[length_++] = c; }
  void put(const char* text, std::size_t n) noexcept {
    std::memcpy(data_ + length_, text, n);
    length_ += n;
  }
  template <std::size_t N>
  void put_literal(const char (&text)[N]) noexcept {
    put(text, N - 1);
  }
  // Raw access for kernels that write a bounded amount straight after a reserve.
  char* cursor() noexcept { return data_ + length_; }
  void set_cursor(char* end) noexcept { length_ = static_cast<std::size_t>(end - data_); }

  [[nodiscard]] bool append(const char* text, std::size_t n) noexcept {
    if (!reserve(n)) return false;
    put(text, n);
    return true;
  }
  [[nodiscard]] bool append(char c) noexcept {
    if (!reserve(1)) return false;
    put(c);
    return true;
  }

  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return length_; }
  std::size_t capacity() const noexcept { return capacity_; }
  void clear() noexcept { length_ = 0; }
  // Drops everything written after `length` (a writer that takes back a form it began).
  void truncate(std::size_t length) noexcept { length_ = length; }

 private:
  bool grow(std::size_t extra) noexcept;

  char* data_ = nullptr;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
};

// One call's use of an output buffer: the thread's own buffer, emptied, when it is free; a fresh
// private buffer when a dumps further up this thread's stack holds it (a nested call made from
// Python code that the outer call runs). The outer call's text and flag are never touched.
class BufferLease {
 public:
  BufferLease() noexcept = default;
  BufferLease(const BufferLease&) = delete;
  BufferLease& operator=(const BufferLease&) = delete;
  ~BufferLease();

  // False when not even the initial capacity could be allocated.
  [[nodiscard]] bool acquire() noexcept;
  OutputBuffer& buffer() noexcept { return *buffer_; }

 private:
  OutputBuffer* buffer_ = nullptr;
  bool holds_thread_buffer_ = false;
  std::optional<OutputBuffer> private_;
};

}  // namespace virn
