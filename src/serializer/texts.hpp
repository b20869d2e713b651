// The serializer's messages, byte for byte as Python code sees them.
#pragma once

namespace virn::texts {

// Fixed message texts for the exceptions the serializer raises, kept apart from the exception
// types, which are chosen where a failure is reported.
inline constexpr const char kTooDeep[] = "Object too deeply nested (max 256 levels)";
inline constexpr const char kBadUtf8[] = "Failed to encode string as UTF-8";
inline constexpr const char kBadBytes[] = "Failed to read bytes value";
inline constexpr const char kBadFloat[] = "Failed to read float value";
inline constexpr const char kDictSizeChanged[] = "dictionary changed size during iteration";
// write_dict reports this when the size still matches but iteration yields more entries than the
// dict held at the start.
inline constexpr const char kDictKeysChanged[] = "dictionary keys changed during iteration";
// Raised as an OverflowError when width times level, plus the newline, does not fit in a size.
inline constexpr const char kIndentOverflow[] = "indentation is too large to write";
inline constexpr const char kBufferCannotGrow[] = "output buffer cannot grow";
// "Object of type '{}' is not JSON serializable"
inline constexpr const char kNotSerializablePrefix[] = "Object of type '";
// Closes the message after the type's name: for set, "Object of type 'set' is not JSON
// serializable".
inline constexpr const char kNotSerializableSuffix[] = "' is not JSON serializable";
inline constexpr const char kUnknownTypeName[] = "unknown";
inline constexpr const char kLeanWithIndent[] = "lean=True cannot be combined with indent";
inline constexpr const char kLeanWithMultiline[] =
    "lean=True cannot be combined with multiline_tesk=True";

}  // namespace virn::texts
