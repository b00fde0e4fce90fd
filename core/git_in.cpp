/*
 * Builds and runs git commands against a folder given with -C. git_args_in prepares the arguments,
 * run_git_in passes them to the context's runner, and origin_url interprets one such run. The
 * environment changes come from the caller through RunnerCtx.
 */
#include "core/git_in.h"

#include "core/text.h"

namespace qmr {

Args git_args_in(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  Args out;
  out.reserve(args.size() + 2);
  out.push_back("-C");
  out.push_back(text::lossy_utf8(folder.native()));
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// -C alone is not enough: git obeys these variables even then. run_git_in does not add them
// itself, so they take effect when the caller puts them in RunnerCtx::env.
EnvChanges git_locating_unset() {
  return {{"GIT_DIR", kUnsetEnv},
          {"GIT_WORK_TREE", kUnsetEnv},
          {"GIT_INDEX_FILE", kUnsetEnv},
          {"GIT_OBJECT_DIRECTORY", kUnsetEnv},
          {"GIT_ALTERNATE_OBJECT_DIRECTORIES", kUnsetEnv},
          {"GIT_COMMON_DIR", kUnsetEnv}};
}

Result<Output, std::string> run_git_in(const RunnerCtx& ctx, const std::filesystem::path& folder,
                                       const std::vector<std::string>& args) {
  auto out = ctx.runner.output_with_env("git", git_args_in(folder, args), std::nullopt, ctx.env);
  if (!out) return err(out.error().text());
  return std::move(out).value();
}

bool origin_url(const RunnerCtx& ctx, const std::filesystem::path& folder) {
  auto out = run_git_in(ctx, folder, {"remote", "get-url", "origin"});
  // A failed start, a non-zero exit and a blank URL all answer false.
  return out && out->code == 0 && !text::is_blank(out->stdout_text);
}

}  // namespace qmr
