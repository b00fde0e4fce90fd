#include "app/core/bridge/tool_answers.h"

#include <array>

#include "app/core/texts/i18n.h"
#include "core/text.h"

namespace qmr::app {

namespace {

struct ReasonGroup {
  std::vector<std::string_view> words;
  std::string_view text;  // the app text that says it plainly
};

// Tested top to bottom; the last group takes every reason the others miss.
const std::array<ReasonGroup, 5>& reason_groups() {
  static const std::array<ReasonGroup, 5> groups{{
      {{"publickey", "authentication failed", "error: 401", "error: 403", " 403", "could not read username",
        "could not read password", "terminal prompts disabled", "access denied", "repository not found",
        "could not read from remote", "host key verification failed"},
       "reason-no-access"},
      {{"could not resolve", "unable to access", "timed out", "timeout", "connection refused",
        "network is unreachable", "could not connect", "failed to connect", "connection reset"},
       "reason-no-connection"},
      {{"no space left", "disk quota"}, "reason-disk-full"},
      {{"permission denied", "read-only file system", "operation not permitted"},
       "reason-not-writable"},
      {{},
       "reason-unexpected"},
  }};
  return groups;
}

std::string plain_reason(std::string_view raw, bool german) {
  const std::string lower = text::to_lower(raw);
  for (const ReasonGroup& group : reason_groups()) {
    bool hit = group.words.empty();
    for (std::string_view word : group.words) hit = hit || lower.find(word) != std::string::npos;
    if (hit) return app_text(german, group.text);
  }
  return {};
}


bool has_raw_reason(std::string_view code) {
  for (std::string_view c : {"link-failed", "not-writable", "upload-failed", "author-not-saved",
                             "repository-not-made", "first-commit-failed", "projects-dir-not-created"})
    if (c == code) return true;
  return false;
}

std::string said_nothing(bool german) {
  return app_text(german, "core-said-nothing");
}

}  // namespace

std::string trimmed_output(std::string_view out) { return std::string(text::trim(out)); }

std::optional<RunReport> read_run_report(std::string_view out) {
  const std::string trimmed = trimmed_output(out);
  auto report = record::read_text<RunReport>(trimmed);
  if (!report) return std::nullopt;
  return std::move(*report);
}

std::optional<ReportLine> read_answer_refusal(std::string_view out) {
  auto report = read_run_report(out);
  if (!report || !report->refusal) return std::nullopt;
  RefusalLine& r = *report->refusal;
  return ReportLine{std::move(r.code), std::move(r.params), std::move(r.text), std::move(r.details)};
}

std::optional<std::string> first_line(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text::trim(text.substr(start, end - start));
    if (!line.empty()) return std::string(line);
    start = end + 1;
  }
  return std::nullopt;
}

std::string proposal_failure_text(std::string_view out, std::string_view err, bool german) {
  if (auto refusal = read_answer_refusal(out))
    return redact_url_credentials(setup_code_text(german, refusal->code, refusal->params, refusal->text));
  if (auto line = first_line(err)) return redact_url_credentials(*line);
  return app_text(german, "proposal-failed");
}

AnswerFailure answer_failure_text(std::string_view out, std::string_view err, bool german) {
  auto refusal = read_answer_refusal(out);
  if (!refusal) {
    auto line = first_line(err);
    return {redact_url_credentials(line ? *line : said_nothing(german)), std::nullopt};
  }
  TextMap params = refusal->params;
  const std::string& code = refusal->code;
  if (code == "inside-project" && !params.count("project")) {
    const std::string dir = params.count("dir") ? params["dir"] : std::string();
    return {redact_url_credentials(app_text(german, "add-history-only", {{"dir", dir}})),
            std::nullopt};
  }
  std::optional<std::string> raw;
  if (has_raw_reason(code) && params.count("reason")) raw = params["reason"];
  if (code == "risky-config") {
    std::optional<std::string> key;
    if (params.count("key")) key = params["key"];
    return {redact_url_credentials(setup_code_text(german, code, params, refusal->text)), key};
  }
  if (raw) params["reason"] = plain_reason(*raw, german);
  // Adding a project words some of the tool's refusals its own way ("add-<code>").
  auto own = app_text_if_row(german, "add-" + code, params, refusal->text);
  std::string message = own ? *own : setup_code_text(german, code, params, refusal->text);
  AnswerFailure failure{redact_url_credentials(message), std::nullopt};
  if (raw) failure.details = redact_url_credentials(*raw);
  return failure;
}

std::string redact_url_credentials(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t scheme_end = text.find("://", pos);
    if (scheme_end == std::string_view::npos) break;
    const std::size_t authority = scheme_end + 3;
    std::size_t end = authority;
    while (end < text.size() && text[end] != '/' && text[end] != ' ' && text[end] != '\t' &&
           text[end] != '\n' && text[end] != '\r' && text[end] != '\'' && text[end] != '"' && text[end] != '>')
      ++end;
    const std::size_t at = text.substr(authority, end - authority).rfind('@');
    out.append(text.substr(pos, authority - pos));
    if (at != std::string_view::npos) {
      out += "***";
      out.append(text.substr(authority + at, end - authority - at));
    } else {
      out.append(text.substr(authority, end - authority));
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace qmr::app
