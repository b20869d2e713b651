// Syntax errors of loads: a formatted message and the byte offset where the fault was noticed,
// turned into a ValueError with the position remark exactly once, at the parse boundary.
#pragma once

#include <cstdint>
#include <string>

#include "common/failure.hpp"

namespace virn {

struct ParseError {
  std::string message;
  std::uint64_t position = 0;
};

ParseError invalid_character(unsigned char byte, std::uint64_t position);
ParseError expected_char(char expected, std::uint64_t position);
ParseError invalid_escape(unsigned char byte, std::uint64_t position);
ParseError unexpected_end(std::uint64_t position);
ParseError invalid_unicode_escape(std::uint64_t position);
ParseError unescaped_control(std::uint64_t position);
ParseError parse_error(const char* text, std::uint64_t position);

// ValueError "{message} (approximate position: ±32 bytes from {position})".
Failure to_value_error(ParseError error);

}  // namespace virn
