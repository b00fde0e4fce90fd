/*
 * Reads JSON text into a tree of Value and writes such trees back as text. Parser descends
 * recursively over one shared index; a method that fails records a message and an offset and
 * returns false, which each caller passes up until run turns it into an Error with line and
 * column. Values remember the byte offsets they were read from, and the checks made later, such as
 * as_u32 or missing_field, use them to place their errors, so those calls need the same text that
 * was parsed. Writing goes through write_value, which appends to one string.
 */
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/text.h"

namespace qmr::json {

namespace {

using namespace message;

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end a run of plain string content: '"', '\\', controls, and non-ASCII
// (which needs a UTF-8 check).
struct StopTable {
  // Filled at compile time, so string() needs one lookup per byte. The index has to be an unsigned
  // char: a plain char may be negative for bytes from 0x80 on.
  bool stop[256];
  constexpr StopTable() : stop() {
    for (int b = 0; b < 256; ++b) stop[b] = b < 0x20 || b == '"' || b == '\\' || b >= 0x80;
  }
};
constexpr StopTable kStop;

// Length of the well-formed UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0.
inline std::size_t utf8_len(const unsigned char* s, std::size_t i, std::size_t n) {
  unsigned char b = s[i];
  // Tests that byte k after the lead exists and lies in its allowed range, so a sequence cut off
  // by the end of the text counts as malformed.
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i + k < n && s[i + k] >= lo && s[i + k] <= hi;
  };
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  // Some lead bytes narrow the second byte. After E0 and F0 the higher minimum refuses overlong
  // forms, after ED the maximum 9F refuses surrogates, and after F4 the maximum 8F refuses
  // anything above U+10FFFF.
  if (b == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  // Reached for 80 to C1 and F5 to FF, none of which can begin a sequence.
  return 0;
}

class Parser {
 public:
  Parser(std::string_view text, std::size_t pos, std::size_t max_depth)
      : s_(text.data()), n_(text.size()), i_(pos), max_depth_(max_depth) {}

  bool value(Value& v);
  void skip_ws() {
    while (i_ < n_ && is_ws(s_[i_])) ++i_;
  }
  std::size_t pos() const { return i_; }

  // Fails with an error at `offset`. The reader's convention: an error found after a
  // byte was consumed sits after it; one found on a byte only looked at sits after it too
  // (the look counts), except at the end of the text.
  bool fail(const char* message, std::size_t offset) {
    message_ = message;
    offset_ = offset;
    return false;
  }
  // A fault seen on byte 4 of a longer text is reported at offset 5; at the end of the text the
  // offset stays at the length.
  bool fail_peek(const char* message) { return fail(message, std::min(n_, i_ + 1)); }

  // Set by fail, so both fields mean something only after a method has returned false.
  const char* message_ = nullptr;
  std::size_t offset_ = 0;

 private:
  bool ident(const char* rest);
  bool number(Value& v);
  bool string(std::string& out);
  bool escape(std::string& out);
  bool hex4(unsigned& out);
  bool array(Value& v);
  bool object(Value& v);

