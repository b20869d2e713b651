// The walking state of stage 2: the input, its index, the read position and one forward-only
// cursor per index list, plus the failure record of the hot loop.
//
// The failure convention of the readers: a reader returns a new reference, or null with the
// failure recorded here (`fail`), or null with `cut` set when a partial read met the end of the
// input inside its value (`ended`). Readers that return no object give `Next::Failed` or false
// with the same record. The record becomes a Failure once, at the parse boundary.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "common/grow_bytes.hpp"
#include "module/cpu_features.hpp"
#include "parser/grammar.hpp"
#include "parser/key_cache.hpp"
#include "parser/parse_error.hpp"
#include "parser/parser_texts.hpp"
#include "parser/structural_index.hpp"
#include "parser/whitespace.hpp"

namespace virn {

struct SchemaField {
  std::string name;
  OwnedRef key;
  std::uint64_t ordinal = 0;
};

using Schema = std::vector<SchemaField>;

// A growable byte buffer in memory of our own (the escaped-string decoder writes here).
class ByteBuffer {
 public:
  ByteBuffer() noexcept = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() { std::free(data_); }

  void clear() noexcept { size_ = 0; }
  // Room for `extra` more bytes; false when memory ran out.
  bool reserve_more(std::size_t extra) noexcept {
    return capacity_ - size_ >= extra || grow_bytes(data_, capacity_, size_, extra, 256);
  }
  void put(char c) noexcept { data_[size_++] = c; }             // after reserve_more
  void append(const char* bytes, std::size_t count) noexcept {  // after reserve_more
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
  }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Elements of the arrays being read, owned until their list is made at the closing bracket, so
// that each list is created once at its exact length. Every reference left here when the call
// ends (a failed parse) is released by the destructor.
class ElementStack {
 public:
  ElementStack() noexcept = default;
  ElementStack(const ElementStack&) = delete;
  ElementStack& operator=(const ElementStack&) = delete;
  ~ElementStack() {
    for (std::size_t i = 0; i < size_; ++i) Py_DECREF(data_[i]);
    if (data_ != inline_) std::free(data_);
  }

  // Takes over `obj`; false (and `obj` released) when memory ran out.
  bool push(PyObject* obj) noexcept {
    if (size_ == capacity_ && !grow()) {
      Py_DECREF(obj);
      return false;
    }
    data_[size_++] = obj;
    return true;
  }
  std::size_t size() const noexcept { return size_; }
  PyObject** at(std::size_t i) noexcept { return data_ + i; }
  PyObject* operator[](std::size_t i) const noexcept { return data_[i]; }
  // Forgets the entries from `base` on, whose references the caller has taken over.
  void drop_from(std::size_t base) noexcept { size_ = base; }

 private:
  // Small documents never touch the heap for their elements.
  static constexpr std::size_t kInline = 16;

  bool grow() noexcept {
    const std::size_t capacity = capacity_ * 4;
    void* grown = data_ == inline_ ? std::malloc(capacity * sizeof(PyObject*))
                                   : std::realloc(data_, capacity * sizeof(PyObject*));
    if (grown == nullptr) return false;
    if (data_ == inline_) std::memcpy(grown, inline_, size_ * sizeof(PyObject*));
    data_ = static_cast<PyObject**>(grown);
    capacity_ = capacity;
    return true;
  }
  PyObject* inline_[kInline];
  PyObject** data_ = inline_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kInline;
};

struct ParserState {
  ParserState(const char* data, std::uint64_t size, const StructuralIndex& idx) noexcept
      : input(data), length(size), index(&idx) {}

  const char* input;
  std::uint64_t length;
  const StructuralIndex* index;
  std::uint64_t pos = 0;
  std::array<std::size_t, kListCount> cursors{};

  WhitespacePrefix whitespace_prefix = select_whitespace_prefix();
  bool wide_string_scan = CpuFeatures::has_avx2();
  KeyCache* keys = thread_key_cache();
  int depth = 0;
  ElementStack elements;
  ByteBuffer scratch;

