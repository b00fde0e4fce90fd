#pragma once
// For tests: a projects folder holding "web" (a checkout), with the fake qmr as the tool
// and "ann" as the person.
#include <gtest/gtest.h>

#include "tests/support/app/environment_for_tests.h"
#include "app/core/tasks/tasks.h"
#include "tests/support/fakes.h"
#include "tests/support/isolated.h"
#include "tests/support/scoped_env.h"

namespace qmr::app {

struct FakeTaskProject {
  testing::Isolated iso;
  testing::FakeQmr fake{iso};
  testing::ScopedEnv vars{{{"QMR_PROJECTS_DIR", iso.path("projects")},
                           {"QMR_APP_CLI", fake.path()},
                           {"FAKE_QMR_DIR", fake.dir()},
                           {"QMR_ACTOR", "ann"}}};
  FakeTaskProject() { testing::make_dirs(iso.path("projects/web/.git")); }
  // The project's context; its failures worded in German when `german`.
  TaskContext context(bool german = false) {
    auto c = task_context(german, system_runner(), process_env(), "web");
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
    return c.ok() ? *c : TaskContext{system_runner(), {}, {}, {}};
  }
};

}  // namespace qmr::app
