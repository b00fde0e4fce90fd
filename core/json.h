#pragma once
// The one strict JSON reader of the tool. It reads exactly one value (white space around
// it allowed), keeps members in the order written (duplicates included, so that callers
// can report them), remembers where each value and key ends for error positions, and
// words its errors in one fixed style:
//   "invalid type: {found}, expected {what}", "invalid value: {found}, expected {what}",
//   "missing field `{}`", "duplicate field `{}`", "trailing characters",
//   "recursion limit exceeded", and plain syntax messages,
// each followed by " at line L column C" when it has a position.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qmr::json {

// Syntax messages, worded as the reader has always worded them (a reader of a request too
// large to hold whole words its errors with them as well).
namespace message {
inline constexpr const char* kEofValue = "EOF while parsing a value";
inline constexpr const char* kEofString = "EOF while parsing a string";
inline constexpr const char* kEofObject = "EOF while parsing an object";
inline constexpr const char* kEofList = "EOF while parsing a list";
inline constexpr const char* kExpectedValue = "expected value";
inline constexpr const char* kExpectedIdent = "expected ident";
inline constexpr const char* kExpectedColon = "expected `:`";
inline constexpr const char* kExpectedObjectEnd = "expected `,` or `}`";
inline constexpr const char* kExpectedListEnd = "expected `,` or `]`";
inline constexpr const char* kKeyMustBeString = "key must be a string";
inline constexpr const char* kInvalidEscape = "invalid escape";
inline constexpr const char* kInvalidNumber = "invalid number";
inline constexpr const char* kOutOfRange = "number out of range";
inline constexpr const char* kControl =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
inline constexpr const char* kInvalidCodePoint = "invalid unicode code point";
inline constexpr const char* kTrailingComma = "trailing comma";
inline constexpr const char* kTrailing = "trailing characters";
inline constexpr const char* kRecursion = "recursion limit exceeded";
}  // namespace message

enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

struct Member;

// One JSON value. Integers that fit are Unsigned (non-negative, fits u64) or Signed
// (negative, fits i64); every other number is Float.
struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string str;              // String: the decoded text (UTF-8)
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object, in the order written, duplicates kept
  std::size_t begin = 0;        // byte offset where the value starts
  std::size_t end = 0;          // byte offset just after the value

  bool is_null() const { return kind == Kind::Null; }
  bool is_string() const { return kind == Kind::String; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_integer() const { return kind == Kind::Unsigned || kind == Kind::Signed; }
  // First member of that name, or null.
  const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;
  std::size_t key_end = 0;  // byte offset just after the key's closing quote
  Value value;
};

// An error of reading. `offset` counts the bytes consumed when reading stopped.
struct Error {
  std::string message;
  bool has_position = false;
  std::size_t line = 0;    // counted from 1
  std::size_t column = 0;  // bytes since the last line feed before the offset

  // "message at line L column C", or the message alone without a position.
  std::string text() const;
};

struct Options {
  std::size_t max_depth = 128;  // arrays and objects, the outermost counted
};

// Reads one value with only JSON white space (space, tab, line feed, carriage return)
// before and after it.
Result<Value, Error> parse(std::string_view text, Options options = {});

// Reads one value at `pos` (after white space) and leaves `pos` just after it; for
// readers that check what follows themselves. On failure `pos` is left as it was.
Result<Value, Error> parse_prefix(std::string_view text, std::size_t& pos, Options options = {});

// Builds an error positioned at a byte offset of the text that was read.
Error error_at(std::string_view text, std::size_t offset, std::string message);

// How the reader names a value it found: `string "x"`, `integer `5``, `integer `-1``,
// `floating point `1.5``, `boolean `true``, `null`, `sequence`, `map`.
std::string describe(const Value& v);
// A text as those descriptions show it: in quotation marks, '"', '\\' and controls escaped
// (\t, \r, \n, \0), anything else not printable as \u{hex}.
std::string debug_quote(std::string_view text);

// The fixed error shapes, positioned where reading of the value stopped: just after a
// scalar, but at the opening bracket or brace of an array or object (the reader looks at
// that one byte and stops). "missing field" is positioned just after the object's closing
// brace, "duplicate field" just after the repeated key.
Error invalid_type(std::string_view text, const Value& v, std::string_view expected);
Error invalid_value(std::string_view text, const Value& v, std::string_view expected);
Error missing_field(std::string_view text, const Value& object, std::string_view name);
Error duplicate_field(std::string_view text, const Member& m);

// Typed reads of one value, with the error shapes above ("a string", "u32", "u64",
// "a boolean", "i64"). Positions refer to `text`.
Result<std::string, Error> as_string(std::string_view text, const Value& v);
Result<uint32_t, Error> as_u32(std::string_view text, const Value& v);
Result<uint64_t, Error> as_u64(std::string_view text, const Value& v);
Result<int64_t, Error> as_i64(std::string_view text, const Value& v);
Result<bool, Error> as_bool(std::string_view text, const Value& v);

// Writing. `quote` is the escaped text between quotation marks (coded.h json_quote is
// this): '"' and '\\' get a backslash, U+0008/09/0A/0C/0D their one-letter escapes, other
// controls below U+0020 "\u00xx" in lowercase hex, everything else its own bytes.
std::string quote(std::string_view text);
// The text as a JSON string value: `quote` between quotation marks.
std::string quoted(std::string_view text);
// Appends the text in quotation marks, escaped as `quote` does.
void append_quoted(std::string& out, std::string_view text);
// A finite double in its shortest form that reads back to the same value: "1.0", "0.1",
// "1e20", "1.5e-7", "-0.0". Not finite: "NaN", "inf", "-inf" (the writer puts null instead).
std::string format_float(double f);

// `write` gives the compact form of a value: object members in the order held; a float
// that is not finite is written as null.
std::string write(const Value& v);
// Compact form with object members sorted by the byte order of their names.
std::string write_sorted(const Value& v);

// Convenience constructors.
Value make_string(std::string s);
Value make_null();

}  // namespace qmr::json