  // The reading options. The hot paths never test them: they are consulted only where a read has
  // already failed, so that a reader that is not asked for them costs nothing more.
  bool partial = false;  // the input may end anywhere: open containers close with what they hold
  bool lenient = false;  // model-written quirks: Python literals, single quotes, bare cells
  // A partial read met the end of the input inside a value: the value is dropped and every open
  // container closes as it stands.
  bool cut = false;

  // The first failure of the walk; the hot loop records it here and returns null.
  bool failed = false;
  bool failed_with_parse_error = false;
  ParseError error;
  Failure failure;

  unsigned char byte_at(std::uint64_t at) const noexcept {
    return static_cast<unsigned char>(input[at]);
  }
  bool at_end() const noexcept { return pos >= length; }

  // The first entry of list `kind` at or after `from`, moving only that list's cursor; false
  // when the list has none. Equivalent to sync_cursors followed by a look at one cursor.
  bool next_entry(ListKind kind, std::uint64_t from, std::uint64_t& entry) noexcept {
    const OffsetList& list = index->lists[kind];
    std::size_t cursor = cursors[kind];
    while (cursor < list.size() && list[cursor] < from) ++cursor;
    cursors[kind] = cursor;
    if (cursor == list.size()) return false;
    entry = list[cursor];
    return true;
  }
  void consume_entry(ListKind kind) noexcept {
    if (cursors[kind] < index->lists[kind].size()) ++cursors[kind];
  }

  void skip_whitespace() noexcept {
    if (pos < length) {
      const unsigned char c = byte_at(pos);
      // Most tokens follow their neighbour directly or after one space.
      if (c > ' ' && c != '/' && c != 0xEF) return;
      if (c == ' ' && pos + 1 < length) {
        const unsigned char next = byte_at(pos + 1);
        if (next > ' ' && next != '/') {
          ++pos;
          return;
        }
      }
    }
    pos = skip_insignificant(input, length, pos, whitespace_prefix);
  }

  std::nullptr_t fail(ParseError parse) noexcept {
    failed = true;
    failed_with_parse_error = true;
    error = std::move(parse);
    return nullptr;
  }
  std::nullptr_t fail(Failure other) noexcept {
    failed = true;
    failure = std::move(other);
    return nullptr;
  }
  // The input ended where the grammar wants more: a parse error, or the cut of a partial read.
  std::nullptr_t ended(std::uint64_t at) {
    if (!partial) return fail(unexpected_end(at));
    cut = true;
    pos = length;
    return nullptr;
  }
  // A parse error at `at`, unless a partial read ends there with the first byte of a comment.
  std::nullptr_t invalid(unsigned char byte, std::uint64_t at) {
    if (partial && byte == '/' && at + 1 == length) return ended(at);
    return fail(invalid_character(byte, at));
  }
  // Forgets a recorded parse error, so that a lenient reader may try another reading.
  void clear_failure() noexcept {
    failed = false;
    failed_with_parse_error = false;
  }
  std::nullptr_t fail_out_of_memory() {
    return fail(described(PyExc_MemoryError, parser_texts::kOutOfMemory));
  }
  // The recorded failure, parse errors turned into their ValueError.
  Failure take_failure() {
    if (failed_with_parse_error) return to_value_error(std::move(error), input, length);
    return std::move(failure);
  }
};

// A name through this thread's key cache (names over 64 bytes are decoded afresh); a new
// reference, or null when the bytes are not valid UTF-8.
inline PyObject* intern_name(ParserState& state, const char* data, std::size_t length) {
  if (length <= kMaxCachedKeyLength && state.keys != nullptr) {
    return state.keys->intern(data, length);
  }
  return decode_name(data, length);
}

// Moves every cursor past the entries below `p`.
void sync_cursors(ParserState& state, std::uint64_t p) noexcept;

}  // namespace virn
