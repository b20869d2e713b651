#include "parser/value_builder.hpp"

#include <cstring>

#include "parser/fast_number/number.hpp"
#include "parser/parser_texts.hpp"
#include "parser/strings.hpp"

namespace virn {

namespace {

constexpr std::uint8_t kNumberByte = 1;  // may continue a number token
constexpr std::uint8_t kKeyStart = 2;    // may start an unquoted key
constexpr std::uint8_t kKeyByte = 4;     // may continue an unquoted key

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (const char c : {'+', '-', '.', 'E', 'I', 'N', 'a', 'e', 'f', 'i', 'n', 't', 'y'}) {
    table[static_cast<unsigned char>(c)] |= kNumberByte;
  }
  for (int c = 0; c < 256; ++c) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c >= '0' && c <= '9') table[c] |= kNumberByte;
    if (alnum || c == '_' || c == '$') table[c] |= kKeyStart | kKeyByte;
  }
  table['-'] |= kKeyByte;
  return table;
}();

inline bool is_digit(unsigned char c) noexcept {
  return c >= '0' && c <= '9';
}

PyObject* nesting_too_deep(ParserState& state, std::uint64_t at) {
  return state.fail(parse_error(parser_texts::kNestingTooDeep, at));
}

PyObject* parse_number_token(ParserState& state) {
  const std::uint64_t start = state.pos;
  // One pass for plain JSON numbers; every other token takes the validating reader.
  {
    std::size_t consumed;
    const char* error = nullptr;
    PyObject* number =
        parse_plain_number(state.input + start, state.input + state.length, consumed, error);
    if (number != nullptr) {
      state.pos = start + consumed;
      return number;
    }
    if (error != nullptr) return state.fail(described(PyExc_ValueError, error));
  }
  std::uint64_t end = start + 1;
  while (end < state.length && (kByteClass[state.byte_at(end)] & kNumberByte) != 0) ++end;
  state.pos = end;
  const char* error = nullptr;
  PyObject* number = parse_number(state.input + start, end - start, error);
  if (number == nullptr) return state.fail(described(PyExc_ValueError, error));
  return number;
}

PyObject* parse_literal(ParserState& state) {
  const std::uint64_t start = state.pos;
  const std::uint64_t left = state.length - start;
  const char* at = state.input + start;
  if (left >= 4 && std::memcmp(at, "null", 4) == 0) {
    state.pos += 4;
    return Py_NewRef(Py_None);
  }
  if (left >= 4 && std::memcmp(at, "true", 4) == 0) {
    state.pos += 4;
    return Py_NewRef(Py_True);
  }
  if (left >= 5 && std::memcmp(at, "false", 5) == 0) {
    state.pos += 5;
    return Py_NewRef(Py_False);
  }
  return state.fail(invalid_character(state.byte_at(start), start));
}

// An object key at pos: quoted, or an unquoted run of letters, digits, '_', '$' and '-'.
PyObject* parse_key(ParserState& state) {
  const std::uint64_t start = state.pos;
  const unsigned char first = state.byte_at(start);
  if (first == '"') return parse_quoted_name(state, parser_texts::kInvalidUtf8Key);
  if ((kByteClass[first] & kKeyStart) == 0) return state.fail(invalid_character(first, start));
  std::uint64_t end = start + 1;
  while (end < state.length && (kByteClass[state.byte_at(end)] & kKeyByte) != 0) ++end;
  state.pos = end;
  PyObject* key = intern_name(state, state.input + start, end - start);
  if (key == nullptr) return state.fail(parse_error(parser_texts::kInvalidUtf8Key, start));
  return key;
}

}  // namespace

Next after_item(ParserState& state, unsigned char closer) {
  state.skip_whitespace();
  if (state.at_end()) {
    state.fail(unexpected_end(state.pos));
    return Next::Failed;
  }
  const unsigned char c = state.byte_at(state.pos);
  if (c == ',') {
    ++state.pos;
    state.skip_whitespace();
    if (!state.at_end() && state.byte_at(state.pos) == closer) {
      ++state.pos;
      return Next::Closed;
    }
    return Next::More;
  }
  if (c == closer) {
    ++state.pos;
    return Next::Closed;
  }
  state.fail(invalid_character(c, state.pos));
  return Next::Failed;
}

PyObject* list_from_stack(ParserState& state, std::size_t base) {
  ElementStack& elements = state.elements;
  const std::size_t count = elements.size() - base;
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
  if (list == nullptr) {
    PyErr_Clear();
    return state.fail(described(PyExc_MemoryError, parser_texts::kFailedList));
  }
  PyObject** items = elements.at(base);
  for (std::size_t i = 0; i < count; ++i) {
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), items[i]);  // takes over the reference
  }
  elements.drop_from(base);
  return list;
}

