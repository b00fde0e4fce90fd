#include "core/guard/guard_request.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "core/guard/guard_budget.h"
#include "core/json.h"
#include "core/text.h"

namespace qmr::guard {
namespace {

// The first member given twice, as the JSON reader words it; members sorted, so that a
// request of many members costs no more than reading it.
std::optional<std::string> duplicate_member(std::string_view text, const json::Value& object) {
  std::vector<std::pair<std::string_view, std::size_t>> keys;
  keys.reserve(object.members.size());
  for (std::size_t i = 0; i < object.members.size(); ++i) {
    keys.emplace_back(object.members[i].key, i);
  }
  std::sort(keys.begin(), keys.end());
  std::optional<std::size_t> first_repeat;  // the repeat that comes first in the text
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (keys[i].first == keys[i - 1].first && (!first_repeat || keys[i].second < *first_repeat)) {
      first_repeat = keys[i].second;
    }
  }
  if (!first_repeat) return std::nullopt;
  return json::duplicate_field(text, object.members[*first_repeat]).text();
}

std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v && v->is_string()) return v->str;
  return std::nullopt;
}

// An everyday request, read whole.
Result<HookRequest, std::string> read_whole(std::string_view input) {
  if (!text::is_valid_utf8(input)) input = {};
  auto parsed = json::parse(input);
  if (!parsed) return err("not JSON: " + parsed.error().text());
  const json::Value& top = *parsed;
  if (!top.is_object()) return err(std::string("not a JSON object"));
  HookRequest r;
  r.duplicate = duplicate_member(input, top);
  r.event = string_member(top, "hook_event_name");
  r.tool = string_member(top, "tool_name");
  r.cwd = string_member(top, "cwd");
  r.transcript_path = string_member(top, "transcript_path");
  r.scratchpad_dir = string_member(top, "scratchpad_dir");
  r.message = string_member(top, "message");
  if (const json::Value* in = top.find("tool_input"); in && in->is_object()) {
    r.duplicate_in_tool = duplicate_member(input, *in);
    r.command = string_member(*in, "command");
    r.file_path = string_member(*in, "file_path");
    r.notebook_path = string_member(*in, "notebook_path");
    if (r.command && r.command->size() > kMaxKeptString) {
      r.command->resize(kMaxKeptString);
      r.command_cut = true;
    }
  }
  return r;
}

using namespace json::message;

constexpr std::size_t kPiece = std::size_t{1} << 16;
constexpr std::size_t kMaxDepth = 128;
// More members than this in the request or its tool_input: no tool sends them.
constexpr std::size_t kMaxMembers = std::size_t{1} << 16;

// Where a string value goes: kept up to `limit` bytes, `cut` set when it was longer.
struct Keep {
  std::string* out = nullptr;
  std::size_t limit = 0;
  bool* cut = nullptr;
};

// A large request, read in pieces: every byte is checked as the JSON reader checks it,
// but only the members the guard judges are kept.
class Scanner {
 public:
  Scanner(std::string head, const RequestSource& source)
      : buf_(std::move(head)), source_(source) {}

  Result<HookRequest, std::string> run() {
    HookRequest r;
    const bool ok = top(r);
    if (bad_utf8_) return err("not JSON: " + std::string(kEofValue) + " at line 1 column 0");
    if (!ok) return err("not JSON: " + error_);
    if (!object_) return err(std::string("not a JSON object"));
    if (too_much_) return err(std::string(kTooMuchToFollow));
    r.duplicate = std::move(duplicate_[0]);
    r.duplicate_in_tool = std::move(duplicate_[1]);
    if (cut_other_) return err(std::string(kTooMuchToFollow));
    if (!tool_input_object_) {
      r.command.reset();
      r.file_path.reset();
      r.notebook_path.reset();
      r.command_cut = false;
    }
    return r;
  }

