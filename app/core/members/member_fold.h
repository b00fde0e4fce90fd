#pragma once
// The latest member listing of every project, kept for the snapshot and the tray, and
// the memory that decides which members newly got stuck, so that the person hears of
// each stuck episode once.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/members/members.h"
#include "app/core/projects/snapshot.h"

namespace qmr::app {

// One project's latest knowledge: the failure of its latest listing, if any, and the
// members of its latest successful one.
struct ProjectListing {
  std::optional<MemberListError> error;
  std::map<std::string, WireMember> members;
};

// The managed state; the lock is held only to copy or join, never across a child run.
struct MemberStates {
  std::mutex lock;
  std::map<std::string, ProjectListing> projects;
};

// Which members were stuck at each project's latest fold, and whether one was at the usage
// limit; the status poll's alone.
struct StuckMemory {
  std::map<std::string, std::set<std::string>> stuck;
  std::map<std::string, bool> at_limit;
};

// A member that newly got stuck.
struct MemberAlert {
  std::string project;
  std::string name;
  std::string role;
  MemberView view;
};

// Forgets every project not among the names.
void retain_projects(StuckMemory& memory, const std::vector<std::string>& names);

// Stores one listing: success replaces the members and clears the error; a failure keeps
// the members of the listing before.
void put_member_listing(std::map<std::string, ProjectListing>& projects, const std::string& name,
                        const MemberListing& result);

// Updates the memory for the project and answers its newly stuck members in name order.
// A project's first fold tells nothing; the usage limit is told once while it lasts. The
// alerts' views are worded in German when `german`.
std::vector<MemberAlert> fold_members(bool german, StuckMemory& memory, const std::string& project,
                                      const std::vector<WireMember>& members);

struct AlertText {
  std::string title;
  std::string body;
};
// The notification's title and body; the title in German when `german`.
AlertText member_alert_text(bool german, const MemberAlert& alert);

// {"project":…,"worktree":…}
std::string select_member_json(const MemberAlert& alert);

// The failure of a project's listing as its status_error, in German when `german`.
std::string member_list_error_text(bool german, const MemberListError& error);

// Joins the listings into the projects: status_error, members, statuses, counts, order.
void attach_member_listings(bool german, const std::map<std::string, ProjectListing>& listings,
                            std::vector<ProjectSnapshot>& projects);

}  // namespace qmr::app
