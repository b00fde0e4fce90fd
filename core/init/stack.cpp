/*
 * Recognises a project's tools by fixed names directly under one folder and turns the result into
 * display names and test commands. detect_stack yields the list; stack_names and suggest_tests
 * only read such a list and never touch the disk. The order of the checks in detect_stack is the
 * order users see, while suggest_tests ranks the kinds in an order of its own.
 */
#include "core/init/stack.h"

#include <sys/stat.h>

namespace qmr {

namespace fs = std::filesystem;

namespace {

enum class Must { RegularFile, Folder };

// The type has to match as well as the name: a folder called Cargo.toml does not count as a Rust
// marker, nor a plain file called src-tauri as a Tauri one.
bool marker(const fs::path& dir, const char* name, Must must) {
  struct stat st {};
  if (::stat((dir / name).c_str(), &st) != 0) return false;
  return must == Must::RegularFile ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
}

bool holds(const std::vector<StackKind>& stack, StackKind kind) {
  for (StackKind k : stack) {
    if (k == kind) return true;
  }
  return false;
}

}  // namespace

std::string_view stack_kind_name(StackKind kind) {
  switch (kind) {
    case StackKind::Rust: return "Rust";
    case StackKind::Node: return "Node";
    case StackKind::Python: return "Python";
    case StackKind::Go: return "Go";
    case StackKind::Tauri: return "Tauri";
    case StackKind::Svelte: return "Svelte";
    case StackKind::NextJs: return "Next.js";
    case StackKind::Astro: return "Astro";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "";
}

std::vector<StackKind> detect_stack(const fs::path& dir) {
  std::vector<StackKind> out;
  if (marker(dir, "Cargo.toml", Must::RegularFile)) out.push_back(StackKind::Rust);
  if (marker(dir, "package.json", Must::RegularFile)) out.push_back(StackKind::Node);
  if (marker(dir, "pyproject.toml", Must::RegularFile)) out.push_back(StackKind::Python);
  if (marker(dir, "go.mod", Must::RegularFile)) out.push_back(StackKind::Go);
  if (marker(dir, "src-tauri", Must::Folder)) out.push_back(StackKind::Tauri);
  if (marker(dir, "svelte.config.js", Must::RegularFile)) out.push_back(StackKind::Svelte);
  // Both names share one test, so a project with both files still gets NextJs once.
  if (marker(dir, "next.config.ts", Must::RegularFile) || marker(dir, "next.config.js", Must::RegularFile)) {
    out.push_back(StackKind::NextJs);
  }
  if (marker(dir, "astro.config.mjs", Must::RegularFile)) out.push_back(StackKind::Astro);
  return out;
}

std::string stack_names(const std::vector<StackKind>& stack) {
  if (stack.empty()) return "unknown";
  std::string out;
  for (StackKind k : stack) {
    if (!out.empty()) out += ' ';
    out += stack_kind_name(k);
  }
  return out;
}

// The first match wins, so Tauri has to be asked before Rust and Node: Rust, Node and Tauri
// together give the Tauri commands. Svelte or Astro alone match no row and get the placeholder.
std::vector<std::string> suggest_tests(const std::vector<StackKind>& stack) {
  if (holds(stack, StackKind::Tauri)) return {"cargo test --workspace", "pnpm exec svelte-check"};
  if (holds(stack, StackKind::Rust)) return {"cargo test --workspace"};
  if (holds(stack, StackKind::NextJs) || holds(stack, StackKind::Node)) return {"pnpm lint", "pnpm test", "pnpm build"};
  if (holds(stack, StackKind::Python)) return {"pytest -q", "ruff check ."};
  if (holds(stack, StackKind::Go)) return {"go test ./..."};
  return {"# no test command detected \u2014 fill this in"};
}

}  // namespace qmr
