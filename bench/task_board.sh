# Workloads of the task board kept in git, sourced by bench/run (which provides $qmr,
# $out, workdir and report).
#   BENCH_BOARD_RUNS  runs of each program in the board workloads (default 15)

# A project whose board holds 10 actors' logs of 1,000 events each, one commit per event
# as qmr writes them (made with fast-import: writing 10,000 commits one by one takes long).
# PACK "flat" packs every object whole, without delta chains.
board_fixture() {
  local proj=$1 actors=${2:-10} per_actor=${3:-1000} pack=${4:-delta}
  git init -q -b main "$proj"
  printf '# Project\n\ntrunk: main\nprovider: git\n' >"$proj/AGENTS.md"
  awk -v actors="$actors" -v per="$per_actor" '
    function id(n,   s, k) {
      s = ""
      for (k = 0; k < 8; k++) { s = substr(alphabet, n % 32 + 1, 1) s; n = int(n / 32) }
      return s
    }
    function commit(ref, actor, file, content, n) {
      printf "commit %s\n", ref
      printf "author quillmere <event-log@quillmere.invalid> %d +0000\n", 1767225600 + n
      printf "committer quillmere <event-log@quillmere.invalid> %d +0000\n", 1767225600 + n
      printf "data 13\nqmr event log\n"
      printf "M 100644 inline %s\ndata %d\n%s\n", file, length(content), content
    }
    BEGIN {
      alphabet = "abcdefghijklmnopqrstuvwxyz234567"
      key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
      counter = 0
      for (a = 0; a < actors; a++) {
        actor = sprintf("bench%02d-developer-%s", a, id(a + 1000))
        ref = "refs/qmr/log/" actor
        chunk = 1; lines = 0; content = ""
        for (e = 0; e < per; e++) {
          counter++
          at = sprintf("2026-01-01T%02d:%02d:%02dZ", int(counter / 3600) % 24, int(counter / 60) % 60, counter % 60)
          head = sprintf("{\"v\":1,\"id\":\"%s\",\"kind\":", id(counter * 7919))
          if (e == 0) {
            line = head sprintf("\"actor\",\"task\":null,\"actor\":\"%s\",\"counter\":%d,\"at\":\"%s\",\"machine\":\"bench%02d\",\"public_key\":\"%s\",\"role\":\"developer\"}", actor, counter, at, a, key)
          } else if (e <= 10) {
            line = head sprintf("\"task-created\",\"task\":\"%s\",\"actor\":\"%s\",\"counter\":%d,\"at\":\"%s\",\"author\":\"%s\",\"author_role\":\"developer\",\"description\":\"a task of the benchmark\",\"title\":\"Task %d of actor %d\"}", id(a * 100 + e), actor, counter, at, actor, e, a)
          } else {
            line = head sprintf("\"note-added\",\"task\":\"%s\",\"actor\":\"%s\",\"counter\":%d,\"at\":\"%s\",\"author\":\"%s\",\"author_role\":\"developer\",\"text\":\"note %d on the work so far, with a few words more\"}", id(a * 100 + 1 + e % 10), actor, counter, at, actor, e)
          }
          if (lines >= 200) { chunk++; lines = 0; content = "" }
          content = content line "\n"
          lines++
          commit(ref, actor, sprintf("events-%04d.jsonl", chunk), substr(content, 1, length(content) - 1), counter)
        }
      }
    }' | git -C "$proj" fast-import --quiet
  if [ "$pack" = flat ]; then
    git -C "$proj" repack -adfq --window=0 --depth=0
  else
    # Packed as git's own housekeeping would have packed that many objects.
    git -C "$proj" repack -adq
  fi
}

# The fixtures are the same on every run: each size and pack is made once, then copied.
board_copy() {
  local proj=$1 actors=$2 per_actor=$3 pack=$4
  local made="$out/boards/$actors-$per_actor-$pack"
  if [ ! -d "$made" ]; then
    rm -rf "$made.tmp"
    mkdir -p "$out/boards"
    board_fixture "$made.tmp" "$actors" "$per_actor" "$pack"
    mv "$made.tmp" "$made"
  fi
  cp -a "$made" "$proj"
}

# "1000" as "1k", "100000" as "100k".
short_count() {
  if (($1 % 1000 == 0)); then printf '%dk' $(($1 / 1000)); else printf '%d' "$1"; fi
}

