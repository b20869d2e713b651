#include "serializer/result_text.hpp"

#include <cstdint>
#include <cstring>

#include "serializer/texts.hpp"
#include "serializer/utf16_step.hpp"

namespace virn {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t load_word(const unsigned char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

}  // namespace

std::size_t find_non_ascii_scalar(const char* text, std::size_t n) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  for (; n - i >= 8; i += 8) {
    const std::uint64_t high = load_word(bytes + i) & kHighBits;
    if (high != 0) return i + (static_cast<std::size_t>(__builtin_ctzll(high)) >> 3);
  }
  for (; i < n; ++i) {
    if (bytes[i] >= 0x80) return i;
  }
  return n;
}

std::size_t utf8_to_utf16_scalar(const char* text, std::size_t n, char16_t* dst,
                                 unsigned& seen) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  char16_t* out = dst;
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 8 && (load_word(s + i) & kHighBits) == 0) {
      for (int k = 0; k < 8; ++k) out[k] = s[i + k];
      out += 8;
      i += 8;
    } else if (s[i] < 0x80) {
      *out++ = s[i++];
    } else if (!utf16_step(s, i, out, seen)) {
      return kBeyondBmp;
    }
  }
  return static_cast<std::size_t>(out - dst);
}

Result<OwnedRef> str_from_utf8(OutputBuffer& out, const Kernels& kernels) {
  const auto find_non_ascii = kernels.find_non_ascii;
  const auto to_utf16 = kernels.utf8_to_utf16;
  const std::size_t n = out.size();
  const std::size_t first = find_non_ascii(out.data(), n);
  OwnedRef str;
  if (first == n) {
    str = OwnedRef::steal(PyUnicode_DecodeASCII(out.data(), static_cast<Py_ssize_t>(n), nullptr));
    if (!str) return fetch_failure();
    return str;
  }
  // The units go to the buffer's spare room, which the thread keeps from call to call: a fresh
  // block would cost page faults on every large call.
  const std::size_t offset = (n + 1) & ~std::size_t{1};
  if (n > (SIZE_MAX - 2) / 3 || !out.reserve(offset - n + n * sizeof(char16_t))) {
    return described(PyExc_MemoryError, texts::kBufferCannotGrow);
  }
  char* text = out.cursor() - n;
  auto* units = reinterpret_cast<char16_t*>(text + offset);
  for (std::size_t k = 0; k < first; ++k) units[k] = static_cast<unsigned char>(text[k]);
  unsigned seen = 0;
  const std::size_t rest = to_utf16(text + first, n - first, units + first, seen);
  if (rest == kBeyondBmp) {
    str = OwnedRef::steal(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(n), nullptr));
  } else if (seen < 0x100) {
    // Every unit fits a byte: Latin-1 is the narrowest form. The UTF-8 text is spent, so the
    // bytes take its place.
    const std::size_t count = first + rest;
    for (std::size_t k = 0; k < count; ++k) text[k] = static_cast<char>(units[k]);
    str = OwnedRef::steal(PyUnicode_DecodeLatin1(text, static_cast<Py_ssize_t>(count), nullptr));
  } else {
    int byte_order = -1;  // little-endian, the order the units were stored in
    str = OwnedRef::steal(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(units),
                                                static_cast<Py_ssize_t>((first + rest) * 2),
                                                nullptr, &byte_order));
  }
  if (!str) return fetch_failure();
  return str;
}

}  // namespace virn
