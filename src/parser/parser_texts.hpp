// Every message text of the parser, byte for byte.
#pragma once

namespace virn::parser_texts {

// Parse errors: raised as ValueError with the position remark.
inline constexpr const char kUnexpectedEnd[] = "Unexpected end of input";
inline constexpr const char kTrailingContent[] = "Trailing content after document";
// Each "{}" is filled from left to right, so the byte must come before the position: byte 0xE9 at
// offset 12 gives "Invalid character 'é' at position 12". A second "{}" in a text filled with one
// argument would vanish, since the missing argument is empty.
inline constexpr const char kInvalidCharacter[] = "Invalid character '{}' at position {}";
inline constexpr const char kExpectedChar[] = "Expected '{}' at position {}";
// The doubled backslash is one character in the message, and the position is that of the byte
// after it: a backslash at 6 followed by q gives '\q' at position 7.
inline constexpr const char kInvalidEscape[] = "Invalid escape sequence '\\{}' at position {}";
// A bad digit is reported at its own offset, an unpaired surrogate at the backslash of its escape.
inline constexpr const char kInvalidUnicodeEscape[] = "Invalid Unicode escape at position {}";
inline constexpr const char kUnescapedControl[] = "Unescaped control character at position {}";
// Content without escapes reports this with the position remark, escaped content without it; both
// give the opening quote's offset.
inline constexpr const char kInvalidUtf8String[] = "Invalid UTF-8 in string";
inline constexpr const char kInvalidUtf8Key[] = "Invalid UTF-8 in key";
inline constexpr const char kInvalidUtf8Header[] = "Invalid UTF-8 in header";
inline constexpr const char kInvalidUtf8Cell[] = "Invalid UTF-8 in cell";
inline constexpr const char kTooManyRows[] = "Tesk Grid exceeds 1M rows limit";
inline constexpr const char kNestingTooDeep[] = "Nesting too deep (max 1024 levels)";
// The literal is split because a hex escape takes in every hex digit that follows, so "\xB132"
// would be a single escape. to_value_error appends the position and the closing parenthesis.
inline constexpr const char kPositionRemark[] =
    " (approximate position: \xC2\xB1"
    "32 bytes from ";

// Messages that name no position (the exception still carries it).
inline constexpr const char kEmptyNumber[] = "Empty number";
inline constexpr const char kInvalidNumber[] = "Invalid number";
inline constexpr const char kLeadingZeros[] = "Invalid number: leading zeros not allowed";
inline constexpr const char kPointWithoutDigits[] =
    "Invalid number: decimal point must be followed by digits";
inline constexpr const char kInvalidFloat[] = "Invalid float";
inline constexpr const char kInvalidInteger[] = "Invalid integer";
inline constexpr const char kFailedFloat[] = "Failed to create float";
inline constexpr const char kFailedInteger[] = "Failed to create integer";
inline constexpr const char kFailedLargeInteger[] = "Failed to create large integer";
inline constexpr const char kFailedList[] = "Failed to create list";
inline constexpr const char kFailedDict[] = "Failed to create dict";
inline constexpr const char kFailedRowDict[] = "Failed to create row dict";
inline constexpr const char kListAppendFailed[] = "List append failed";
inline constexpr const char kDictInsertionFailed[] = "Dict insertion failed";
inline constexpr const char kRowDictInsertionFailed[] = "Row dict insertion failed";
inline constexpr const char kDataType[] = "data must be bytes or str";
// Our own memory (index lists, buffers) ran out.
inline constexpr const char kOutOfMemory[] = "out of memory while reading the document";

}  // namespace virn::parser_texts
