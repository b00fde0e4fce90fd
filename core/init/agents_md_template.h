#pragma once
// The template a new root AGENTS.md is written from, and the composition that puts the
// accepted proposed sections and the list of areas into it. Nothing here touches a file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/init/run_report.h"
#include "core/init/stack.h"
#include "core/init/survey.h"

namespace qmr {

struct AgentsMdInput {
  std::string trunk;
  std::string provider;  // "git" or "github"
  std::string reviewer;  // may be empty
  std::vector<StackKind> stack;
  std::vector<std::string> tests;       // empty: the stack's suggested lines
  std::optional<std::string> boundary;  // none: not given; empty: given empty
};

// The composition's answer. The lists point into the caller's proposals.
struct ComposedAgentsMd {
  std::string text;
  std::vector<const SurveyProposal*> accepted;
  std::vector<const SurveyProposal*> refused;
};

// The new file's text, without a line feed after its last line.
std::string render_agents_md(const AgentsMdInput& input);

// The rendered text with each acceptable proposal's section, then an "## Areas" list of the
// accepted areas, put in front of "## Roles". A proposal is refused when it could set a key
// line, hide a fenced block or a second heading, or repeats a heading the text has.
ComposedAgentsMd compose_agents_md(const std::string& text, const std::vector<SurveyProposal>& proposals);

// Reports each accepted root section, and each --sections id the survey no longer proposes.
void apply_sections(InitOutput& output, const std::optional<std::vector<std::string>>& sections,
                    const Survey* survey, const std::vector<const SurveyProposal*>& accepted);

// Copies of the accepted proposals that go to a folder's own AGENTS.md, in order.
std::vector<SurveyProposal> area_proposals(const std::vector<const SurveyProposal*>& accepted);

}  // namespace qmr