namespace {

PyObject* parse_object(ParserState& state, const Schema* schema) {
  if (state.depth >= kMaxReadDepth) return nesting_too_deep(state, state.pos);
  OwnedRef dict = OwnedRef::steal(PyDict_New());
  if (!dict) {
    PyErr_Clear();
    return state.fail(described(PyExc_MemoryError, parser_texts::kFailedDict));
  }
  if (schema != nullptr) return parse_schema_object(state, *schema, std::move(dict));
  ++state.pos;
  ++state.depth;
  for (;;) {
    state.skip_whitespace();
    if (state.at_end()) return state.fail(unexpected_end(state.pos));
    if (state.byte_at(state.pos) == '}') {
      ++state.pos;
      break;
    }
    OwnedRef key = OwnedRef::steal(parse_key(state));
    if (!key) return nullptr;
    // Only insignificant bytes may stand between a key and its colon.
    state.skip_whitespace();
    if (state.at_end()) return state.fail(unexpected_end(state.pos));
    if (state.byte_at(state.pos) != ':') {
      return state.fail(invalid_character(state.byte_at(state.pos), state.pos));
    }
    ++state.pos;
    OwnedRef value = OwnedRef::steal(parse_value(state, nullptr));
    if (!value) return nullptr;
    if (PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) {
      PyErr_Clear();
      return state.fail(described(PyExc_RuntimeError, parser_texts::kDictInsertionFailed));
    }
    const Next next = after_item(state, '}');
    if (next == Next::Failed) return nullptr;
    if (next == Next::Closed) break;
  }
  --state.depth;
  return dict.release();
}

// After `[` and the insignificant bytes after it: does a table header follow? Sets `colon`.
bool table_header_at(const ParserState& state, std::uint64_t& colon) noexcept {
  std::uint64_t at = state.pos;
  if (at >= state.length) return false;
  if (state.byte_at(at) == ':') {
    colon = at;
    return true;
  }
  if (!is_digit(state.byte_at(at))) return false;
  while (at < state.length && is_digit(state.byte_at(at))) ++at;
  while (at < state.length && state.byte_at(at) == ' ') ++at;
  if (at < state.length && state.byte_at(at) == ':') {
    colon = at;
    return true;
  }
  return false;
}

PyObject* parse_array(ParserState& state, const Schema* schema) {
  if (state.depth >= kMaxReadDepth) return nesting_too_deep(state, state.pos);
  ++state.pos;
  state.skip_whitespace();
  std::uint64_t colon;
  if (table_header_at(state, colon)) {
    state.pos = colon;
    return read_table(state, schema);
  }
  if (!state.at_end() && state.byte_at(state.pos) == ']') {
    ++state.pos;
    PyObject* empty = PyList_New(0);
    if (empty == nullptr) return state.fail(api_failure());
    return empty;
  }
  ++state.depth;
  ElementStack& elements = state.elements;
  const std::size_t base = elements.size();
  for (;;) {
    PyObject* element = parse_value(state, schema);
    if (element == nullptr) return nullptr;  // the stack releases its elements at the end
    if (!elements.push(element)) return state.fail_out_of_memory();
    const Next next = after_item(state, ']');
    if (next == Next::Failed) return nullptr;
    if (next == Next::Closed) break;
  }
  --state.depth;
  return list_from_stack(state, base);
}

}  // namespace

PyObject* parse_value(ParserState& state, const Schema* schema) {
  state.skip_whitespace();
  if (state.at_end()) return state.fail(unexpected_end(state.pos));
  const unsigned char c = state.byte_at(state.pos);
  switch (kValueStart[c]) {
    case ValueStart::String:
      return parse_string(state);
    case ValueStart::Object:
      return parse_object(state, schema);
    case ValueStart::Array:
      return parse_array(state, schema);
    case ValueStart::Literal:
      return parse_literal(state);
    case ValueStart::Number:
      return parse_number_token(state);
    case ValueStart::None:
      break;
  }
  return state.fail(invalid_character(c, state.pos));
}

PyObject* parse_schema_object(ParserState& state, const Schema& schema, OwnedRef dict) {
  ++state.pos;
  state.skip_whitespace();
  if (!state.at_end() && state.byte_at(state.pos) == '}') {
    ++state.pos;
    return dict.release();
  }
  ++state.depth;
  for (const SchemaField& field : schema) {
    state.skip_whitespace();
    if (state.at_end()) return state.fail(unexpected_end(state.pos));
    // The document's key is not read: the member's value starts after the next colon.
    std::uint64_t colon;
    if (!state.next_entry(kColon, state.pos, colon)) return state.fail(unexpected_end(state.pos));
    state.consume_entry(kColon);
    state.pos = colon + 1;
    OwnedRef value = OwnedRef::steal(parse_value(state, nullptr));
    if (!value) return nullptr;
    if (PyDict_SetItem(dict.get(), field.key.get(), value.get()) != 0) {
      PyErr_Clear();
      return state.fail(described(PyExc_RuntimeError, parser_texts::kDictInsertionFailed));
    }
    const Next next = after_item(state, '}');
    if (next == Next::Failed) return nullptr;
    if (next == Next::Closed) {
      --state.depth;
      return dict.release();
    }
  }
  state.skip_whitespace();
  if (state.at_end() || state.byte_at(state.pos) != '}') {
    return state.fail(expected_char('}', state.pos));
  }
  ++state.pos;
  --state.depth;
  return dict.release();
}

}  // namespace virn
