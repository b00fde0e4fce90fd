// Here-documents: their bodies, and the substitutions inside an unquoted body.
#include <algorithm>

#include "core/shell/work_budget.h"
#include "core/shell/parser.h"

namespace qmr::shell::detail {

bool ShellParser::read_heredocs() {
  std::vector<PendingHeredoc> pending;
  // Emptying pending_ first keeps a later call from reading the same bodies again.
  pending.swap(pending_);
  for (const PendingHeredoc& h : pending) {
    std::string body;
    while (!at_end()) {
      std::size_t nl = text_.find('\n', pos_);
      std::string_view line =
          nl == std::string_view::npos ? text_.substr(pos_) : text_.substr(pos_, nl - pos_);
      pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
      std::string_view bare = line;
      if (h.strip_tabs) {
        while (!bare.empty() && bare.front() == '\t') bare.remove_prefix(1);
      }
      // pos_ is already past this line, so the delimiter is consumed without joining the body.
      if (bare == h.delimiter) break;
      body.append(line);
      body += '\n';
    }
    if (h.expand) scan_body(body);
    std::optional<std::string>& input = out_[h.command].stdin_text;
    if (!input) input.emplace();
    input->append(body);
  }
  return true;
}

void ShellParser::scan_body(std::string_view body) {
  ShellParser scan(body, depth_, out_);
  while (!scan.at_end()) {
    char c = scan.peek();
    // A backslash takes the next character with it, so "\$(" starts no substitution; min covers a
    // backslash at the very end.
    if (c == '\\') {
      scan.pos_ = std::min(scan.pos_ + 2, body.size());
      continue;
    }
    if (c != '$' && c != '`') {
      ++scan.pos_;
      continue;
    }
    Word ignored;
    const std::size_t from = scan.pos_;
    bool ok = c == '$' ? scan.parse_dollar(ignored, true) : scan.parse_backtick(ignored);
    if (!ok) {
      // What cannot be read in a body is no error: go on past where reading stopped.
      if (!spend_work(std::max(scan.pos_, from) - from + 1)) break;
      scan.pos_ = std::min(scan.pos_ + 1, body.size());
      // The failed read may have left the depth raised.
      scan.depth_ = depth_;
    }
  }
  // Substitutions in the body may have left here-documents of their own pending.
  scan.read_heredocs();
}

}  // namespace qmr::shell::detail
