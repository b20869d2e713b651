/*
 * Keeps a per-thread cache of short key names as Python strs, so that a repeated name costs a byte
 * comparison instead of a decode. A lookup tries a small memo of recent entries first, then a
 * keyed hash table whose slots hold indices into a ring of entries, and decodes only when both
 * miss. A full ring gives up its oldest entry, whose str is set aside rather than released because
 * the current read may still be using it. Such strs are released by end_read() or when the cache
 * is destroyed.
 */
#include "parser/key_cache.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "common/gil.hpp"

namespace virn {

namespace {

// `b` must be 1 to 63: a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) noexcept {
  return (x << b) | (x >> (64 - b));
}

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
                      std::uint64_t& v3) noexcept {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

// OR-ing the bytes keeps any set high bit, so one comparison at the end decides for the whole
// text; empty text counts as ASCII.
bool is_ascii(const char* data, std::size_t length) noexcept {
  unsigned char seen = 0;
  for (std::size_t i = 0; i < length; ++i) seen |= static_cast<unsigned char>(data[i]);
  return seen < 0x80;
}

// Owns the thread's cache; its destructor runs when the thread ends.
struct ThreadCacheHolder {
  KeyCache* cache = nullptr;
  ~ThreadCacheHolder() { delete cache; }
};

thread_local ThreadCacheHolder thread_cache;

}  // namespace

// One round per 8-byte word and three to finish. The last word holds the 0 to 7 leftover bytes
// with the length in its top byte: for 11 bytes, bytes 8 to 10 fill bits 0 to 23 and 11 goes into
// bits 56 to 63.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const char* data,
                        std::size_t length) noexcept {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ull;
  std::uint64_t v1 = k1 ^ 0x646f72616e646f6dull;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ull;
  std::uint64_t v3 = k1 ^ 0x7465646279746573ull;
  const std::size_t whole = length & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m;
    std::memcpy(&m, data + i, 8);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(length) << 56;
  for (std::size_t i = 0; i < (length & 7); ++i) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[whole + i])) << (8 * i);
  }
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// Returns a new reference, or null with the Python exception already cleared, so the caller must
// report the failure itself.
PyObject* decode_name(const char* data, std::size_t length) noexcept {
  const auto size = static_cast<Py_ssize_t>(length);
  PyObject* str = nullptr;
  if (is_ascii(data, length)) {
    str = PyUnicode_DecodeASCII(data, size, nullptr);
    if (str != nullptr) return str;
    PyErr_Clear();
  }
  str = PyUnicode_DecodeUTF8(data, size, nullptr);
  if (str == nullptr) PyErr_Clear();
  return str;
}

KeyCache::KeyCache() noexcept {
  std::uint64_t key[2] = {0, 0};
  std::size_t filled = 0;
  auto* out = reinterpret_cast<unsigned char*>(key);
  while (filled < sizeof key) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from `filled`; any other error ends it.
    const ssize_t got = getrandom(out + filled, sizeof key - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled < sizeof key) {
    // No random source: the clock and an address still differ between threads and runs.
    key[0] ^=
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key[1] ^= reinterpret_cast<std::uintptr_t>(this);
  }
  key0_ = key[0];
  key1_ = key[1];
  // Bytes of 0xFF make every index read as kEmpty, which the probe loops need in order to stop.
  std::memset(slots_, 0xFF, sizeof slots_);
  std::memset(recent_, 0xFF, sizeof recent_);
}

KeyCache::~KeyCache() {
  // After the interpreter has ended the strs are gone with it and must not be touched.
  if (!Py_IsInitialized()) return;
  for (std::size_t i = 0; i < count_; ++i) {
    release_reference(entries_[(oldest_ + i) % kKeyCacheCapacity].str);
  }
  release_retired();
}

void KeyCache::release_retired() noexcept {
  for (std::size_t i = 0; i < retired_.size(); ++i) release_reference(retired_[i]);
  retired_.clear();
}

// Call this only once the read no longer uses any str from lend(), since evicted ones may lose
// their last reference here.
void KeyCache::end_read() noexcept {
  if (retired_.size() != 0) release_retired();
}

