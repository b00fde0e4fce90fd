/*
 * Builds refusals, writes them to standard error as plain text or as one JSON object, and escapes
 * values for messages. A code with its parameters can be built up by passing it through the
 * refusal_param functions, or a whole refusal made in one call; print_refusal then picks the form
 * by a process-wide switch. quote_value works on decoded characters and takes the escape and the
 * length of each from value_escape, which asks short_escape first.
 */
#include "core/coded.h"

#include "core/json.h"
#include "core/record.h"
#include "core/sys/console.h"
#include "core/text.h"

namespace qmr {

namespace {

// Written once by the dispatcher before any command runs, read afterwards: no lock.
bool g_refusals_as_json = false;

constexpr char kHex[] = "0123456789abcdef";

// The characters quote_value writes as a backslash and one letter or sign.
std::string_view short_escape(char32_t c) {
  switch (c) {
    case U'\0':
      return "\\0";
    case U'\t':
      return "\\t";
    case U'\n':
      return "\\n";
    case U'\r':
      return "\\r";
    case U'\\':
      return "\\\\";
    case U'"':
      return "\\\"";
    case U'\'':
      return "\\'";
    default:
      // The empty view tells value_escape that there is no short form.
      return {};
  }
}

// The escape of one character of quote_value and the number of characters it takes.
std::size_t value_escape(char32_t c, std::string& esc) {
  if (const std::string_view short_form = short_escape(c); !short_form.empty()) {
    esc = short_form;
    return 2;
  }
  esc.clear();
  // The quotation marks and the backslash never get this far: short_escape has already taken them.
  if (c >= 0x20 && c <= 0x7e) {
    esc.push_back(static_cast<char>(c));
    return 1;
  }
  if (text::is_printable(c)) {
    text::append_utf8(esc, c);
    return 1;
  }
  char digits[8];
  std::size_t n = 0;
  auto v = static_cast<std::uint32_t>(c);
  do {
    digits[n++] = kHex[v & 0xf];
    v >>= 4;
  } while (v != 0);
  esc = "\\u{";
  while (n > 0) esc.push_back(digits[--n]);
  esc.push_back('}');
  return esc.size();
}

}  // namespace

RefusalCode refusal_param(RefusalCode c, std::string_view key, std::string_view value) {
  // A key that is already present takes the new value; a plain insert would keep the old one.
  c.params.insert_or_assign(std::string(key), std::string(value));
  return c;
}

RefusalCode refusal_param_string(RefusalCode c, std::string_view key, std::string value) {
  c.params.insert_or_assign(std::string(key), std::move(value));
  return c;
}

Refusal refusal_params(std::string text, std::string_view code,
                       const std::vector<std::pair<std::string_view, std::string_view>>& params) {
  Refusal r{std::move(text), std::string(code), {}};
  for (const auto& [key, value] : params)
    r.params.insert_or_assign(std::string(key), std::string(value));
  return r;
}

Refusal make_refusal(std::string text, std::string_view code, Params params) {
  return Refusal{std::move(text), std::string(code), std::move(params)};
}

std::string params_json(const Params& params) { return record::write(params); }

namespace {

struct RefusalRecord {
  std::string code;
  Params params;
  std::string text;
  static constexpr std::string_view kName = "Refusal";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("code", record::Need::Required, s.code);
    f("params", record::Need::Required, s.params);
    f("text", record::Need::Required, s.text);
  }
};

struct RefusalAnswer {
  RefusalRecord refusal;
  static constexpr std::string_view kName = "RefusalAnswer";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("refusal", record::Need::Required, s.refusal);
  }
};

}  // namespace

std::string refusal_json(const Refusal& r) {
  return record::write(RefusalAnswer{{r.code, r.params, r.text}});
}

void set_refusals_as_json(bool on) { g_refusals_as_json = on; }

bool refusals_as_json() { return g_refusals_as_json; }

void print_refusal(const Refusal& r) {
  sys::err_line(g_refusals_as_json ? refusal_json(r) : r.text);
}

std::string json_quote(std::string_view text) {
  if (text::is_valid_utf8(text)) return json::quote(text);
  // Bytes that are not UTF-8 would make the JSON unreadable: they show as U+FFFD.
  return json::quote(text::lossy_utf8(text));
}

std::string quote_value(std::string_view value, std::size_t limit) {
  std::string body;
  // Only a size hint: it compares bytes with a limit in characters, and the body still grows when
  // it needs more.
  body.reserve(value.size() < limit ? value.size() : limit);
  std::size_t count = 0;
  std::string esc;
  for (char32_t c : text::decode(value)) {
    // The count covers the escaped value but not the enclosing quotes or the ellipsis. With a
    // limit of 40, 39 letters and a line feed make 39 + 2 = 41, so the cut comes after the
    // letters.
    count += value_escape(c, esc);
    // An escape that would pass the limit is left out whole, never split.
    if (count > limit) return "'" + body + "\u2026'";
    body += esc;
  }
  return "'" + body + "'";
}

}  // namespace qmr
