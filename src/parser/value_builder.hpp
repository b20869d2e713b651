// Stage 2 of loads: walks the input once and creates the Python objects directly. Each reader
// returns a new reference, or null with the failure recorded in the state.
#pragma once

#include "parser/parser_state.hpp"

namespace virn {

// One value from pos (after insignificant bytes); leaves pos on the byte after it. `schema` is
// null when no schema applies at this place.
PyObject* parse_value(ParserState& state, const Schema* schema);

// Fills `dict` (a new, empty dict it takes over) by position from the object at pos.
PyObject* parse_schema_object(ParserState& state, const Schema& schema, OwnedRef dict);

// The Tesk Grid reader: pos on the header's colon, the `[` already consumed.
PyObject* read_table(ParserState& state, const Schema* schema);

}  // namespace virn
