// quillmere-app: the desktop app's entry.
#include <cstdlib>

#include "app/core/dispatch/app_core.h"
#include "app/core/desktop/assets.h"
#include "app/core/desktop/search_path.h"
#include "app/shell/gtk_shell.h"
#include "core/context.h"
#include "core/sys/console.h"
#include "core/sys/runner.h"

namespace {

using namespace qmr::app;

// Wide enough for the task board and an open task side by side beside the project list.
WindowSpec main_window() { return {"main", "/", "quillmere", 1120, 720, 480, 360}; }

}  // namespace

int main(int argc, char** argv) {
  // Children inherit this process's environment, so the search path is rewritten there
  // before the environment is read, once, into the app's context.
  apply_search_path();
  const qmr::Environment vars = qmr::Environment::of_process();
  const qmr::Context context{qmr::system_runner(), vars};
  GtkShell shell(embedded_assets(), AppEnvironment(vars), argc, argv);
  AppCore core(shell, context);
  int code = shell.run(core, main_window(), [&core] {
    auto ready = core.setup({.update_check = true, .poll_threads = true});
    if (!ready) {
      qmr::sys::err_line("quillmere: " + ready.error());
      std::exit(1);
    }
  });
  core.shutdown();
  return code;
}
