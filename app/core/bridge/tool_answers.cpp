#include "app/core/bridge/tool_answers.h"

#include <array>

#include "app/core/texts/i18n.h"
#include "core/text.h"

namespace qmr::app {

namespace {

struct ReasonGroup {
  std::vector<std::string_view> words;
  std::string_view en;
  std::string_view de;
};

// Tested top to bottom; the last group takes every reason the others miss.
const std::array<ReasonGroup, 5>& reason_groups() {
  static const std::array<ReasonGroup, 5> groups{{
      {{"publickey", "authentication failed", "error: 401", "error: 403", " 403", "could not read username",
        "could not read password", "terminal prompts disabled", "access denied", "repository not found",
        "could not read from remote", "host key verification failed"},
       "No access to the online storage \u2014 it did not accept this computer's sign-in.",
       "Kein Zugriff auf den Online-Speicher \u2013 er hat die Anmeldung dieses Computers nicht angenommen."},
      {{"could not resolve", "unable to access", "timed out", "timeout", "connection refused",
        "network is unreachable", "could not connect", "failed to connect", "connection reset"},
       "No connection to the online storage \u2014 check the internet connection.",
       "Keine Verbindung zum Online-Speicher \u2013 pr\u00fcfe die Internetverbindung."},
      {{"no space left", "disk quota"}, "The disk is full.", "Auf dem Datentr\u00e4ger ist kein Platz mehr."},
      {{"permission denied", "read-only file system", "operation not permitted"},
       "The folder cannot be written to.", "In den Ordner l\u00e4sst sich nicht schreiben."},
      {{},
       "Something unexpected went wrong; the details say what.",
       "Etwas Unerwartetes ist schiefgegangen; die Details sagen, was."},
  }};
  return groups;
}

std::string plain_reason(std::string_view raw, bool german) {
  const std::string lower = text::to_lower(raw);
  for (const ReasonGroup& group : reason_groups()) {
    bool hit = group.words.empty();
    for (std::string_view word : group.words) hit = hit || lower.find(word) != std::string::npos;
    if (hit) return std::string(german ? group.de : group.en);
  }
  return {};
}

struct Template {
  std::string_view code;
  std::string_view en;
  std::string_view de;
};

const std::array<Template, 8> kAddTemplates{{
    {"is-home",
     "{dir} is your home folder. It holds far more than one project, so quillmere does not set it up as one. "
     "Choose the project's own folder inside it; nothing was changed.",
     "{dir} ist dein Benutzerordner. Darin liegt weit mehr als ein Projekt, deshalb richtet quillmere ihn nicht "
     "als Projekt ein. W\u00e4hle den eigenen Ordner des Projekts darin; nichts wurde ver\u00e4ndert."},
    {"link-failed",
     "quillmere could not add {dir} to its projects under the name {link}. {reason} Try again; nothing was "
     "replaced.",
     "quillmere konnte {dir} nicht unter dem Namen {link} zu seinen Projekten hinzuf\u00fcgen. {reason} Versuche "
     "es erneut; nichts wurde ersetzt."},
    {"no-free-name",
     "quillmere found no free name for {dir}: {base} and {base}-2 to {base}-99 already belong to other "
     "projects. Rename the folder and try again; nothing was changed.",
     "quillmere hat keinen freien Namen f\u00fcr {dir} gefunden: {base} und {base}-2 bis {base}-99 geh\u00f6ren "
     "schon anderen Projekten. Benenne den Ordner um und versuche es erneut; nichts wurde ver\u00e4ndert."},
    {"not-writable",
     "{dir} cannot be written to, so quillmere cannot set it up. {reason} Check the folder's permissions "
     "(in the file manager: Properties \u2192 Permissions) and try again; nothing was changed.",
     "In {dir} l\u00e4sst sich nicht schreiben, deshalb kann quillmere den Ordner nicht einrichten. {reason} "
     "Pr\u00fcfe die Zugriffsrechte des Ordners (im Dateimanager: Eigenschaften \u2192 Zugriffsrechte) und "
     "versuche es erneut; nichts wurde ver\u00e4ndert."},
    {"contains-projects",
     "{dir} holds the folder in which quillmere keeps its projects, {projects}, so it cannot be a project "
     "itself. Choose the project's own folder; nothing was changed.",
     "In {dir} liegt der Ordner, in dem quillmere seine Projekte f\u00fchrt, {projects} \u2013 deshalb kann er "
     "selbst kein Projekt sein. W\u00e4hle den eigenen Ordner des Projekts; nichts wurde ver\u00e4ndert."},
    {"session-taken",
     "quillmere would name {dir} {name}, but that name would share the tmux session {session} with the project "
     "{project}, and each project's agents would show up in the other. Rename the folder and try again; nothing "
     "was changed.",
     "quillmere w\u00fcrde {dir} {name} nennen, doch dieser Name teilte sich die tmux-Sitzung {session} mit dem "
     "Projekt {project}, und die Agenten jedes Projekts erschienen im anderen. Benenne den Ordner um und versuche "
     "es erneut; nichts wurde ver\u00e4ndert."},
    {"session-reserved",
     "quillmere would name {dir} {name}, but that name would get the tmux session {session}, which quillmere "
     "keeps for its terminal view. Rename the folder and try again; nothing was changed.",
     "quillmere w\u00fcrde {dir} {name} nennen, doch dieser Name bek\u00e4me die tmux-Sitzung {session}, die "
     "quillmere f\u00fcr seine Terminalansicht braucht. Benenne den Ordner um und versuche es erneut; nichts "
     "wurde ver\u00e4ndert."},
    {"projects-dir-not-created",
     "quillmere could not create {dir}, the folder in which it keeps its projects. {reason} Check that your "
     "home folder can be written to and try again; nothing was changed.",
     "quillmere konnte {dir} nicht anlegen, den Ordner, in dem es seine Projekte f\u00fchrt. {reason} "
     "Pr\u00fcfe, ob sich in deinen Benutzerordner schreiben l\u00e4sst, und versuche es erneut; nichts wurde "
     "ver\u00e4ndert."},
}};

bool has_raw_reason(std::string_view code) {
  for (std::string_view c : {"link-failed", "not-writable", "upload-failed", "author-not-saved",
                             "repository-not-made", "first-commit-failed", "projects-dir-not-created"})
    if (c == code) return true;
  return false;
}

std::string said_nothing(bool german) {
  return german ? "quillmere hat aufgeh\u00f6rt, ohne zu sagen, warum"
                : "quillmere stopped without saying why";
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
  return german ? "quillmere konnte f\u00fcr dieses Projekt keinen Vorschlag machen"
                : "quillmere could not make a proposal for this project";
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
    return {redact_url_credentials(
                dir + (german ? " enth\u00e4lt nur die Versionsgeschichte eines Projekts, nicht seine Dateien "
                                "\u2013 darin kann quillmere nicht arbeiten. W\u00e4hle den Ordner, in dem die "
                                "Dateien des Projekts liegen; nichts wurde ver\u00e4ndert."
                              : " holds only a project's history, without its files, so quillmere cannot work "
                                "in it. Choose the folder where the project's files are; nothing was changed.")),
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
  std::string message;
  const Template* own = nullptr;
  for (const Template& t : kAddTemplates)
    if (t.code == code) own = &t;
  if (own) {
    auto filled = fill_placeholders(german, german ? own->de : own->en, params, refusal->text);
    message = filled ? *filled : refusal->text;
  } else {
    message = setup_code_text(german, code, params, refusal->text);
  }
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