  const char* s_;
  std::size_t n_;
  std::size_t i_;
  std::size_t max_depth_;
  // Counts the arrays and objects open at the moment. value() raises it before going into one and
  // lowers it afterwards.
  std::size_t depth_ = 0;
};

// Chooses the reading method from the first byte after white space. It expects a fresh Value,
// because strings, items and members are appended to what is already there.
bool Parser::value(Value& v) {
  skip_ws();
  if (i_ >= n_) return fail_peek(kEofValue);
  v.begin = i_;
  bool ok;
  switch (s_[i_]) {
    case 'n':
      ++i_;
      v.kind = Kind::Null;
      ok = ident("ull");
      break;
    case 't':
      ++i_;
      v.kind = Kind::Bool;
      v.boolean = true;
      ok = ident("rue");
      break;
    case 'f':
      ++i_;
      v.kind = Kind::Bool;
      v.boolean = false;
      ok = ident("alse");
      break;
    case '"':
      ++i_;
      v.kind = Kind::String;
      ok = string(v.str);
      break;
    case '[':
    case '{':
      // Checked before descending, which bounds the recursion and so the stack. With a limit of 2,
      // "[[[" fails on its third bracket.
      if (depth_ >= max_depth_) return fail_peek(kRecursion);
      ++depth_;
      // The opening byte is not consumed yet: array() and object() step over it themselves, while
      // string() starts after its quotation mark.
      ok = s_[i_] == '[' ? array(v) : object(v);
      --depth_;
      break;
    default:
      if (s_[i_] == '-' || is_digit(s_[i_])) {
        ok = number(v);
        break;
      }
      return fail_peek(kExpectedValue);
  }
  v.end = i_;
  return ok;
}

// Takes the letters after the first one. "nul" ends too early, and "nulx" fails at offset 4, just
// after the wrong letter. What follows the word is not looked at: in "nullx" the "x" is left for
// whoever reads on.
bool Parser::ident(const char* rest) {
  for (; *rest; ++rest) {
    if (i_ >= n_) return fail(kEofValue, i_);
    if (s_[i_++] != *rest) return fail(kExpectedIdent, i_);
  }
  return true;
}

// Checks the JSON grammar while summing the integer digits. A number without fraction or exponent
// that fits 64 bits stays an integer; the rest becomes a double.
bool Parser::number(Value& v) {
  const std::size_t start = i_;
  const bool negative = s_[i_] == '-';
  if (negative) ++i_;
  if (i_ >= n_) return fail(kEofValue, i_);
  char c = s_[i_++];
  uint64_t sig = 0;
  bool is_float = false;
  if (c == '0') {
    // JSON allows no leading zeros, so "01" is refused here rather than read as 0 followed by
    // something else.
    if (i_ < n_ && is_digit(s_[i_])) return fail_peek(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<uint64_t>(c - '0');
    while (i_ < n_ && is_digit(s_[i_])) {
      unsigned d = static_cast<unsigned>(s_[i_] - '0');
      // Tests before multiplying, so sig never wraps. With sig at 1844674407370955161 a next digit
      // 5 still fits and gives the largest uint64_t, while a 6 turns the number into a float. The
      // remaining digits are then only stepped over.
      if (!is_float && sig > (std::numeric_limits<uint64_t>::max() - d) / 10) is_float = true;
      if (!is_float) sig = sig * 10 + d;
      ++i_;
    }
  } else {
    return fail(kInvalidNumber, i_);
  }
  if (i_ < n_ && s_[i_] == '.') {
    is_float = true;
    ++i_;
    std::size_t digits = i_;
    while (i_ < n_ && is_digit(s_[i_])) ++i_;
    // A point needs a digit after it: "1." at the end of the text is reported as cut off, "1.x" as
    // an invalid number.
    if (i_ == digits) return fail_peek(i_ < n_ ? kInvalidNumber : kEofValue);
  }
  if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
    is_float = true;
    ++i_;
    if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (i_ >= n_) return fail(kEofValue, i_);
    if (!is_digit(s_[i_++])) return fail(kInvalidNumber, i_);
    while (i_ < n_ && is_digit(s_[i_])) ++i_;
  }

  if (!is_float) {
    if (!negative) {
      v.kind = Kind::Unsigned;
      v.u = sig;
      return true;
    }
    // -0 has no integer form of its own: it reads as the float -0.0.
    if (sig != 0 && sig <= uint64_t{1} << 63) {
      v.kind = Kind::Signed;
      // The subtraction wraps in unsigned arithmetic: 5 becomes 2^64 - 5, which converts to -5. It
      // also works for 2^63, the smallest int64_t, whose positive form does not fit a signed
      // integer.
      v.i = static_cast<int64_t>(0 - sig);
      return true;
    }
  }

  v.kind = Kind::Float;
  double d = 0;
  // Converts the written text again, sign included, instead of using sig, which stopped growing
  // once the digits no longer fitted.
  auto r = std::from_chars(s_ + start, s_ + i_, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the first is an error, the second reads as zero.
    // Tell them apart by the decimal magnitude of the written number.
    long long mag = 0;
    // mag ends as the power of ten in 0.d... x 10^mag. "123e400" gives 3 + 400 = 403 and is an
    // error; "0.001e-400" gives -2 - 400 = -402 and reads as zero.
    std::size_t k = start + (negative ? 1 : 0);
    bool seen = false, after_point = false;
    for (; k < i_ && s_[k] != 'e' && s_[k] != 'E'; ++k) {
      if (s_[k] == '.') {
        after_point = true;
      } else if (!seen && s_[k] == '0') {
        if (after_point) --mag;
      } else {
        seen = true;
        if (!after_point) ++mag;
      }
    }
    if (k < i_) {
      ++k;
      bool neg_exp = s_[k] == '-';
      if (s_[k] == '+' || s_[k] == '-') ++k;
      long long e = 0;
      // The cap keeps a very long exponent from overflowing e; the sign of mag is all that counts
      // afterwards.
      for (; k < i_; ++k) e = std::min<long long>(e * 10 + (s_[k] - '0'), 1000000000);
      mag += neg_exp ? -e : e;
    }
    if (mag > 0) return fail(kOutOfRange, i_);
    // A negative number too small for a double keeps its sign and becomes -0.0.
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || !std::isfinite(d)) {
    return fail(kOutOfRange, i_);
  }
  v.f = d;
  return true;
}

bool Parser::hex4(unsigned& out) {
  // With fewer than four bytes left the string cannot be complete, so this is reported as the end
  // of the text, even if a byte that is there is no hex digit.
  if (n_ - i_ < 4) {
    i_ = n_;
    return fail(kEofString, i_);
  }
  unsigned x = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_val(s_[i_ + k]);
    if (h < 0) ok = false;
    // The mask keeps the -1 of a bad digit from spoiling the shift. The sum is then unused, since
    // ok is false and out stays untouched.
    x = (x << 4) | static_cast<unsigned>(h & 0xF);
  }
  // All four bytes are consumed before a bad digit is reported, so the error sits after the group
  // and not at the digit.
  i_ += 4;
  if (!ok) return fail(kInvalidEscape, i_);
  out = x;
  return true;
}

bool Parser::escape(std::string& out) {
  if (i_ >= n_) return fail(kEofString, i_);
  switch (s_[i_++]) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return fail(kInvalidEscape, i_);
  }
  unsigned hi;
  if (!hex4(hi)) return false;
  // A trailing surrogate with no leading one before it stands for no character.
  if (hi >= 0xDC00 && hi <= 0xDFFF) return fail(kLoneSurrogate, i_);
  if (hi < 0xD800 || hi > 0xDBFF) {
    text::append_utf8(out, static_cast<char32_t>(hi));
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char want : {'\\', 'u'}) {
    if (i_ >= n_) return fail(kEofString, i_);
    if (s_[i_++] != want) return fail(kEndOfHexEscape, i_);
  }
  unsigned lo;
  if (!hex4(lo)) return false;
  if (lo < 0xDC00 || lo > 0xDFFF) return fail(kLoneSurrogate, i_);
  text::append_utf8(out, static_cast<char32_t>(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00)));
  return true;
}

