#include "parser/parse_error.hpp"

#include <string_view>

#include "parser/parser_texts.hpp"

namespace virn {

namespace {

// A byte shown as the character of the same code point, so 0x80..0xFF read as Latin-1.
std::string byte_as_character(unsigned char byte) {
  std::string out;
  if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else {
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
  }
  return out;
}

// Fills the "{}" placeholders of `tmpl` in order.
std::string fill(std::string_view tmpl, std::string_view first, std::string_view second = {}) {
  std::string out;
  const std::string_view args[2] = {first, second};
  int next = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && next < 2) {
      out += args[next++];
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

}  // namespace

ParseError invalid_character(unsigned char byte, std::uint64_t position) {
  return {fill(parser_texts::kInvalidCharacter, byte_as_character(byte), std::to_string(position)),
          position};
}

ParseError expected_char(char expected, std::uint64_t position) {
  return {fill(parser_texts::kExpectedChar, std::string(1, expected), std::to_string(position)),
          position};
}

ParseError invalid_escape(unsigned char byte, std::uint64_t position) {
  return {fill(parser_texts::kInvalidEscape, byte_as_character(byte), std::to_string(position)),
          position};
}

ParseError unexpected_end(std::uint64_t position) {
  return {parser_texts::kUnexpectedEnd, position};
}

ParseError invalid_unicode_escape(std::uint64_t position) {
  return {fill(parser_texts::kInvalidUnicodeEscape, std::to_string(position)), position};
}

ParseError unescaped_control(std::uint64_t position) {
  return {fill(parser_texts::kUnescapedControl, std::to_string(position)), position};
}

ParseError parse_error(const char* text, std::uint64_t position) {
  return {text, position};
}

Failure to_value_error(ParseError error) {
  std::string text = std::move(error.message);
  text += parser_texts::kPositionRemark;
  text += std::to_string(error.position);
  text += ')';
  return described(PyExc_ValueError, std::move(text));
}

}  // namespace virn
