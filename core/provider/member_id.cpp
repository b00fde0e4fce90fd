/*
 * Gives a worktree a lasting member id for each role, built from the computer's name, the role and
 * a random part, and keeps it in a file in the git directory. actor_id_for asks git for that
 * directory and passes it to actor_id_in, which reads the kept id first and makes one only when
 * none reads. No lock is held between reading and writing: a new file is placed only where nothing
 * stands, and the command that loses the race reads the winner's id. An id of another machine or
 * role is refused, not replaced.
 */
#include "core/provider/member_id.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/provider/git/event.h"
#include "core/provider/git/log_git.h"
#include "core/sys/files.h"
#include "core/sys/random.h"
#include "core/text.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIdFilePrefix = "qmr-actor-";

bool id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The kept id when the file holds one.
std::optional<std::string> kept_id(const std::string& file) {
  // A file that is unreadable, not UTF-8 or no well-formed id counts as holding none, and
  // actor_id_in then writes a new id over it.
  auto data = sys::read_bounded(file, sys::kMarkerFileLimit);
  if (!data || !text::is_valid_utf8(*data)) return std::nullopt;
  std::string id(text::trim(*data));
  if (!split_actor_id(id)) return std::nullopt;
  return id;
}

enum class Placed { Written, Exists };

// Puts "<id>\n" in place, never half-written: placed only where nothing stands when
// `replace` is false (so that of two first commands racing, one id wins and the other
// command reads it), put over the file otherwise.
Result<Placed, std::string> place_id(const std::string& file, const std::string& id,
                                     bool replace) {
  const std::string line = id + "\n";
  auto placed = replace ? sys::replace_file(file, line, 0600) : sys::place_new_file(file, line, 0600);
  if (placed) return Placed::Written;
  // Only this error means a lost race; it sends the caller back to read the other command's id.
  if (!replace && placed.error() == EEXIST) return Placed::Exists;
  return err(std::string(std::strerror(placed.error())));
}

LogError not_this_member(const std::string& file, const std::string& stored,
                         std::string_view machine, std::string_view role) {
  return LogError::git(
      file + " says this checkout is " + stored + ", but this is " + std::string(machine) +
      " working as " + std::string(role) +
      " \u2014 this computer was renamed since that id was made, or the file was changed or "
      "copied from elsewhere. Delete it to go on as a new member of this project: " +
      file +
      " (claims the old id holds stay held until they pass the claim timeout and are taken "
      "over, or a person releases them)");
}

}  // namespace

std::optional<std::string> read_worktree_role(const std::string& worktree) {
  auto data = sys::read_bounded((fs::path(worktree) / ".agents" / "ROLE").string(),
                                sys::kMarkerFileLimit, worktree);
  if (!data || !text::is_valid_utf8(*data)) return std::nullopt;
  std::string_view role = text::trim(*data);
  if (role.empty() || role.front() == '-') return std::nullopt;
  for (char c : role) {
    // One character outside the set refuses the whole role, nothing is repaired: "Developer" gives
    // none because of its capital.
    if (!id_char(c) && c != '-') return std::nullopt;
  }
  return std::string(role);
}

std::string slug(std::string_view name) {
  std::string out;
  // Works on code points, so a letter of several bytes becomes one underscore: "Büro-PC" gives
  // "b_ro_pc". Hyphens are replaced too, which leaves them free to separate the parts of an id.
  // The cut at 32 comes before the outer underscores are trimmed, so the result may be shorter.
  for (char32_t c : text::decode(name)) {
    if (out.size() == 32) break;
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('_');
    }
  }
  std::size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "unknown";
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::string machine_name() {
  struct utsname name {};
  // The empty name turns into "unknown" in slug.
  if (::uname(&name) != 0) return "";
  return std::string(text::trim(text::lossy_utf8(name.nodename)));
}

std::string new_member_id(std::string_view machine, std::string_view role) {
  return slug(machine) + "-" + slug(role) + "-" + sys::random_id();
}

Result<std::string, LogError> git_dir(const sys::Git& checkout) {
  auto out = checkout.git_dir();
  if (!out) return err(LogError::git(std::move(out.error().message)));
  std::string dir(text::trim(text::lossy_utf8(*out)));
  if (dir.empty())
    return err(LogError::git("git said nothing when asked where " + checkout.folder() +
                             "'s git directory is"));
  return dir;
}

Result<MemberId, LogError> actor_id_for(const sys::Git& checkout, std::string_view role) {
  auto dir = git_dir(checkout);
  if (!dir) return err(std::move(dir.error()));
  return actor_id_in(*dir, role);
}

Result<MemberId, LogError> actor_id_in(const std::string& git_dir, std::string_view role) {
  // The role's slug names the file, so each role has its own id here, and roles with equal slugs,
  // such as "a-b" and "a_b", share one.
  std::string file = (fs::path(git_dir) / (std::string(kIdFilePrefix) + slug(role))).string();
  std::string machine = slug(machine_name()), role_slug = slug(role);
  // Two rounds at most: a racing first command may place its id between our read and
  // our write, and then its id is the one this worktree keeps.
  for (int round = 0; round < 2; ++round) {
    if (std::optional<std::string> stored = kept_id(file)) {
      auto parts = actor_id_parts(*stored);
      // An id made when the computer had no usable name is kept as it is, without comparing
      // machine or role.
      if (parts[0] == "unknown" || (parts[0] == machine && parts[1] == role_slug))
        return MemberId{*stored, std::nullopt};
      return err(not_this_member(file, *stored, machine, role_slug));
    }
    std::string id = machine + "-" + role_slug + "-" + sys::random_id();
    // A file that is there at this point held no valid id, so it is replaced; otherwise the new
    // one must not overwrite a file that appears meanwhile.
    bool present = ::access(file.c_str(), F_OK) == 0;
    auto placed = place_id(file, id, present);
    if (!placed) {
      // This is a successful result that carries an error: the caller gets an id but must look at
      // the second member to learn that it was not kept.
      return MemberId{id, LogError::git(
                              "this worktree's member id could not be kept in " + file + " (" +
                              placed.error() +
                              "), so nothing is recorded under it: every command would act as "
                              "another member \u2014 make that folder writable and ask again")};
    }
    if (*placed == Placed::Written) return MemberId{id, std::nullopt};
  }
  // Reached when both rounds found no id to read and no file, yet met one when placing theirs.
  return err(LogError::git(file + " changed while this command was reading it \u2014 ask again"));
}

}  // namespace qmr
