// Stage 2 of loads: walks the input once and creates the Python objects directly. Each reader
// returns a new reference, or null with the failure recorded in the state.
#pragma once

#include <array>
#include <cstdint>

#include "parser/parser_state.hpp"

namespace virn {

// What the first byte of a value makes of it.
enum class ValueStart : std::uint8_t { None, String, Object, Array, Literal, Number };

inline constexpr std::array<ValueStart, 256> kValueStart = [] {
  std::array<ValueStart, 256> table{};
  table['"'] = ValueStart::String;
  table['{'] = ValueStart::Object;
  table['['] = ValueStart::Array;
  for (const char c : {'t', 'f', 'n'}) table[static_cast<unsigned char>(c)] = ValueStart::Literal;
  for (const char c : {'-', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'I', 'N'}) {
    table[static_cast<unsigned char>(c)] = ValueStart::Number;
  }
  return table;
}();

// After an element or member: a ',' (with one trailing comma before `closer` allowed), or
// `closer`, consumed.
enum class Next : std::uint8_t { More, Closed, Failed };
Next after_item(ParserState& state, unsigned char closer);

// A list of the elements from `base` on of the state's element stack, which gives them up.
PyObject* list_from_stack(ParserState& state, std::size_t base);

// One value from pos (after insignificant bytes); leaves pos on the byte after it. `schema` is
// null when no schema applies at this place.
PyObject* parse_value(ParserState& state, const Schema* schema);

// Fills `dict` (a new, empty dict it takes over) by position from the object at pos.
PyObject* parse_schema_object(ParserState& state, const Schema& schema, OwnedRef dict);

// The Tesk Grid reader: pos on the header's colon, the `[` already consumed.
PyObject* read_table(ParserState& state, const Schema* schema);

}  // namespace virn
