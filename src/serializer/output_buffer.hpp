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

#include "common/growable.hpp"

namespace virn {

class OutputBuffer {
 public:
  static constexpr std::size_t kInitialCapacity = 8192;

  // Room for `extra` more bytes; false when the memory cannot be had (nothing changes then).
  [[nodiscard]] bool reserve(std::size_t extra) noexcept { return bytes_.reserve_more(extra); }

  void put(char c) noexcept { bytes_.put(c); }
  void put(const char* text, std::size_t n) noexcept { bytes_.put(text, n); }
  template <std::size_t N>
  void put_literal(const char (&text)[N]) noexcept {
    put(text, N - 1);
  }
  // Raw access for kernels that write a bounded amount straight after a reserve.
  char* cursor() noexcept { return bytes_.end(); }
  void set_cursor(char* end) noexcept { bytes_.set_end(end); }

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

  const char* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  std::size_t capacity() const noexcept { return bytes_.capacity(); }
  void clear() noexcept { bytes_.clear(); }
  // Drops everything written after `length` (a writer that takes back a form it began).
  void truncate(std::size_t length) noexcept { bytes_.truncate(length); }

 private:
  GrowableArray<char, 0, 8> bytes_;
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
  // The thread's in-use flag while this lease holds the thread's buffer: kept so that the release
  // need not look the thread's storage up again (each look-up is a call in a shared object).
  bool* thread_in_use_ = nullptr;
  std::optional<OutputBuffer> private_;
};

}  // namespace virn
