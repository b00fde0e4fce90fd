/*
 * Builds the text of a root AGENTS.md in two stages and reports what went into it. The template is
 * rendered from the given values first; the composition then sorts the proposals into accepted and
 * refused, and inserts the accepted root sections and a list of areas before the roles heading.
 * The reporting and the selection of proposals for other places both work on that accepted list,
 * so they come after the composition. The list holds pointers, so the proposals must stay alive
 * and unmoved until both are done.
 */
#include "core/init/agents_md_template.h"

#include <algorithm>

#include "core/init/survey_scan.h"
#include "core/text.h"

namespace qmr {

namespace {

constexpr std::string_view kRootPlace = "AGENTS.md";
// The leading slash keeps the root place from counting as an area.
constexpr std::string_view kAreaSuffix = "/AGENTS.md";

// The key lines members and qmr read; a proposed section must never set one.
constexpr std::string_view kKeys[] = {"trunk:", "provider:", "reviewer:", "claim-timeout-days:", "max-open-prs:",
                                      "supervise:"};

bool begins_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }


bool is_area_place(std::string_view place) {
  // The size test must come first: for a shorter place the subtraction would wrap round and substr
  // would throw.
  return place.size() >= kAreaSuffix.size() && place.substr(place.size() - kAreaSuffix.size()) == kAreaSuffix;
}

// Keys are matched only at the start of the line and with their case, so "provider: git" is
// refused and "Provider: x" passes. `first` exempts the opening line from the heading rule, since
// a section may begin with its own "## " heading.
bool line_refused(std::string_view line, bool first) {
  if (!survey_printable(line)) return true;
  for (std::string_view key : kKeys) {
    if (begins_with(line, key)) return true;
  }
  if (begins_with(line, "    ")) return true;
  const std::size_t lead = line.find_first_not_of(' ');
  // A line of one to three spaces, or an empty one, has no first character; substr with npos would
  // throw, hence the empty view. Fences are looked for after the spaces because Markdown still
  // accepts them with a small indent.
  const std::string_view rest = lead == std::string_view::npos ? std::string_view{} : line.substr(lead);
  if (begins_with(rest, "```") || begins_with(rest, "~~~")) return true;
  return !first && begins_with(line, "## ");
}

bool refused(const SurveyProposal& p, const std::vector<std::string_view>& text_lines) {
  // The place is checked as well as the text because it is written into a line of the area list,
  // where a line feed would start a line of its own.
  if (!survey_printable(p.place)) return true;
  const std::string_view heading = std::string_view(p.text).substr(0, p.text.find('\n'));
  if (begins_with(heading, "## ")) {
    // Reserved for the list that compose_agents_md writes itself.
    if (heading == "## Areas") return true;
    // Compares with the lines of the existing text only, so two proposals with the same new
    // heading are both accepted.
    if (std::find(text_lines.begin(), text_lines.end(), heading) != text_lines.end()) return true;
  }
  const std::vector<std::string_view> lines = text::split_at(p.text, '\n');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (line_refused(lines[i], i == 0)) return true;
  }
  return false;
}

}  // namespace

