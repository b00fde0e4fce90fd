#pragma once
// The project's stack, from marker files at the repository's root, and the default test
// command lines a new AGENTS.md starts with.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qmr {

// In detection order.
enum class StackKind { Rust, Node, Python, Go, Tauri, Svelte, NextJs, Astro };

// "Rust", "Node", "Python", "Go", "Tauri", "Svelte", "Next.js", "Astro".
std::string_view stack_kind_name(StackKind kind);

// The kinds whose marker lies at the root of `dir`, each once, in detection order. Only
// file metadata is read (links followed); a marker that cannot be examined is absent.
std::vector<StackKind> detect_stack(const std::filesystem::path& dir);

// The display names joined by one blank; "unknown" for an empty stack.
std::string stack_names(const std::vector<StackKind>& stack);

// The default test command lines of the first matching row; never empty.
std::vector<std::string> suggest_tests(const std::vector<StackKind>& stack);

}  // namespace qmr
