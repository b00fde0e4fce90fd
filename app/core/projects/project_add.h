#pragma once
// Adding a folder as a project (`qmr add`) and what is known about one (`qmr add --check`);
// the person who signs a new project's first commit is remembered as its identity.
#include <chrono>
#include <optional>
#include <string>

#include "app/core/dispatch/call.h"
#include "core/add/add.h"
#include "core/record.h"
#include "core/sys/runner.h"

namespace qmr::app {

using record::Need;

struct Author {
  std::string name;
  std::string email;
  static constexpr std::string_view kName = "Author";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", Need::Required, s.name);
    f("email", Need::Required, s.email);
  }
};

// The tool's answer to `add --json`, read with the record the tool writes it with.
using Added = add::Added;

// The answer of `project_add` and `project_facts` for an added folder.
struct AddedReply {
  std::string kind = "added";
  Added added;
  static constexpr std::string_view kName = "AddedReply";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("kind", Need::Required, s.kind);
    Added::fields(s.added, f);
  }
};

struct AddRefused {
  std::string message;
  std::optional<std::string> project;
  std::optional<std::string> details;
};

// The answer of `project_add` and `project_facts` for a refused folder; it leaves out what
// it does not know.
struct AddRefusedReply {
  std::string kind = "refused";
  AddRefused refused;
  static constexpr std::string_view kName = "AddRefusedReply";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("kind", Need::Required, s.kind);
    f("message", Need::Required, s.refused.message);
    f("project", Need::Omitted, s.refused.project);
    f("details", Need::Omitted, s.refused.details);
  }
};

struct AddReply {
  std::optional<Added> added;  // none: refused
  AddRefused refused;
};

struct AddRun {
  const Runner& runner;
  std::chrono::seconds limit{120};
  bool check = false;
  std::string tool;
  std::string folder;
  EnvChanges author_env;
  std::optional<Author> author;
  bool german = false;
};

AddReply run_add(const AddRun& run);
std::string write_add_reply(const AddReply& reply);
std::string add_timeout_text(bool german, std::uint64_t seconds);

Answer project_add(Call& ctx, const Args& args);
Answer project_facts(Call& ctx, const Args& args);

}  // namespace qmr::app
