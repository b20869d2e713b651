#include "parser/key_cache.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "module/call_frame.hpp"

namespace virn {

namespace {

__extension__ typedef unsigned __int128 Uint128;

// The folded 128-bit product: every bit of each factor reaches the middle of the result.
inline std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) noexcept {
  const Uint128 product = static_cast<Uint128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

inline std::uint64_t load8(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline std::uint64_t load4(const char* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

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

// Reads only the name's own bytes (it may end the input). For 16 bytes or fewer the two words
// and the length determine the bytes: overlapping loads cover them all.
NameWords name_words(const char* data, std::size_t length) noexcept {
  if (length >= 8) return {load8(data), load8(data + length - 8)};
  if (length >= 4) return {load4(data) | load4(data + length - 4) << 32, 0};
  if (length == 0) return {0, 0};
  const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(data[i])}; };
  return {byte(0) | byte(length / 2) << 8 | byte(length - 1) << 16, 0};
}

// A multiplicative hash under the thread's random 128-bit key (k0, k1): products of the name's
// words with the key words, folded. Flooding the table needs names that collide under a key the
// sender never sees and whose hashes never leave the process; and should that ever succeed, the
// probe bound (kMaxProbe) still caps what any lookup costs, so a hostile document can only make
// its own names miss the cache, not make the reader slow.
std::uint64_t name_hash(std::uint64_t k0, std::uint64_t k1, const char* data, std::size_t length,
                        NameWords words) noexcept {
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = k0 ^ (length * kOdd);
  // Names past 16 bytes fold in their middle 16 bytes at a time; the head and tail words
  // (their first and last 8 bytes) come last, as for every name.
  if (length > 16) {
    for (std::size_t i = 8; i + 8 < length - 8; i += 16) {
      const std::uint64_t b = i + 16 <= length - 8 ? load8(data + i + 8) : load8(data + length - 16);
      h = fold_multiply(load8(data + i) ^ k1, b ^ h);
    }
  }
  return fold_multiply(words.head ^ k1, words.tail ^ h);
}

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
  std::memset(slots_, 0, sizeof slots_);
}

KeyCache::~KeyCache() {
  // After the interpreter has ended the strs are gone with it and must not be touched.
  if (!Py_IsInitialized()) return;
  for (std::size_t i = 0; i < count_; ++i) {
    release_reference(entries_[(oldest_ + i) % kKeyCacheCapacity].str);
  }
}

namespace {

constexpr std::uint32_t kIndexMask = 0xFFFF;

inline std::uint32_t slot_value(std::size_t index, std::uint64_t hash) noexcept {
  return static_cast<std::uint32_t>(hash >> 48) << 16 | static_cast<std::uint32_t>(index + 1);
}

}  // namespace

void KeyCache::evict_oldest() noexcept {
  const std::size_t victim = oldest_;
  std::size_t slot = home(entries_[victim].hash);
  while ((slots_[slot] & kIndexMask) != victim + 1) slot = (slot + 1) & (kSlots - 1);
  // Backward-shift deletion keeps every probe chain unbroken without tombstones. Entries only
  // move towards their home slot, so each stays within kMaxProbe of it.
  std::size_t next = slot;
  for (;;) {
    next = (next + 1) & (kSlots - 1);
    if (slots_[next] == 0) break;
    const std::size_t want = home(entries_[(slots_[next] & kIndexMask) - 1].hash);
    const bool movable =
        slot <= next ? (want <= slot || want > next) : (want <= slot && want > next);
    if (movable) {
      slots_[slot] = slots_[next];
      slot = next;
    }
  }
  slots_[slot] = 0;
  Py_DECREF(entries_[victim].str);
  entries_[victim].str = nullptr;
  --count_;
}

PyObject* KeyCache::intern(const char* data, std::size_t length) noexcept {
  const NameWords words = name_words(data, length);
  const std::uint64_t hash = name_hash(key0_, key1_, data, length, words);
  const auto tag = static_cast<std::uint32_t>(hash >> 48);
  std::size_t slot = home(hash);
  std::size_t probes = 0;
  for (; probes < kMaxProbe; ++probes, slot = (slot + 1) & (kSlots - 1)) {
    const std::uint32_t at = slots_[slot];
    if (at == 0) break;
    if (at >> 16 != tag) continue;
    const Entry& entry = entries_[(at & kIndexMask) - 1];
    if (entry.head == words.head && entry.tail == words.tail && entry.length == length &&
        (length <= 16 || std::memcmp(entry.bytes, data, length) == 0)) {
      Py_INCREF(entry.str);
      return entry.str;
    }
  }
  PyObject* str = decode_name(data, length);
  if (str == nullptr) return nullptr;
  std::size_t index;
  if (count_ == kKeyCacheCapacity) {
    index = oldest_;
    evict_oldest();
    oldest_ = (oldest_ + 1) % kKeyCacheCapacity;
  } else {
    index = (oldest_ + count_) % kKeyCacheCapacity;
  }
  // The eviction may have shifted the free slot found above: probe again.
  slot = home(hash);
  for (probes = 0; probes < kMaxProbe && slots_[slot] != 0; ++probes) {
    slot = (slot + 1) & (kSlots - 1);
  }
  // Too far from home: handed out uncached. Should an entry have been evicted for it, its place
  // in the ring is the next one filled, so the ring stays in insertion order.
  if (probes == kMaxProbe) return str;
  Entry& entry = entries_[index];
  entry.head = words.head;
  entry.tail = words.tail;
  entry.hash = hash;
  entry.length = static_cast<std::uint8_t>(length);
  std::memcpy(entry.bytes, data, length);
  Py_INCREF(str);
  entry.str = str;
  slots_[slot] = slot_value(index, hash);
  ++count_;
  return str;
}

KeyCache* thread_key_cache() noexcept {
  ThreadCacheHolder& holder = thread_cache;
  if (holder.cache == nullptr) holder.cache = new (std::nothrow) KeyCache();
  return holder.cache;
}

PyObject* intern_key(const char* data, std::size_t length) noexcept {
  if (length > kMaxCachedKeyLength) return decode_name(data, length);
  KeyCache* cache = thread_key_cache();
  if (cache == nullptr) return decode_name(data, length);
  return cache->intern(data, length);
}

}  // namespace virn