std::string render_agents_md(const AgentsMdInput& in) {
  std::vector<std::string> l = {
      "# Agents in this project",
      "",
      "trunk: " + in.trunk,
      "provider: " + in.provider +
          "  # where the team keeps its work: git (in this repository) or github \u2014 see docs/adding-a-project.md",
      in.reviewer.empty()
          ? "reviewer:            # GitHub login of the account that reviews here \u2014 see docs/setup.md"
          : "reviewer: " + in.reviewer,
      "claim-timeout-days: 2  # days before an unreleased claim counts as orphaned and may be taken over \u2014 see "
      "docs/limits.md",
      "<!-- max-open-prs: 3  cap on open agent PRs \u2014 see docs/limits.md -->",
      "",
      "## Test commands",
      "",
  };
  // Given tests replace the suggestions and are not added to them. The four spaces make each line
  // a Markdown code line.
  for (const std::string& t : in.tests.empty() ? suggest_tests(in.stack) : in.tests) l.push_back("    " + t);
  for (const char* line : {
           "",
           "## Review tools",
           "",
           "    # optional \u2014 file globs mapped to review skills or linters, one per line, e.g.:",
           "    # .rs   rust-best-practices",
           "",
           "## Subagents",
           "",
           "    # optional \u2014 specialists under agents/ that apply here, one per line, e.g.:",
           "    # engineering-privacy-engineer",
           "",
           "    # optional \u2014 a CONTEXT.md domain glossary, with a \"flagged ambiguities\"",
           "    # section for words that meant two things and how that got resolved.",
           "    # See docs/adding-a-project.md, \"Optional: a domain glossary\". Not",
           "    # required \u2014 qmr-lint never asks for one.",
           "",
           "## Roles",
           "",
           "developer reviewer maintainer",
           "",
           "## Production boundary",
           "",
       }) {
    l.emplace_back(line);
  }
  // The missing value is tested first, since the other two branches dereference the optional. A
  // boundary given as empty is an answer of its own and gets a sentence in place of the examples.
  if (!in.boundary) {
    for (const char* line : {
             "The one line an agent must never cross on its own. Examples:",
             "",
             "    git push origin main:production",
             "    npm publish",
             "",
             "Replace this with yours. This line is a boundary agents are asked to respect,",
             "not one they are forced to observe \u2014 only a protected environment (offered",
             "next, or see docs/setup.md) actually makes a release wait for you.",
         }) {
      l.emplace_back(line);
    }
  } else if (in.boundary->empty()) {
    l.emplace_back("(intentionally left blank \u2014 no production boundary was declared for this project)");
  } else {
    l.push_back("    " + *in.boundary);
    for (const char* line : {
             "",
             "This line is a boundary agents are asked to respect, not one they are forced",
             "to observe \u2014 only a protected environment (offered next, or see",
             "docs/setup.md) actually makes a release wait for you.",
         }) {
      l.emplace_back(line);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < l.size(); ++i) {
    // The line feed goes between lines only, so a caller that writes a file has to add the last
    // one.
    if (i) out += '\n';
    out += l[i];
  }
  return out;
}

ComposedAgentsMd compose_agents_md(const std::string& text, const std::vector<SurveyProposal>& proposals) {
  ComposedAgentsMd out;
  const std::vector<std::string_view> text_lines = text::split_at(text, '\n');
  for (const SurveyProposal& p : proposals) (refused(p, text_lines) ? out.refused : out.accepted).push_back(&p);

  std::string block;
  for (const SurveyProposal* p : out.accepted) {
    // The blank line keeps the next heading apart; a proposal text that already ends in a line
    // feed therefore leaves two blank lines. Accepted places that are neither the root nor an area
    // put nothing into the block.
    if (p->place == kRootPlace) block += p->text + "\n\n";
  }
  std::string area_lines;
  for (const SurveyProposal* p : out.accepted) {
    if (!is_area_place(p->place)) continue;
    // For "web/AGENTS.md" the folder is "web" and the list line reads "- `web/` — web/AGENTS.md".
    const std::string folder = p->place.substr(0, p->place.size() - kAreaSuffix.size());
    area_lines += "- `" + folder + "/` \u2014 " + p->place + "\n";
  }
  if (!area_lines.empty()) {
    block += "## Areas\n\nParts of this project with their own AGENTS.md \u2014 read it before you change anything "
             "there:\n\n" +
             area_lines + "\n";
  }

  // In front of the first line that is exactly "## Roles".
  std::size_t start = 0;
  // Walks line by line, since a plain search for the heading would also hit it inside a longer
  // line such as "## Roles and duties".
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (line == "## Roles") {
      out.text = text.substr(0, start) + block + text.substr(start);
      return out;
    }
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  // Without the heading the text comes back unchanged, yet the accepted list stays filled: being
  // accepted does not prove that a section was inserted.
  out.text = text;
  return out;
}

void apply_sections(InitOutput& output, const std::optional<std::vector<std::string>>& sections, const Survey* survey,
                    const std::vector<const SurveyProposal*>& accepted) {
  for (const SurveyProposal* p : accepted) {
    if (p->place != kRootPlace) continue;
    const std::string evidence = short_list(p->evidence);
    say_and_record(output, "  with the section \"" + p->title + "\" \u2014 it rests on " + evidence + "\n",
                   "section-added", {{"evidence", evidence}, {"title", p->title}});
  }
  if (!sections) return;
  for (const std::string& id : *sections) {
    // Without a survey no id is known, so each one is reported. An id that was proposed but not
    // accepted is passed over in silence.
    const bool known = survey && std::any_of(survey->proposals.begin(), survey->proposals.end(),
                                             [&](const SurveyProposal& p) { return p.id == id; });
    if (known) continue;
    say_and_record(output, "  not added: " + id + " \u2014 qmr no longer proposes it here\n", "section-unknown",
                   {{"id", id}});
  }
}

std::vector<SurveyProposal> area_proposals(const std::vector<const SurveyProposal*>& accepted) {
  std::vector<SurveyProposal> out;
  for (const SurveyProposal* p : accepted) {
    // Wider than is_area_place: any accepted place but the root is copied, "notes.md" too.
    if (p->place != kRootPlace) out.push_back(*p);
  }
  return out;
}

}  // namespace qmr
