#pragma once
// The member watch: every pass lists the members of all projects side by side, keeps each
// project's latest listing in MemberStates, and tells the person of members that newly
// got stuck. It writes nothing to any project and never changes a member.
#include <functional>
#include <string>
#include <vector>

#include "app/core/dispatch/call.h"
#include "app/core/members/member_fold.h"

namespace qmr::app {


class StatusPoll {
 public:
  struct Parts {
    MemberStates& states;
    // The names of the projects to list, or a failure that skips the pass; a new snapshot
    // is worded in German when asked with true.
    std::function<Result<std::vector<std::string>, std::string>(bool german)> projects;
    std::function<MemberListing(const std::string& project)> list;
    // Read afresh, and only when there is something to tell.
    std::function<bool()> notifications_enabled;
    std::function<void(const std::string& title, const std::string& body)> notify;
    std::function<void(const std::string& event, const std::string& payload)> emit;
  };
  explicit StatusPoll(Parts parts) : parts_(std::move(parts)) {}

  // One pass, without the sleep that follows it; its notices in German when `german`.
  void pass(bool german);

 private:
  Parts parts_;
  StuckMemory memory_;
};

// Every project's listing, in the names' order; all of them run at once and are waited
// for. A listing that could not run at all gives its failure as a message.
std::vector<std::pair<std::string, MemberListing>> list_all_members(
    const std::vector<std::string>& names, const std::function<MemberListing(const std::string&)>& list);

// The pass of the app's "members" poll. Without a projects folder the poll has
// nothing to do for the life of the app.
std::function<void()> member_watch(const AppParts& app);

}  // namespace qmr::app
