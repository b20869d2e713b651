// The per-thread cache of key strings: the bytes of a name become one Python str, handed out
// again every time the same bytes come back on this thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/growable.hpp"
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

  // The str of these bytes, lent: no reference is added for the caller, who takes one of its own
  // only to keep the str past the current read. The str stays alive until end_read(), since an
  // entry evicted meanwhile keeps its reference among the retired ones until then; a lent key
  // can therefore wait for its value, whose names may evict it, before it goes into a dict. Null
  // when the bytes are not valid UTF-8 (the interpreter's error is cleared).
  PyObject* lend(const char* data, std::size_t length) noexcept;

  // Ends the lending of a read: releases the strs evicted during it. The GIL must be held.
  void end_read() noexcept;

 private:
  struct Entry {
    std::uint64_t hash;
    PyObject* str;  // the cache's own reference
    std::uint8_t length;
    char bytes[kMaxCachedKeyLength];
  };
  static constexpr std::size_t kSlots = kKeyCacheCapacity * 2;  // load factor at most 1/2
  static constexpr std::uint16_t kEmpty = 0xFFFF;

  std::size_t home(std::uint64_t hash) const noexcept { return hash & (kSlots - 1); }
  void evict_oldest() noexcept;
  void release_retired() noexcept;

  std::uint64_t key0_;
  std::uint64_t key1_;
  std::size_t count_ = 0;
  std::size_t oldest_ = 0;  // FIFO: entries are a ring in insertion order
  // The references of entries evicted since the last end_read(), whose strs may still be lent.
  GrowableArray<PyObject*, 0> retired_;
  std::uint16_t slots_[kSlots];
  // Direct-mapped memo of recent hits, indexed by length and three bytes of the name. A memo
  // slot holds one entry and a collision only costs a miss, so no input can make it slow; it
  // spares the keyed hash for the few names that recur all through a document.
  static constexpr std::size_t kRecent = 256;
  std::uint16_t recent_[kRecent];
  Entry entries_[kKeyCacheCapacity];
};

// SipHash-1-3 of `data` under the 128-bit key (k0, k1).
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const char* data,
                        std::size_t length) noexcept;

// The decoding rule for names: ASCII decoder for ASCII bytes, strict UTF-8 otherwise. A new
// reference, or null with the interpreter's error cleared.
PyObject* decode_name(const char* data, std::size_t length) noexcept;

// This thread's cache, made on first use; null only when memory for it ran out.
KeyCache* thread_key_cache() noexcept;

// A new reference to the str of a name, through this thread's cache (for a key kept past the
// read, as a schema's); names over 64 bytes are decoded afresh each time.
PyObject* intern_key(const char* data, std::size_t length) noexcept;

}  // namespace virn
