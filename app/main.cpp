// quillmere-app: the desktop app's entry.
#include <cstdlib>

#include "app/core/app_core.h"
#include "app/core/assets.h"
#include "app/core/search_path.h"
#include "app/shell/gtk_shell.h"
#include "core/sys/console.h"
#include "core/sys/runner.h"

namespace {

using namespace qmr::app;

WindowSpec main_window() { return {"main", "/", "quillmere", 720, 560, 480, 360}; }

}  // namespace

int main(int argc, char** argv) {
  apply_search_path();
  GtkShell shell(embedded_assets(), argc, argv);
  AppCore core(shell, qmr::system_runner(), AppEnvironment());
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
