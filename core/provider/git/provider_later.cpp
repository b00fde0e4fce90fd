// The git provider's operations on offered changes, review requests and verdicts, its
// integration onto the trunk and its sync with origin. They are not built yet: each
// answers that plainly, so that a command asking for one fails instead of guessing.
#include "core/provider/git/provider_read.h"

namespace qmr {
namespace {

TaskError not_built_yet(std::string_view what) {
  return TaskError::unsupported(std::string(what) +
                                " is not built yet for a board kept in git");
}

}  // namespace

TaskResult<Request> GitProvider::submit(const std::string&, const Change&, const Actor&,
                                        const std::optional<Actor>&) {
  return err(not_built_yet("offering a change"));
}

TaskResult<Unit> GitProvider::record(const std::string&, const Change&, const Actor&) {
  return err(not_built_yet("recording a change"));
}

TaskResult<Request> GitProvider::request(const std::string&) {
  return err(not_built_yet("reading a review request"));
}

TaskResult<Unit> GitProvider::verdict(const std::string&, Verdict, const std::string&,
                                      const Actor&) {
  return err(not_built_yet("recording a verdict"));
}

TaskResult<Fetched> GitProvider::fetch_change(const std::string&) {
  return err(not_built_yet("fetching an offered change"));
}

TaskResult<Unit> GitProvider::integrate(const std::string&) {
  return err(not_built_yet("integrating a task"));
}

TaskResult<SyncOutcome> GitProvider::sync() {
  return err(not_built_yet("syncing with origin"));
}

}  // namespace qmr