// Begins after the opening quotation mark. start marks the first byte not yet copied, so plain
// runs are appended in one piece and only escapes are handled singly.
bool Parser::string(std::string& out) {
  const auto* u = reinterpret_cast<const unsigned char*>(s_);
  std::size_t start = i_;
  bool bad_utf8 = false;
  for (;;) {
    while (i_ < n_ && !kStop.stop[u[i_]]) ++i_;
    if (i_ >= n_) return fail(kEofString, n_);
    unsigned char b = u[i_];
    if (b >= 0x80) {
      std::size_t len = utf8_len(u, i_, n_);
      if (len == 0) {
        // Reported once the string has been read whole, as the decoder sees it then.
        bad_utf8 = true;
        // Stepping one byte lets the scan go on. If a control byte, a bad escape or the end of the
        // text comes before the closing mark, that error is reported instead.
        len = 1;
      }
      i_ += len;
    } else if (b == '"') {
      out.append(s_ + start, i_ - start);
      ++i_;
      if (bad_utf8) return fail(kInvalidCodePoint, i_);
      return true;
    } else if (b == '\\') {
      out.append(s_ + start, i_ - start);
      ++i_;
      if (!escape(out)) return false;
      // The next run begins after the escape, whose decoded form is already in out.
      start = i_;
    } else {
      ++i_;
      return fail(kControl, i_);
    }
  }
}