// Leaves `oldest_` and the entry's place to lend(), which must refill that place and advance
// `oldest_` right after.
void KeyCache::evict_oldest() noexcept {
  const std::size_t victim = oldest_;
  std::size_t slot = home(entries_[victim].hash);
  while (slots_[slot] != victim) slot = (slot + 1) & (kSlots - 1);
  // Backward-shift deletion keeps every probe chain unbroken without tombstones.
  std::size_t next = slot;
  for (;;) {
    next = (next + 1) & (kSlots - 1);
    if (slots_[next] == kEmpty) break;
    // An entry may move back only if its home does not lie after the hole and up to `next`,
    // cyclically. With the hole at 5 and `next` at 7, home 5 moves, but home 6 stays, since a
    // probe starting at 6 would never see slot 5.
    const std::size_t want = home(entries_[slots_[next]].hash);
    const bool movable =
        slot <= next ? (want <= slot || want > next) : (want <= slot && want > next);
    if (movable) {
      slots_[slot] = slots_[next];
      slot = next;
    }
  }
  slots_[slot] = kEmpty;
  // The str may be lent to the running read: its reference waits for end_read(). Without memory
  // to keep it there, the reference is leaked on purpose, since a str kept for good is harmless
  // and a lent one released too early is not.
  (void)retired_.push(entries_[victim].str);
  entries_[victim].str = nullptr;
  --count_;
}

namespace {

// Cheap mix of the length and three bytes, masked by the caller: "id" gives 302 + 735 + 3100 + 100
// = 4237. Names that collide merely replace each other in the memo.
inline std::size_t recent_slot(const char* data, std::size_t length) noexcept {
  std::size_t mix = length * 151;
  if (length != 0) {
    mix += static_cast<unsigned char>(data[0]) * 7u +
           static_cast<unsigned char>(data[length - 1]) * 31u +
           static_cast<unsigned char>(data[length / 2]);
  }
  return mix;
}

}  // namespace

// The str is borrowed from the cache. `length` must not exceed kMaxCachedKeyLength, which
// intern_key() checks before calling.
PyObject* KeyCache::lend(const char* data, std::size_t length) noexcept {
  const std::size_t memo = recent_slot(data, length) & (kRecent - 1);
  if (recent_[memo] != kEmpty) {
    const Entry& entry = entries_[recent_[memo]];
    // A memo index can outlive its entry's eviction and point at a newer name, so length and bytes
    // are compared again before a hit counts.
    if (entry.length == length && entry.str != nullptr &&
        std::memcmp(entry.bytes, data, length) == 0) {
      return entry.str;
    }
  }
  const std::uint64_t hash = siphash13(key0_, key1_, data, length);
  std::size_t slot = home(hash);
  for (;;) {
    const std::uint16_t at = slots_[slot];
    if (at == kEmpty) break;
    const Entry& entry = entries_[at];
    if (entry.hash == hash && entry.length == length &&
        std::memcmp(entry.bytes, data, length) == 0) {
      recent_[memo] = at;
      return entry.str;
    }
    slot = (slot + 1) & (kSlots - 1);
  }
  // Decoding comes before any eviction, so a name that fails to decode leaves the cache unchanged.
  PyObject* str = decode_name(data, length);
  if (str == nullptr) return nullptr;
  std::size_t index;
  if (count_ == kKeyCacheCapacity) {
    index = oldest_;
    evict_oldest();
    oldest_ = (oldest_ + 1) % kKeyCacheCapacity;
    // The eviction may have shifted the free slot found above: probe again.
    slot = home(hash);
    while (slots_[slot] != kEmpty) slot = (slot + 1) & (kSlots - 1);
  } else {
    index = (oldest_ + count_) % kKeyCacheCapacity;
  }
  Entry& entry = entries_[index];
  entry.hash = hash;
  entry.length = static_cast<std::uint8_t>(length);
  std::memcpy(entry.bytes, data, length);
  entry.str = str;  // the decoder's reference becomes the cache's own
  slots_[slot] = static_cast<std::uint16_t>(index);
  recent_[memo] = static_cast<std::uint16_t>(index);
  ++count_;
  return str;
}

KeyCache* thread_key_cache() noexcept {
  ThreadCacheHolder& holder = thread_cache;
  if (holder.cache == nullptr) holder.cache = new (std::nothrow) KeyCache();
  return holder.cache;
}

// Unlike lend(), gives the caller a reference of its own on every path, so the str outlives
// eviction and end_read(). Long names, or a thread whose cache could not be allocated, are decoded
// afresh each time.
PyObject* intern_key(const char* data, std::size_t length) noexcept {
  if (length > kMaxCachedKeyLength) return decode_name(data, length);
  KeyCache* cache = thread_key_cache();
  if (cache == nullptr) return decode_name(data, length);
  PyObject* str = cache->lend(data, length);
  if (str == nullptr) return nullptr;
  return Py_NewRef(str);
}

}  // namespace virn
