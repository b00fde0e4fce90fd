#include "core/init/refusal_answer.h"

#include "core/sys/console.h"

namespace qmr {

namespace {

std::string quoted(const std::string& s) { return "\"" + json_quote(s) + "\""; }

}  // namespace

std::string without_qmr_prefix(const std::string& text) {
  constexpr std::string_view kPrefix = "qmr: ";
  if (text.compare(0, kPrefix.size(), kPrefix) == 0) return text.substr(kPrefix.size());
  return text;
}

std::string write_refusal_line(const RefusalLine& line) {
  std::string out = "{\"code\":" + quoted(line.code) + ",\"params\":{";
  bool first = true;
  for (const auto& [k, v] : line.params) {  // std::map: ascending byte order
    if (!first) out += ',';
    first = false;
    out += quoted(k) + ":" + quoted(v);
  }
  out += "},\"text\":" + quoted(line.text) + ",\"details\":[";
  for (std::size_t i = 0; i < line.details.size(); ++i) {
    if (i) out += ',';
    out += quoted(line.details[i]);
  }
  out += "],\"step\":";
  out += line.step ? quoted(*line.step) : "null";
  out += ",\"exit\":" + std::to_string(line.exit) + "}";
  return out;
}

bool write_refusal_json(const RefusalLine& line) {
  // The writer above works on text alone and cannot fail; the flag stays for callers that
  // must end with status 2 when it does.
  sys::write_out("{\"refusal\":" + write_refusal_line(line) + "}\n");
  return false;
}

}  // namespace qmr