bool Parser::array(Value& v) {
  v.kind = Kind::Array;
  ++i_;
  skip_ws();
  if (i_ >= n_) return fail_peek(kEofList);
  if (s_[i_] == ']') {
    ++i_;
    return true;
  }
  for (;;) {
    v.items.emplace_back();
    // The item is parsed in place. Nested parsing adds only to that item's own lists, so the
    // reference stays valid until the next emplace_back here.
    if (!value(v.items.back())) return false;
    skip_ws();
    if (i_ >= n_) return fail_peek(kEofList);
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    if (s_[i_] != ',') return fail_peek(kExpectedListEnd);
    ++i_;
    skip_ws();
    // After a comma a value must come, so the text's end is reported as a missing value and not as
    // an unclosed list.
    if (i_ >= n_) return fail_peek(kEofValue);
    // Caught here to name the comma as the fault; value() would only say that it expected a value.
    if (s_[i_] == ']') return fail_peek(kTrailingComma);
  }
}

bool Parser::object(Value& v) {
  v.kind = Kind::Object;
  ++i_;
  skip_ws();
  if (i_ >= n_) return fail_peek(kEofObject);
  if (s_[i_] == '}') {
    ++i_;
    return true;
  }
  for (;;) {
    // There is a byte to read at this point on every round: the checks before the loop and at its
    // bottom have both ruled out the end of the text.
    if (s_[i_] != '"') return fail_peek(kKeyMustBeString);
    ++i_;
    v.members.emplace_back();
    Member& m = v.members.back();
    if (!string(m.key)) return false;
    // The offset just after the key's closing quotation mark, where duplicate_field places its
    // error. A repeated key is not refused here; both members are kept.
    m.key_end = i_;
    skip_ws();
    if (i_ >= n_) return fail_peek(kEofObject);
    if (s_[i_] != ':') return fail_peek(kExpectedColon);
    ++i_;
    if (!value(m.value)) return false;
    skip_ws();
    if (i_ >= n_) return fail_peek(kEofObject);
    if (s_[i_] == '}') {
      ++i_;
      return true;
    }
    if (s_[i_] != ',') return fail_peek(kExpectedObjectEnd);
    ++i_;
    skip_ws();
    if (i_ >= n_) return fail_peek(kEofValue);
    if (s_[i_] == '}') return fail_peek(kTrailingComma);
  }
}

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t start = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, start, k - start);
    start = k + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s, start);
}

void append_float(std::string& out, double f) {
  // These words are not JSON. They reach only callers of format_float, because write_value writes
  // null for such values before coming here.
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f < 0 ? "-inf" : "inf";
    return;
  }
  // signbit also sees the sign of -0.0, which a comparison with zero would miss; the result is
  // "-0.0".
  if (std::signbit(f)) out += '-';
  f = std::fabs(f);
  if (f == 0) {
    out += "0.0";
    return;
  }
  // The shortest digits that read back, then laid out: plain up to 16 integer digits and
  // down to 0.0000x, an exponent beyond ("1e20", "1.5e-7").
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e_at = sci.find('e');
  std::string digits;
  // Splits the scientific form into bare digits and an exponent: 1500 arrives as "1.5e+03" and
  // gives the digits "15" and the exponent 3.
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  std::string_view es = sci.substr(e_at + 1);
  // std::from_chars accepts a minus sign but no plus sign.
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= f < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    // Whole numbers: 1500 has the digits "15", kk 4 and k 2, so two zeros and ".0" follow, giving
    // "1500.0". The ".0" makes it read back as a float.
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls among the digits: 12.5 has the digits "125" and kk 2, giving "12.5".
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions: 0.00015 has the digits "15" and kk -3, so three zeros come first. From kk
    // -5 down the exponent form takes over.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