 private:
  int peek() {
    if (pos_ >= buf_.size() && !refill()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  bool refill() {
    if (ended_) return false;
    consumed_ += buf_.size();
    buf_.resize(kPiece);
    const std::size_t n = source_(buf_.data(), kPiece);
    buf_.resize(n);
    pos_ = 0;
    if (n == 0) ended_ = true;
    return n > 0;
  }
  std::size_t offset() const { return consumed_ + pos_; }
  bool fail(std::string_view message) {
    if (error_.empty()) {
      error_ = std::string(message) + " at line " + std::to_string(line_) + " column " +
               std::to_string(offset() - line_start_);
    }
    return false;
  }
  void skip_ws() {
    for (int c; (c = peek()) == ' ' || c == '\n' || c == '\t' || c == '\r';) {
      ++pos_;
      if (c == '\n') {
        ++line_;
        line_start_ = offset();
      }
    }
  }

  // A string after its opening quote.
  bool string(const Keep& keep) {
    std::string* out = keep.out;
    auto add = [&](std::string_view bytes) {
      if (out == nullptr) return;
      const std::size_t room = keep.limit - std::min(keep.limit, out->size());
      out->append(bytes.substr(0, room));
      if (bytes.size() > room && keep.cut) *keep.cut = true;
    };
    for (;;) {
      if (pos_ >= buf_.size() && !refill()) return fail(kEofString);
      const char* s = buf_.data();
      const std::size_t start = pos_;
      while (pos_ < buf_.size()) {
        const auto b = static_cast<unsigned char>(s[pos_]);
        if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
        ++pos_;
      }
      add(std::string_view(s + start, pos_ - start));
      if (pos_ >= buf_.size()) continue;
      const auto b = static_cast<unsigned char>(s[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) {
        ++pos_;
        return fail(kControl);
      }
      if (b >= 0x80) {
        if (!utf8(add)) return false;
        continue;
      }
      ++pos_;  // the backslash
      if (!escape(add)) return false;
    }
  }

  template <typename Add>
  bool utf8(Add& add) {
    char bytes[4];
    const auto b = static_cast<unsigned char>(buf_[pos_++]);
    bytes[0] = static_cast<char>(b);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (len == 0) return bad_utf8();
    for (std::size_t k = 1; k < len; ++k) {
      const int c = peek();
      if (c < 0) return bad_utf8();
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return bad_utf8();
      bytes[k] = static_cast<char>(c);
      ++pos_;
    }
    add(std::string_view(bytes, len));
    return true;
  }
  bool bad_utf8() {
    bad_utf8_ = true;
    return false;
  }

  bool hex4(unsigned& out) {
    unsigned x = 0;
    for (int k = 0; k < 4; ++k) {
      const int c = peek();
      if (c < 0) return fail(kEofString);
      ++pos_;
      int h = -1;
      if (c >= '0' && c <= '9') h = c - '0';
      if (c >= 'a' && c <= 'f') h = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') h = c - 'A' + 10;
      if (h < 0) return fail(kInvalidEscape);
      x = (x << 4) | static_cast<unsigned>(h);
    }
    out = x;
    return true;
  }

  template <typename Add>
  bool escape(Add& add) {
    const int c = peek();
    if (c < 0) return fail(kEofString);
    ++pos_;
    switch (c) {
      case '"': add("\""); return true;
      case '\\': add("\\"); return true;
      case '/': add("/"); return true;
      case 'b': add("\b"); return true;
      case 'f': add("\f"); return true;
      case 'n': add("\n"); return true;
      case 'r': add("\r"); return true;
      case 't': add("\t"); return true;
      case 'u': break;
      default: return fail(kInvalidEscape);
    }
    unsigned hi = 0;
    if (!hex4(hi)) return false;
    if (hi >= 0xDC00 && hi <= 0xDFFF) return fail(kLoneSurrogate);
    std::string code;
    if (hi < 0xD800 || hi > 0xDBFF) {
      text::append_utf8(code, static_cast<char32_t>(hi));
      add(code);
      return true;
    }
    for (char want : {'\\', 'u'}) {
      const int d = peek();
      if (d < 0) return fail(kEofString);
      ++pos_;
      if (d != want) return fail(kEndOfHexEscape);
    }
    unsigned lo = 0;
    if (!hex4(lo)) return false;
    if (lo < 0xDC00 || lo > 0xDFFF) return fail(kLoneSurrogate);
    text::append_utf8(code, static_cast<char32_t>(0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00)));
    add(code);
    return true;
  }

  bool ident(std::string_view rest) {
    for (char want : rest) {
      const int c = peek();
      if (c < 0) return fail(kEofValue);
      ++pos_;
      if (c != want) return fail(kExpectedIdent);
    }
    return true;
  }

  bool number() {
    auto digit = [&] {
      const int c = peek();
      return c >= '0' && c <= '9';
    };
    if (peek() == '-') ++pos_;
    int c = peek();
    if (c < 0) return fail(kEofValue);
    ++pos_;
    if (c == '0') {
      if (digit()) return fail(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
      while (digit()) ++pos_;
    } else {
      return fail(kInvalidNumber);
    }
    if (peek() == '.') {
      ++pos_;
      if (!digit()) return fail(peek() < 0 ? kEofValue : kInvalidNumber);
      while (digit()) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (peek() < 0) return fail(kEofValue);
      if (!digit()) return fail(kInvalidNumber);
      while (digit()) ++pos_;
    }
    return true;
  }

  // A value; `keep` takes it when it is a string. Objects and arrays below the top are
  // read past.
  bool value(const Keep& keep, std::size_t depth) {
    skip_ws();
    const int c = peek();
    if (c < 0) return fail(kEofValue);
    switch (c) {
      case 'n': ++pos_; return ident("ull");
      case 't': ++pos_; return ident("rue");
      case 'f': ++pos_; return ident("alse");
      case '"': ++pos_; return string(keep);
      case '[':
      case '{':
        if (depth >= kMaxDepth) return fail(kRecursion);
        ++pos_;
        return c == '[' ? array(depth + 1) : object(depth + 1, -1, nullptr);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return fail(kExpectedValue);
    }
  }

  bool array(std::size_t depth) {
    skip_ws();
    if (peek() < 0) return fail(kEofList);
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (!value(Keep{}, depth)) return false;
      skip_ws();
      const int c = peek();
      if (c < 0) return fail(kEofList);
      ++pos_;
      if (c == ']') return true;
      if (c != ',') return fail(kExpectedListEnd);
      skip_ws();
      if (peek() < 0) return fail(kEofValue);
      if (peek() == ']') return fail(kTrailingComma);
    }
  }

  // The kept member of the top object (level 0) or of tool_input (level 1) named `key`.
  Keep keep_for(int level, std::string_view key, HookRequest& r) {
    std::optional<std::string>* slot = nullptr;
    bool* cut = &cut_other_;
    if (level == 0) {
      if (key == "hook_event_name") slot = &r.event;
      if (key == "tool_name") slot = &r.tool;
      if (key == "cwd") slot = &r.cwd;
      if (key == "transcript_path") slot = &r.transcript_path;
      if (key == "scratchpad_dir") slot = &r.scratchpad_dir;
      if (key == "message") {
        slot = &r.message;
        cut = &message_cut_;  // only its beginning is ever shown
      }
    } else if (level == 1) {
      if (key == "command") {
        slot = &r.command;
        cut = &r.command_cut;
      }
      if (key == "file_path") slot = &r.file_path;
      if (key == "notebook_path") slot = &r.notebook_path;
    }
    if (slot == nullptr || *slot) return Keep{};  // the first of a repeated member counts
    slot->emplace();
    return Keep{&**slot, kMaxKeptString, cut};
  }

  // An object; at level 0 (the request) and 1 (its tool_input) its members are looked at.
  bool object(std::size_t depth, int level, HookRequest* r) {
    std::set<std::string> seen;
    std::size_t members = 0;
    skip_ws();
    if (peek() < 0) return fail(kEofObject);
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (peek() != '"') return fail(kKeyMustBeString);
      ++pos_;
      std::string key;
      bool key_cut = false;
      const bool look = level >= 0 && r != nullptr;
      if (!string(look ? Keep{&key, 4096, &key_cut} : Keep{})) return false;
      if (look) {
        if (key_cut || ++members > kMaxMembers) too_much_ = true;
        // Past the limit no key is kept: the request is refused anyway.
        if (!too_much_ && !seen.insert(key).second && !duplicate_[level]) {
          duplicate_[level] = "duplicate field `" + key + "` at line " + std::to_string(line_) +
                              " column " + std::to_string(offset() - line_start_);
        }
      }
      skip_ws();
      if (peek() < 0) return fail(kEofObject);
      if (peek() != ':') return fail(kExpectedColon);
      ++pos_;
      bool ok;
      if (look && level == 0 && key == "tool_input") {
        skip_ws();
        const bool first = !tool_input_seen_;
        tool_input_seen_ = true;
        if (first && peek() == '{') {
          tool_input_object_ = true;
          ++pos_;
          ok = object(depth + 1, 1, r);
        } else {
          ok = value(Keep{}, depth);
        }
      } else {
        ok = value(look ? keep_for(level, key, *r) : Keep{}, depth);
      }
      if (!ok) return false;
      skip_ws();
      const int c = peek();
      if (c < 0) return fail(kEofObject);
      ++pos_;
      if (c == '}') return true;
      if (c != ',') return fail(kExpectedObjectEnd);
      skip_ws();
      if (peek() < 0) return fail(kEofValue);
      if (peek() == '}') return fail(kTrailingComma);
    }
  }

  bool top(HookRequest& r) {
    skip_ws();
    if (peek() == '{') {
      object_ = true;
      ++pos_;
      if (!object(1, 0, &r)) return false;
    } else if (!value(Keep{}, 0)) {
      return false;
    }
    skip_ws();
    if (peek() >= 0) return fail(kTrailing);
    return true;
  }

  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t consumed_ = 0;  // bytes before buf_
  bool ended_ = false;
  const RequestSource& source_;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::string error_;
  bool bad_utf8_ = false;
  bool object_ = false;
  bool too_much_ = false;
  bool cut_other_ = false;
  bool message_cut_ = false;
  bool tool_input_seen_ = false;
  bool tool_input_object_ = false;
  std::optional<std::string> duplicate_[2];
};

}  // namespace

Result<HookRequest, std::string> read_hook_request(const RequestSource& source,
                                                   std::size_t whole) {
  std::string head;
  // Read through a small buffer: an everyday request touches no more memory than it needs.
  char piece[16384];
  // One byte past the limit tells a whole request from a large one.
  while (head.size() <= whole) {
    const std::size_t n = source(piece, std::min(sizeof piece, whole + 1 - head.size()));
    if (n == 0) return read_whole(head);
    head.append(piece, n);
  }
  return Scanner(std::move(head), source).run();
}

RequestSource text_source(std::string_view text) {
  return [text, at = std::size_t{0}](char* buffer, std::size_t size) mutable {
    const std::size_t n = std::min(size, text.size() - at);
    std::memcpy(buffer, text.data() + at, n);
    at += n;
    return n;
  };
}

}  // namespace qmr::guard
