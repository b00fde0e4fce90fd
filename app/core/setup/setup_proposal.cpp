/*
 * Reads a setup proposal from JSON, rewords it for the reader and writes it back as JSON.
 * Sentences that carry a code are replaced in place from that code and its parameters, so
 * localising belongs between reading and writing. The kind of a finding has its own reader and
 * writer, which share one table of names.
 */
#include "app/core/setup/setup_proposal.h"

#include <array>

#include "app/core/texts/i18n.h"

namespace qmr::app {

namespace {

// The position is the enum's value in both directions, so names and FoundKind must keep the same
// order: "ci" at index 4 is read as value 4.
constexpr std::array<std::string_view, 11> kKindNames = {"language", "stack",     "folder",     "instructions",
                                                         "ci",       "checks",    "migrations", "interface",
                                                         "worktree", "branch",    "other"};

FoundKind kind_by_name(std::string_view name) {
  // Leaves out the last name, since "other" and unknown names alike end in the fallback. An
  // unknown kind is thus written back as "other".
  for (std::size_t i = 0; i + 1 < kKindNames.size(); ++i)
    if (kKindNames[i] == name) return static_cast<FoundKind>(i);
  return FoundKind::Other;
}

void reword(std::string& text, const std::optional<std::string>& code, const TextMap& params, bool german) {
  if (code) text = setup_code_text(german, *code, params, text);
}

}  // namespace

record::Done read_value(const record::Source& src, const json::Value& v, FoundKind& out) {
  if (v.is_string()) {
    out = kind_by_name(v.str);
    return Unit{};
  }
  if (v.is_object()) {
    // Besides "ci", the form {"ci":null} is accepted: exactly one member, whose value must be
    // null.
    if (v.members.size() != 1)
      return err(record::at_source(src, json::invalid_value(src.text, v, "enum FoundKind")));
    const json::Member& only = v.members[0];
    if (!only.value.is_null())
      return err(record::at_source(src, json::invalid_type(src.text, only.value, "unit variant")));
    out = kind_by_name(only.key);
    return Unit{};
  }
  return err(record::at_source(src, json::invalid_type(src.text, v, "enum FoundKind")));
}

void write_value(std::string& out, FoundKind kind) {
  json::append_quoted(out, kKindNames[static_cast<std::size_t>(kind)]);
}

Result<Proposal, record::Error> read_proposal(std::string_view answer) {
  return record::read_text<Proposal>(answer);
}

void localise_provider(ProviderProposal& provider, bool german) {
  reword(provider.why, provider.why_code, provider.why_params, german);
}

void localise_proposal(Proposal& p, bool german) {
  if (p.provider) localise_provider(*p.provider, german);
  for (auto& shadow : p.claude_md_shadows) reword(shadow.sentence, shadow.code, shadow.params, german);
  // Provider and shadows are handled above because they can be present without a survey.
  if (!p.survey) return;
  for (auto& found : p.survey->found)
    if (found.note) reword(*found.note, found.note_code, found.note_params, german);
  for (auto* items : {&p.survey->understood, &p.survey->not_understood})
    for (auto& item : *items) reword(item.what, item.code, item.params, german);
  for (auto& proposal : p.survey->proposals)
    if (proposal.colour) reword(*proposal.colour, proposal.colour_code, proposal.colour_params, german);
}

std::string write_proposal_view(const Proposal& proposal) { return record::write(proposal); }

std::string write_provider_view(const std::optional<ProviderProposal>& provider) {
  return record::write(provider);
}

}  // namespace qmr::app