// Byte order of the names (char_traits compares as unsigned char).
bool key_less(const Member& a, const Member& b) { return a.key < b.key; }

void write_value(std::string& out, const Value& v, bool sorted) {
  // The longest integers, the largest uint64_t and the smallest int64_t, both take 20 characters,
  // so to_chars cannot run out of room.
  char buf[24];
  switch (v.kind) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
      out += v.boolean ? "true" : "false";
      return;
    case Kind::Unsigned:
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.u).ptr);
      return;
    case Kind::Signed:
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.i).ptr);
      return;
    case Kind::Float:
      if (std::isfinite(v.f)) {
        append_float(out, v.f);
      } else {
        // JSON has no spelling for NaN or infinity.
        out += "null";
      }
      return;
    case Kind::String:
      append_quoted(out, v.str);
      return;
    case Kind::Array:
      out += '[';
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        if (k) out += ',';
        write_value(out, v.items[k], sorted);
      }
      out += ']';
      return;
    case Kind::Object: {
      bool first = true;
      auto member = [&](const Member& m) {
        if (!first) out += ',';
        first = false;
        append_quoted(out, m.key);
        out += ':';
        write_value(out, m.value, sorted);
      };
      out += '{';
      // Members already in order are written directly. Otherwise pointers are sorted, since the
      // value itself is const, and the stable sort keeps repeated keys in the order they were
      // read.
      if (sorted && !std::is_sorted(v.members.begin(), v.members.end(), key_less)) {
        std::vector<const Member*> order;
        order.reserve(v.members.size());
        for (const Member& m : v.members) order.push_back(&m);
        std::stable_sort(order.begin(), order.end(),
                         [](const Member* a, const Member* b) { return key_less(*a, *b); });
        for (const Member* m : order) member(*m);
      } else {
        for (const Member& m : v.members) member(m);
      }
      out += '}';
      return;
    }
  }
}

// pos is the start on entry and the end of the value on success; on failure it is left alone. With
// whole set, anything but white space after the value is an error.
Result<Value, Error> run(std::string_view text, std::size_t& pos, Options options,
                         bool whole) {
  Parser p(text, pos, options.max_depth);
  Value v;
  if (!p.value(v)) return err(error_at(text, p.offset_, p.message_));
  if (whole) {
    p.skip_ws();
    // The added 1 places the error after the first surplus byte, as fail_peek does.
    if (p.pos() < text.size()) return err(error_at(text, p.pos() + 1, kTrailing));
  }
  pos = v.end;
  return v;
}

}  // namespace

// Shows a string as the reader's messages do: in quotation marks, with '"', '\\' and the
// usual controls escaped by letter and anything else not printable as \u{hex}.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (char32_t c : text::decode(s)) {
    switch (c) {
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (text::is_printable(c)) {
      text::append_utf8(out, c);
    } else {
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(c), 16);
      out += "\\u{";
      out.append(buf, r.ptr);
      out += '}';
    }
  }
  out += '"';
  return out;
}

// Returns the first member with that name when it is repeated, and null when there is none. The
// pointer leads into this Value and lasts only as long as its members are left unchanged.
const Value* Value::find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