# The read of the whole board (`qmr task list --json`) of 10 actors at each size of
# BENCH_BOARD_SIZES (events; default 1,000, 10,000 and 100,000) on each pack of
# BENCH_BOARD_PACKS (default the usual one with delta chains, and a flat one), cold
# (nothing remembered: every log is walked from its first commit), warm (nothing moved
# since the last read) and grown (one log gained one event since the last read, as every
# `qmr task note` leaves it). Floors: cold, git listing the refs, walking every log's
# commits and reading the chunk blobs; warm, the listing and reading the board the last
# read remembered (the chunk blobs when there is none); grown, the listing and reading the
# objects the event added (its commit, tree and chunk), which is all git must be asked.
workload_board_read() {
  local size pack status=0
  for size in ${BENCH_BOARD_SIZES:-1000 10000 100000}; do
    for pack in ${BENCH_BOARD_PACKS:-delta flat}; do
      (board_read_one "$size" "$pack") || status=1
    done
  done
  (git_runs_check) || status=1
  return $status
}

# board_read_one EVENTS PACK
board_read_one() {
  local size=$1 pack=$2 dir proj cache runs=${BENCH_BOARD_RUNS:-15} name
  name="$(short_count "$size") events, $pack"
  dir=$(workdir "board_read_${size}_$pack")
  proj="$dir/proj"
  # The tips memory is never kept inside a repository, and bench/out is inside this one.
  cache=$(mktemp -d)
  export HOME="$dir/home" GIT_CONFIG_NOSYSTEM=1 QMR_ACTOR=bench
  mkdir -p "$HOME"
  board_copy "$proj" 10 $((size / 10)) "$pack"

  git -C "$proj" for-each-ref --format='%(refname)' refs/qmr/log/ >"$dir/refs"
  local ref
  for ref in $(cat "$dir/refs"); do git -C "$proj" ls-tree "$ref"; done | awk '{print $3}' >"$dir/blobs"
  cat >"$dir/floor-cold" <<EOF
#!/bin/sh
git -C "$proj" for-each-ref refs/qmr/ >/dev/null &&
git -C "$proj" rev-list $(tr '\n' ' ' <"$dir/refs") >/dev/null &&
git -C "$proj" cat-file --batch <"$dir/blobs" >/dev/null
EOF
  cat >"$dir/floor-warm" <<EOF
#!/bin/sh
git -C "$proj" for-each-ref refs/qmr/ >/dev/null || exit 1
for board in "$cache"/quillmere/boards/*; do
  [ -f "\$board" ] && exec cat "\$board" >/dev/null
done
git -C "$proj" cat-file --batch <"$dir/blobs" >/dev/null
EOF
  chmod +x "$dir/floor-cold" "$dir/floor-warm"

  local tasks
  tasks=$(cd "$proj" && XDG_CACHE_HOME="$cache" "$qmr" task list --json |
    grep -o '"id":"[a-z2-7]\{8\}","reference"' | wc -l)
  if [ "$tasks" != 100 ]; then
    echo "board_read: expected 100 tasks on the board of $name, read $tasks" >&2
    return 1
  fi

  # Cold: a cache folder that cannot be made, so nothing is ever remembered.
  # The processor time is measured too: per event it must stay within 2x git's.
  local medians rss git_rss wall_a wall_b cpu_a cpu_b
  medians=$(cd "$proj" && XDG_CACHE_HOME=/dev/null/cache BENCH_CPU=1 \
    "$out/timer" "$runs" /dev/null -- "$qmr" task list --json -- "$dir/floor-cold")
  read -r wall_a wall_b cpu_a cpu_b <<<"$medians"
  report "task list, $name, cold" "$wall_a $wall_b" 2
  report "  processor time" "$cpu_a $cpu_b" 2
  # qmr's own peak: the kernel's figure for the whole run is its largest git's.
  read -r rss git_rss < <(cd "$proj" && XDG_CACHE_HOME=/dev/null/cache "$out/peak" "$qmr" task list --json)
  echo "  a cold read holds $((rss / 1024)) MB resident, $((rss * 1024 / size)) bytes per event" \
    "(its largest git $((git_rss / 1024)) MB)"
  if ! ls "$cache"/quillmere/tips/*.json >/dev/null 2>&1; then
    echo "board_read: the first read left no tips memory in $cache" >&2
    return 1
  fi
  medians=$(cd "$proj" && XDG_CACHE_HOME="$cache" \
    "$out/timer" "$runs" /dev/null -- "$qmr" task list --json -- "$dir/floor-warm")
  report "task list, $name, warm" "$medians" 2

  # Grown: before each timed run the first log is moved on by one event, to the next of a
  # chain of commits made ahead as `qmr task note` makes them; the floor moves a ref of its
  # own the same way, so that both pay for the move alike.
  local ref tip chunk=$dir/chunk file blob tree i lines task
  ref=$(head -n1 "$dir/refs")
  tip=$(git -C "$proj" rev-parse "$ref")
  file=$(git -C "$proj" ls-tree --name-only "$tip" | tail -n1)
  git -C "$proj" cat-file blob "$tip:$file" >"$chunk"
  lines=$(awk 'END { print NR }' "$chunk")
  task=$(grep -o '"task":"[a-z2-7]\{8\}"' "$chunk" | tail -n1 | cut -d'"' -f4)
  : >"$dir/grown"
  for ((i = 1; i <= runs + ${BENCH_WARMUP:-10}; i++)); do
    if ((lines >= 200)); then
      file=$(printf 'events-%04d.jsonl' $((10#$(tr -dc 0-9 <<<"$file") + 1)))
      : >"$chunk"
      lines=0
    fi
    # The fixture's chunks end without a line feed; an append adds one first.
    if [ -s "$chunk" ] && [ -n "$(tail -c1 "$chunk")" ]; then echo >>"$chunk"; fi
    printf '{"v":1,"id":"%s","kind":"note-added","task":"%s","actor":"%s","counter":%d,"at":"2026-01-02T00:00:00Z","author":"%s","author_role":"developer","text":"note %d after the last read"}\n' \
      "$(printf '%08d' "$i" | tr 0-9 a-j)" "$task" "${ref#refs/qmr/log/}" $((size + i)) "${ref#refs/qmr/log/}" "$i" >>"$chunk"
    lines=$((lines + 1))
    blob=$(git -C "$proj" hash-object -w "$chunk")
    tree=$({ git -C "$proj" ls-tree "$tip" | grep -v $'\t'"$file\$"; printf '100644 blob %s\t%s\n' "$blob" "$file"; } |
      git -C "$proj" mktree)
    tip=$(git -C "$proj" -c user.name=quillmere -c user.email=event-log@quillmere.invalid \
      commit-tree "$tree" -p "$tip" -m 'qmr event log')
    echo "$tip $tree $blob" >>"$dir/grown"
  done
  echo 1 >"$dir/grown-qmr"
  echo 1 >"$dir/grown-floor"
  cat >"$dir/grow-qmr" <<EOF
#!/bin/sh
n=\$(cat "$dir/grown-qmr") && echo \$((n + 1)) >"$dir/grown-qmr" &&
set -- \$(sed -n "\${n}p" "$dir/grown") &&
git -C "$proj" update-ref "$ref" "\$1" &&
cd "$proj" && exec "$qmr" task list --json
EOF
  cat >"$dir/grow-floor" <<EOF
#!/bin/sh
n=\$(cat "$dir/grown-floor") && echo \$((n + 1)) >"$dir/grown-floor" &&
set -- \$(sed -n "\${n}p" "$dir/grown") &&
git -C "$proj" update-ref refs/bench/grown "\$1" &&
git -C "$proj" for-each-ref refs/qmr/ >/dev/null &&
printf '%s\n' "\$@" | git -C "$proj" cat-file --batch >/dev/null
EOF
  chmod +x "$dir/grow-qmr" "$dir/grow-floor"
  medians=$(XDG_CACHE_HOME="$cache" "$out/timer" "$runs" /dev/null -- "$dir/grow-qmr" -- "$dir/grow-floor")
  report "task list, $name, grown" "$medians" 2
  tasks=$(cd "$proj" && XDG_CACHE_HOME="$cache" "$qmr" task list --json |
    grep -o '"id":"[a-z2-7]\{8\}","reference"' | wc -l)
  if [ "$tasks" != 100 ]; then
    echo "board_read: expected 100 tasks on the grown board of $name, read $tasks" >&2
    return 1
  fi
  rm -rf "$cache" "$proj"
}

# The number of git runs of a read does not depend on how many events or commits there are.
git_runs_check() {
  local dir few many
  dir=$(workdir board_runs)
  export HOME="$dir/home" GIT_CONFIG_NOSYSTEM=1 QMR_ACTOR=bench
  mkdir -p "$HOME"
  few=$(git_runs_of_read "$dir" small 2 20)
  many=$(git_runs_of_read "$dir" large 10 1000)
  if [ "$few" != "$many" ]; then
    echo "board_read: a read of 40 events ran git $few times, of 10,000 events $many times" >&2
    return 1
  fi
  echo "task list: $many git runs per cold read, for 40 events and for 10,000"
}

# git_runs_of_read DIR NAME ACTORS EVENTS: how many times a cold `task list` starts git.
git_runs_of_read() {
  local dir=$1 proj="$1/$2" log="$1/$2-runs"
  [ -d "$proj" ] || board_fixture "$proj" "$3" "$4"
  mkdir -p "$dir/bin"
  printf '#!/bin/sh\necho x >>"$GIT_RUNS_LOG"\nexec %s "$@"\n' "$(command -v git)" >"$dir/bin/git"
  chmod +x "$dir/bin/git"
  rm -f "$log"
  (cd "$proj" && PATH="$dir/bin:$PATH" GIT_RUNS_LOG="$log" XDG_CACHE_HOME=/dev/null/cache \
    "$qmr" task list --json >/dev/null)
  wc -l <"$log" | tr -d ' '
}

# Appending one event (`qmr task note`) on a board of 60 events and on one of 100,000,
# against the same plumbing run from a script: the log's tip, its tree, its last chunk,
# the grown chunk, the tree, the commit, the ref.
workload_task_note() {
  local status=0
  (task_note_one 3 20) || status=1
  (task_note_one 10 $((${BENCH_NOTE_EVENTS:-100000} / 10))) || status=1
  return $status
}

# task_note_one ACTORS EVENTS_PER_ACTOR
task_note_one() {
  local dir proj runs=${BENCH_BOARD_RUNS:-15} events=$(($1 * $2))
  dir=$(workdir "task_note_$events")
  proj="$dir/proj"
  export HOME="$dir/home" GIT_CONFIG_NOSYSTEM=1 QMR_ACTOR=bench XDG_CACHE_HOME="$(mktemp -d)"
  mkdir -p "$HOME"
  board_copy "$proj" "$1" "$2" delta
  local task
  task=$(cd "$proj" && "$qmr" task list --json | grep -o '"id":"[a-z2-7]\{8\}"' | head -n1 |
    cut -d'"' -f4)
  # This computer's signing key is kept by a stand-in, never in the real keychain.
  mkdir -p "$dir/bin" "$dir/keyring"
  cp "$top/tests/support/fake-secret-tool" "$dir/bin/secret-tool"
  export PATH="$dir/bin:$PATH" FAKE_KEYRING="$dir/keyring"
  # The first event of this session's actor announces it; that is not what is measured.
  (cd "$proj" && "$qmr" task note "$task" "first" >/dev/null) || return 1

  local ref=refs/bench/log
  git -C "$proj" update-ref "$ref" "$(git -C "$proj" for-each-ref --format='%(objectname)' \
    --count=1 refs/qmr/log/)"
  cat >"$dir/floor" <<'EOF'
#!/bin/sh
set -e
cd "$1"
ref=refs/bench/log
tip=$(git rev-parse --verify --quiet "$ref")
tree=$(git ls-tree -z "$tip" | tr '\0' '\n')
last=$(printf '%s\n' "$tree" | grep 'events-' | tail -n1)
name=${last#*	}
old=$(printf '%s' "$last" | cut -d' ' -f3 | cut -f1)
blob=$({ git cat-file blob "$old"; printf '{"v":1,"id":"aaaaaaaa","kind":"note-added","task":"t","actor":"a-b-c","counter":1,"at":"2026-01-01T00:00:00Z","text":"a note"}\n'; } |
  git hash-object -w --stdin)
newtree=$(printf '%s\n' "$tree" | grep -v "	$name\$" | { cat; printf '100644 blob %s\t%s\n' "$blob" "$name"; } |
  tr '\n' '\0' | git mktree -z)
commit=$(git -c user.name=quillmere -c user.email=event-log@quillmere.invalid commit-tree "$newtree" -p "$tip" -m 'qmr event log')
git update-ref "$ref" "$commit" "$tip"
EOF
  chmod +x "$dir/floor"
  local medians
  medians=$(cd "$proj" && "$out/timer" "$runs" /dev/null -- "$qmr" task note "$task" "a note" \
    -- "$dir/floor" "$proj")
  report "task note, $(short_count "$events") events" "$medians" 1.3
  rm -rf "$XDG_CACHE_HOME" "$proj"
}

# `qmr list --json` on a project with three members on a board of 10,000 events, each
# with a live window in a private tmux server, nothing moved since the last poll. Floor:
# the tmux, ps and git runs the list started (its task queries' included), replayed from
# a script with the same input.
workload_list_members() {
  local dir projects proj runs=${BENCH_BOARD_RUNS:-15} n wt
  dir=$(workdir list_members)
  projects="$dir/projects"
  proj="$projects/proj"
  export HOME="$dir/home" GIT_CONFIG_NOSYSTEM=1 QMR_PROJECTS_DIR="$projects" \
    QMR_STATE_DIR="$dir/state" TMUX_TMPDIR="$dir/tmux" XDG_CACHE_HOME="$dir/cache"
  unset TMUX QMR_ACTOR QMR_WORKTREE
  mkdir -p "$HOME" "$TMUX_TMPDIR" "$projects"
  board_copy "$proj" 10 1000 delta
  # A worktree needs a commit to start from.
  git -C "$proj" add AGENTS.md
  git -C "$proj" -c user.name=bench -c user.email=bench@example.invalid commit -qm init
  for n in 1 2 3; do
    wt="$proj/.worktrees/proj-developer-$n"
    git -C "$proj" worktree add -q -b "proj-developer-$n" "$wt"
    mkdir -p "$wt/.agents"
    printf 'developer\n' >"$wt/.agents/ROLE"
    if [ "$n" = 1 ]; then
      tmux new-session -d -s qmr-proj -n "DEV·$n" -c "$wt" 'sleep 100000'
    else
      tmux new-window -t =qmr-proj -n "DEV·$n" -c "$wt" 'sleep 100000'
    fi
  done

  # Every tmux, ps and git run of one list, with its folder and its input, as a script.
  # The input is passed on as it comes: a program may be spoken with in turns, each
  # written only once the one before is answered.
  mkdir -p "$dir/bin" "$dir/runs"
  local tool
  for tool in git tmux ps; do
    cat >"$dir/bin/$tool" <<EOF
#!/bin/bash
n=\$(date +%s%N).\$\$
printf 'cd %q && %q' "\$PWD" "$(command -v $tool)" >"$dir/runs/\$n.run"
printf ' %q' "\$@" >>"$dir/runs/\$n.run"
printf ' <%q >/dev/null 2>&1\n' "$dir/runs/\$n.in" >>"$dir/runs/\$n.run"
tee "$dir/runs/\$n.in" | "$(command -v $tool)" "\$@"
EOF
    chmod +x "$dir/bin/$tool"
  done
  local answer
  "$qmr" list --json >/dev/null
  answer=$(PATH="$dir/bin:$PATH" "$qmr" list --json)
  if [ "$(printf '%s' "$answer" | grep -o '"holds":\[' | wc -l)" != 3 ] ||
    [ "$(printf '%s' "$answer" | grep -o '"window":true' | wc -l)" != 3 ]; then
    echo "list_members: expected three live members with their tasks, got $answer" >&2
    tmux kill-server
    return 1
  fi
  { echo '#!/bin/bash'; ls "$dir/runs" | grep '\.run$' | sort -n | sed "s|^|$dir/runs/|" | xargs cat; } >"$dir/floor"
  chmod +x "$dir/floor"
  echo "qmr list: $(grep -c '/git ' "$dir/floor") git, $(grep -c '/tmux ' "$dir/floor") tmux and $(grep -c '/ps ' "$dir/floor") ps runs for three members"

  local medians
  medians=$("$out/timer" "$runs" /dev/null -- "$qmr" list --json -- "$dir/floor")
  report "list, three members" "$medians" 1.5
  tmux kill-server
}
