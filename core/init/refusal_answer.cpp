#include "core/init/refusal_answer.h"

#include "core/sys/console.h"

namespace qmr {

std::string without_qmr_prefix(const std::string& text) {
  constexpr std::string_view kPrefix = "qmr: ";
  if (text.compare(0, kPrefix.size(), kPrefix) == 0) return text.substr(kPrefix.size());
  return text;
}

std::string write_refusal_line(const RefusalLine& line) { return record::write(line); }

namespace {

struct RefusalAnswer {
  RefusalLine refusal;
  static constexpr std::string_view kName = "RefusalAnswer";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("refusal", record::Need::Required, s.refusal);
  }
};

}  // namespace

std::string refusal_answer_json(const RefusalLine& line) { return record::write(RefusalAnswer{line}); }

bool write_refusal_json(const RefusalLine& line) {
  // The writer above works on text alone and cannot fail; the flag stays for callers that
  // must end with status 2 when it does.
  sys::write_out(refusal_answer_json(line) + "\n");
  return false;
}

}  // namespace qmr