std::string Error::text() const {
  if (!has_position) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<Value, Error> parse(std::string_view text, Options options) {
  std::size_t pos = 0;
  return run(text, pos, options, true);
}

// Leaves what follows the value unread. Calling it again with the updated pos reads the next
// value, since white space before a value is skipped.
Result<Value, Error> parse_prefix(std::string_view text, std::size_t& pos, Options options) {
  return run(text, pos, options, false);
}

Error error_at(std::string_view text, std::size_t offset, std::string message) {
  offset = std::min(offset, text.size());
  std::string_view before = text.substr(0, offset);
  std::size_t last_lf = before.rfind('\n');
  Error e;
  e.message = std::move(message);
  e.has_position = true;
  e.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  e.column = last_lf == std::string_view::npos ? offset : offset - last_lf - 1;
  return e;
}

std::string describe(const Value& v) {
  switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return "integer `" + std::to_string(v.u) + "`";
    case Kind::Signed: return "integer `" + std::to_string(v.i) + "`";
    case Kind::Float: return "floating point `" + format_float(v.f) + "`";
    case Kind::String: return "string " + debug_quote(v.str);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

namespace {
// The reader stops on the opening byte of an array or object it did not want; it reads
// any other value whole first.
std::size_t stop_offset(const Value& v) {
  return v.kind == Kind::Array || v.kind == Kind::Object ? v.begin : v.end;
}
}  // namespace

Error invalid_type(std::string_view text, const Value& v, std::string_view expected) {
  return error_at(text, stop_offset(v),
                  "invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// For a value of the right sort but outside the allowed range; invalid_type is for the wrong sort
// altogether.
Error invalid_value(std::string_view text, const Value& v, std::string_view expected) {
  return error_at(text, stop_offset(v),
                  "invalid value: " + describe(v) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view text, const Value& object, std::string_view name) {
  // Placed at the object's end, because only after its last member is it certain that the name is
  // missing.
  return error_at(text, object.end, "missing field `" + std::string(name) + "`");
}

Error duplicate_field(std::string_view text, const Member& m) {
  return error_at(text, m.key_end, "duplicate field `" + m.key + "`");
}

Result<std::string, Error> as_string(std::string_view text, const Value& v) {
  if (v.kind == Kind::String) return v.str;
  return err(invalid_type(text, v, "a string"));
}

Result<uint32_t, Error> as_u32(std::string_view text, const Value& v) {
  // The range is tested before the cast, which would otherwise cut 4294967296 down to 0.
  if (v.kind == Kind::Unsigned && v.u <= std::numeric_limits<uint32_t>::max()) {
    return static_cast<uint32_t>(v.u);
  }
  if (v.is_integer()) return err(invalid_value(text, v, "u32"));
  return err(invalid_type(text, v, "u32"));
}

Result<uint64_t, Error> as_u64(std::string_view text, const Value& v) {
  if (v.kind == Kind::Unsigned) return v.u;
  // The parser uses Signed only for negative numbers, so a parsed value of this kind can never
  // fit. An integer too large for 64 bits was read as a float and is reported as a wrong type.
  if (v.kind == Kind::Signed) return err(invalid_value(text, v, "u64"));
  return err(invalid_type(text, v, "u64"));
}

Result<int64_t, Error> as_i64(std::string_view text, const Value& v) {
  if (v.kind == Kind::Signed) return v.i;
  if (v.kind == Kind::Unsigned) {
    // The parser stores every non-negative integer as Unsigned, so the upper half of that range
    // has to be refused here: 9223372036854775807 passes, one more does not.
    if (v.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(v.u);
    }
    return err(invalid_value(text, v, "i64"));
  }
  return err(invalid_type(text, v, "i64"));
}

Result<bool, Error> as_bool(std::string_view text, const Value& v) {
  if (v.kind == Kind::Bool) return v.boolean;
  return err(invalid_type(text, v, "a boolean"));
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  append_escaped(out, s);
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

// Escapes like quoted but adds no quotation marks, for callers that write them themselves.
std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

std::string format_float(double f) {
  std::string out;
  append_float(out, f);
  return out;
}

std::string write(const Value& v) {
  std::string out;
  write_value(out, v, false);
  return out;
}

// Sorts the members of nested objects too, so trees that differ only in the order of distinct keys
// give the same text. Arrays keep their order.
std::string write_sorted(const Value& v) {
  std::string out;
  write_value(out, v, true);
  return out;
}

// The offsets keep their defaults because the value comes from no text; an error placed by them
// would point to nothing meaningful.
Value make_string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.str = std::move(s);
  return v;
}

Value make_null() { return Value{}; }

}  // namespace qmr::json
