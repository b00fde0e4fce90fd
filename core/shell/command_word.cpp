/*
 * Finds the word of a split command that names the program to be run. command_word_index starts at
 * word 0 and calls skip_to_command_word until there is nothing more to step over; one step passes
 * an assignment, a reserved word, or a wrapper from kWrappers together with its options and
 * operands. A step may land past the last word, which means that no command was found, so an index
 * must be compared with the word count before use. The helpers at the end test single words
 * against option lists and letter sets.
 */
#include "core/shell/command_word.h"


namespace qmr::shell {
namespace {

// The option lists hold names parted by single spaces, as in_option_list expects. An option
// without a value needs no entry, because an unlisted word with a leading dash is passed by
// itself. If -u were not listed for sudo, "sudo -u root ls" would give root as the command.
struct Wrapper {
  std::string_view name;
  std::string_view value_options;  // each takes the next word
  unsigned operands = 0;           // words before the command (timeout's duration)
  std::string_view pair_options = {};  // each takes the next two words
};

// Programs that run their arguments as a command: the plain ones, and the families of
// privilege, sandbox, limit, scheduler, debugger and session wrappers.
constexpr Wrapper kWrappers[] = {
    {"env", "-u --unset -C --chdir"},
    {"command", ""},
    {"builtin", ""},
    {"exec", "-a"},
    {"nohup", ""},
    {"nice", "-n --adjustment"},
    {"time", "-o -f"},
    {"timeout", "-s --signal -k --kill-after", 1},
    {"sudo", "-u -g -C -D -h -p -r -t -U -R --chroot -T --command-timeout"},
    {"doas", "-u -C"},
    {"stdbuf", "-i -o -e"},
    {"caffeinate", "-t -w"},
    {"xargs", "-I -n -P -L -s -d -E -a --arg-file --delimiter"},
    // Privilege.
    {"pkexec", "--user"},
    {"runuser", "-u --user -g --group -G --supp-group -s --shell -w --whitelist-environment"},
    {"setpriv",
     "--reuid --regid --ruid --rgid --euid --egid --groups --inh-caps --ambient-caps "
     "--bounding-set --securebits --pdeathsig --selinux-label --apparmor-profile "
     "--landlock-access --landlock-rule"},
    {"chpst", "-u -U -b -e -/ -n -l -L -m -d -o -p -f -c -r -t"},
    // Sandboxes and namespaces.
    {"unshare",
     "-S --setuid -G --setgid -R --root -w --wd --map-user --map-group --map-users "
     "--map-groups --propagation --setgroups --monotonic --boottime"},
    {"nsenter", "-t --target -S --setuid -G --setgid"},
    {"chroot", "--userspec --groups", 1},
    {"firejail", ""},
    {"bwrap",
     "--args --argv0 --userns --userns2 --pidns --chdir --unsetenv --lock-file --sync-fd "
     "--remount-ro --exec-label --file-label --proc --dev --tmpfs --mqueue --dir --seccomp "
     "--add-seccomp-fd --block-fd --userns-block-fd --info-fd --json-status-fd --cap-add "
     "--cap-drop --perms --size --uid --gid --hostname --tmp-overlay --ro-overlay "
     "--overlay-src",
     0,
     "--setenv --bind --bind-try --dev-bind --dev-bind-try --ro-bind --ro-bind-try --file "
     "--bind-data --ro-bind-data --symlink --chmod"},
    {"fakeroot", "-l --lib --faked -s -i"},
    {"fakechroot", "-l --lib -d --elfloader -e --environment -c --config-dir"},
    {"proxychains", "-f"},
    {"proxychains4", "-f"},
    {"torsocks", "-u --user -p --pass -a --address -P --port"},
    {"systemd-run",
     "-u --unit -p --property --description --slice -E --setenv -M --machine -H --host --uid "
     "--gid --nice --working-directory --on-active --on-boot --on-startup --on-unit-active "
     "--on-unit-inactive --on-calendar --timer-property --path-property --socket-property "
     "--service-type"},
    // Limits and scheduling.
    {"prlimit", "-p --pid -o --output"},
    {"ionice", "-c --class -n --classdata -p --pid -P --pgid -u --uid"},
    {"chrt", "-T --sched-runtime -P --sched-period -D --sched-deadline", 1},
    {"taskset", "", 1},
    {"numactl",
     "-i --interleave -m --membind -N --cpunodebind -C --physcpubind -p --preferred -w "
     "--weighted-interleave"},
    {"cpulimit", "-l --limit -p --pid -e --exe -c --cpu"},
    {"cgexec", "-g"},
    {"trickle", "-u -d -w -t -l -n"},
    {"flock", "-w --timeout -E --conflict-exit-code", 1},
    {"faketime", "", 1},
    {"nocache", "-n"},
    // Debuggers and tracers.
    {"strace",
     "-o --output -e -p --attach -u --user -E --env -s --string-limit -a --columns -b "
     "--detach-on -I --interruptible -O -S --summary-sort-by -P --trace-path -X "
     "--const-print-style -U --summary-columns"},
    {"ltrace",
     "-a -A -D -e -F -l -n -o -p -s -u -w -x --align --output --indent --library --config "
     "--where"},
    {"valgrind", ""},
    {"perf",
     "-e --event -o --output -p --pid -t --tid -C --cpu -r --repeat -G --cgroup -x "
     "--field-separator -I --interval-print -F --freq -c --count -m --mmap-pages --call-graph",
     1},
    {"gdb",
     "-ex --eval-command -iex --init-eval-command -x --command -ix --init-command -p --pid -c "
     "--core -d --directory -s --symbols -e --exec -se -cd -D --data-directory -b -tty --tty -i "
     "--interpreter"},
    {"lldb", "-o --one-line -O --one-line-before-file -s --source -S -a --arch -c --core"},
    // Sessions and the like.
    {"setsid", ""},
    {"screen", "-S -dmS -dS -mS -DmS -c -e -h -p -t -T -X -s -Logfile"},
    {"dtach", "-c -A -n -N -a -p -e -r"},
    {"abduco", "-c -A -n -e"},
    {"unbuffer", ""},
    {"eatmydata", ""},
    {"catchsegv", ""},
    {"chronic", ""},
    {"busybox", ""},
    {"toybox", ""},
};

// Compared with the whole word and not its base name, so "/bin/if" is not a reserved word. The
// array size has to grow with the list.
constexpr std::array<std::string_view, 12> kReservedWords = {
    "!", "{", "}", "if", "fi", "do", "then", "elif", "else", "done", "while", "until"};

// Plain comparisons keep the answer free of the locale and work for negative char values, which
// std::isalpha must not be given.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view base_name(std::string_view word) {
  std::size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool is_assignment(std::string_view word) {
  // The first "=" ends the name, so "A=b=c" sets A. A word such as "=3" has no name, and since eq
  // is above 0 below, word[0] exists.
  std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  if (!is_ascii_letter(word[0]) && word[0] != '_') return false;
  for (std::size_t i = 1; i < eq; ++i) {
    char c = word[i];
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
  }
  return true;
}

std::optional<std::size_t> skip_to_command_word(std::span<const std::string> words,
                                                std::size_t index) {
  if (index >= words.size()) return std::nullopt;
  const std::string& word = words[index];
  // This comes before the wrapper search because the base name of "A=/usr/bin/env" is "env", and
  // the assignment would pass for the wrapper.
  if (is_assignment(word)) return index + 1;
  for (std::string_view reserved : kReservedWords) {
    if (word == reserved) return index + 1;
  }
  std::string_view name = base_name(word);
  if (name == "hash") {
    // hash -p PATH NAME: NAME runs the program at PATH from then on.
    for (std::size_t j = index + 1; j + 1 < words.size(); ++j) {
      // PATH becomes the next word to look at: "hash -p /opt/git g" returns 2. Without a word
      // after -p, hash is itself the command.
      if (words[j] == "-p") return j + 1;
    }
    return std::nullopt;
  }
  for (const Wrapper& wrapper : kWrappers) {
    if (name != wrapper.name) continue;
    // A copy to count down, as the table is constant.
    unsigned operands = wrapper.operands;
    std::size_t j = index + 1;
    while (j < words.size()) {
      const std::string& w = words[j];
      // Listed options must be tested before the general dash rule, which would step over the
      // option and leave its value as the command. In "timeout -s KILL 30 make", j goes from 1 to
      // 3, the operand 30 takes it to 4, and make is returned.
      if (in_option_list(wrapper.value_options, w)) {
        // A missing value takes j past the end: "sudo -u" returns 3 for two words.
        j += 2;
      } else if (in_option_list(wrapper.pair_options, w)) {
        j += 3;
      } else if (wrapper.name == "env" && w.find('=') != std::string::npos) {
        j += 1;  // env takes any word with "=" for a variable, BASH_FUNC_f%%=… too
      } else if (wrapper.name == "command" && w.size() > 1 && w[0] == '-' &&
                 w.find_first_of("vV", 1) != std::string::npos) {
        return words.size();  // command -v only says what the names are; it runs none
      } else if (!w.empty() && w[0] == '-') {
        // Covers flags, "--" and options with the value attached, such as -o0.
        j += 1;
      } else if (is_assignment(w)) {
        // Tested ahead of the operand count, so that an assignment does not use up an operand.
        j += 1;
      } else if (operands > 0) {
        --operands;
        j += 1;
      } else {
        return j;
      }
    }
    return j;
  }
  return std::nullopt;
}

std::optional<std::size_t> command_word_index(std::span<const std::string> words) {
  // The loop ends because a step returns an index greater than the one it was given.
  std::size_t i = 0;
  while (auto next = skip_to_command_word(words, i)) i = *next;
  if (i >= words.size()) return std::nullopt;
  return i;
}

bool in_option_list(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    // Entries are compared whole, so "-u" does not match "--user". Without a further space, substr
    // takes the rest of the list as the last entry.
    std::size_t at = list.find(' ');
    if (list.substr(0, at) == word) return true;
    if (at == std::string_view::npos) break;
    list.remove_prefix(at + 1);
  }
  return false;
}

bool is_cluster(std::string_view word) {
  // "-f" and "-fd" pass; a lone "-" and "--force" do not.
  return word.size() >= 2 && word[0] == '-' && word[1] != '-';
}

bool cluster_holds(std::string_view word, std::string_view letters) {
  // The search starts at 1 to leave out the dash.
  return is_cluster(word) && word.find_first_of(letters, 1) != std::string_view::npos;
}

}  // namespace qmr::shell
