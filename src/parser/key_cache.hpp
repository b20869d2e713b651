// The per-thread cache of key strings: the bytes of a name become one Python str, handed out
// again every time the same bytes come back on this thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/python.hpp"

namespace virn {

inline constexpr std::size_t kKeyCacheCapacity = 2048;
inline constexpr std::size_t kMaxCachedKeyLength = 64;

class KeyCache {
 public:
  KeyCache() noexcept;
  ~KeyCache();
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

  // A new reference to the str of these bytes, or null when they are not valid UTF-8 (the
  // interpreter's error is cleared).
  PyObject* intern(const char* data, std::size_t length) noexcept;

 private:
  // Hot fields first: a short name (up to 16 bytes) is compared by `head`, `tail` and `length`
  // alone, which together hold all its bytes; `bytes` is read only for longer names.
  struct Entry {
    std::uint64_t head;
    std::uint64_t tail;
    PyObject* str;  // the cache's own reference
    std::uint64_t hash;
    std::uint8_t length;
    char bytes[kMaxCachedKeyLength];
  };
  // A slot holds an entry's index in its low 16 bits and 16 bits of the entry's hash above
  // them, so that a probe passes over other names without touching their entries; 0 is empty.
  static constexpr std::size_t kSlots = kKeyCacheCapacity * 2;  // load factor at most 1/2
  // No name is looked for further than this from its home slot, nor stored further (it is then
  // decoded afresh, uncached): whatever the names and however they hash, a lookup costs at most
  // this many slot reads. At load 1/2 a random hash needs more for one of 2048 names with a
  // probability below 10^-8.
  static constexpr std::size_t kMaxProbe = 128;

  std::size_t home(std::uint64_t hash) const noexcept { return hash & (kSlots - 1); }
  void evict_oldest() noexcept;

  std::uint64_t key0_;
  std::uint64_t key1_;
  std::size_t count_ = 0;
  std::size_t oldest_ = 0;  // FIFO: entries are a ring in insertion order
  std::uint32_t slots_[kSlots];
  Entry entries_[kKeyCacheCapacity];
};

// A name's bytes as two words and its keyed hash; see key_cache.cpp.
struct NameWords {
  std::uint64_t head;
  std::uint64_t tail;
};
NameWords name_words(const char* data, std::size_t length) noexcept;
std::uint64_t name_hash(std::uint64_t k0, std::uint64_t k1, const char* data, std::size_t length,
                        NameWords words) noexcept;

// The decoding rule for names: ASCII decoder for ASCII bytes, strict UTF-8 otherwise. A new
// reference, or null with the interpreter's error cleared.
PyObject* decode_name(const char* data, std::size_t length) noexcept;

// This thread's cache, made on first use; null only when memory for it ran out.
KeyCache* thread_key_cache() noexcept;

// intern through this thread's cache; names over 64 bytes are decoded afresh each time.
PyObject* intern_key(const char* data, std::size_t length) noexcept;

}  // namespace virn
