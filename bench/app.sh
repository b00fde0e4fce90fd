# Workloads of the desktop app, sourced by bench/run (which provides $top, $out,
# workdir and report).
#   BENCH_APP_RUNS  starts of each program in the start-up workload (default 15)

app_build() {
  if ! cmake --build "$out/build" --target quillmere-app-test >/dev/null 2>&1; then
    echo "app: quillmere-app is not built here (GTK, WebKitGTK or the web UI's packages missing)" >&2
    return 1
  fi
  cc -O2 -o "$out/webview_floor" "$top/bench/webview_floor.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
}

# From exec of the app under Xvfb to its main page's first call, against a minimal GTK +
# WebKitGTK program that loads one line from a custom scheme and posts one message.
workload_app_start() {
  app_build || return 1
  local dir medians
  dir=$(workdir app_start)
  mkdir -p "$dir/home" "$dir/data" "$dir/tmp" "$dir/runtime"
  chmod 700 "$dir/runtime"
  # No accessibility bus in the private session: its registry would start with the first
  # program and write to standard output, where the medians are read.
  medians=$(env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$dir/home" XDG_DATA_HOME="$dir/data" \
    XDG_CACHE_HOME="$dir/home/.cache" XDG_RUNTIME_DIR="$dir/runtime" TMPDIR="$dir/tmp" NO_AT_BRIDGE=1 \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" \
    python3 "$top/bench/app_start.py" "${BENCH_APP_RUNS:-15}" \
    -- "$out/build/app/shell/quillmere-app-test" -- "$out/webview_floor" | tail -n 1)
  report "app start to first call" "$medians" 1.5
}

# All embedded web-UI files together, Brotli-compressed; the pages must not load the
# terminal emulator before a terminal is shown.
workload_app_assets() {
  app_build || return 1
  local size
  size=$(cat "$out/build/app/shell/embedded_assets.cpp.size")
  awk -v s="$size" 'BEGIN {
    printf "%-28s %8.1f KiB Brotli (target <= 300 KiB)%s\n", "embedded web UI", s / 1024,
      (s <= 300 * 1024 ? "" : "  ABOVE TARGET")
  }'
  python3 "$top/app/shell/split_check.py" "$out/build/app/shell/ui" >&2 || return 1
  echo "    (the terminal emulator loads only when a terminal is shown)"
}

# get_snapshot without GitHub on 5 projects of 3 members each, their windows on a private
# tmux server, through app-probe, against the same tmux runs made from a script: one look at
# every pane and, on this first look, a capture of each member's pane; the branches are read
# from the worktrees' files, and the calls after the first share its snapshot (one tick).
#   BENCH_SNAPSHOT_CALLS  snapshots per run (default 20); BENCH_SNAPSHOT_RUNS runs (default 9)
# app-probe, the app's core without a window, from the release build.
probe_build() {
  cmake --build "$out/build" --target app-probe >/dev/null
  probe="$out/build/app/probe/app-probe"
}

workload_app_snapshot() {
  local probe
  probe_build
  local dir calls=${BENCH_SNAPSHOT_CALLS:-20} p role label wt medians
  dir=$(workdir app_snapshot)
  mkdir -p "$dir/home" "$dir/projects" "$dir/tmux" "$dir/code"
  export HOME="$dir/home" XDG_DATA_HOME="$dir/home/.local/share" QMR_PROJECTS_DIR="$dir/projects" \
    TMUX_TMPDIR="$dir/tmux" GIT_CONFIG_NOSYSTEM=1 LANGUAGE=en
  local floor="$dir/floor.sh"
  printf '#!/bin/bash\n  tmux -u list-panes -a -F %q >/dev/null\n' \
    $'#{pane_active}\t#{pane_dead}\t#{pane_id}\t#{pane_pid} #{history_size} #{cursor_x} #{cursor_y} #{pane_width} #{pane_height}\t#{session_name}\t#{window_name}\t#{window_activity}\t#{cursor_y}\t#{pane_current_command}' >"$floor"
  for p in p1 p2 p3 p4 p5; do
    git init -q -b main "$dir/code/$p"
    printf '# %s\n' "$p" >"$dir/code/$p/AGENTS.md"
    printf '@AGENTS.md\n' >"$dir/code/$p/CLAUDE.md"
    git -C "$dir/code/$p" add AGENTS.md CLAUDE.md
    git -C "$dir/code/$p" -c user.name=bench -c user.email=bench@example.invalid commit -qm init
    ln -s "$dir/code/$p" "$dir/projects/$p"
    for role in developer reviewer maintainer; do
      wt="$dir/code/$p/.worktrees/$p-$role"
      git -C "$dir/code/$p" worktree add -q -b "$p-$role" "$wt"
      mkdir -p "$wt/.agents"
      printf '%s\n' "$role" >"$wt/.agents/ROLE"
      case $role in developer) label=DEV ;; reviewer) label=REV ;; *) label=MNT ;; esac
      if [ "$role" = developer ]; then
        tmux new-session -d -s "qmr-$p" -n "$label" -x 80 -y 24 sleep 3600
      else
        tmux new-window -d -t "=qmr-$p:" -n "$label" sleep 3600
      fi
      printf '  tmux -u capture-pane -p -t %q -S -3 >/dev/null\n' \
        "$(tmux display-message -p -t "=qmr-$p:=$label" '#{pane_id}')" >>"$floor"
    done
  done
  chmod +x "$floor"
  : >"$dir/calls"
  for ((i = 0; i < calls; i++)); do
    printf '{"cmd":"get_snapshot","args":{"includeGithub":false}}\n' >>"$dir/calls"
  done
  # Every member must be seen at work, or the figure would measure less than it claims.
  local answer
  answer=$(head -n1 "$dir/calls" | "$probe" 2>/dev/null)
  if [ "$(grep -o '"status":"working"' <<<"$answer" | wc -l)" != 15 ]; then
    echo "app_snapshot: not every member was seen at work: $answer" >&2
    tmux kill-server
    return 1
  fi
  # The children of one snapshot, counted through logging stand-ins for tmux and git (an
  # untimed run): the floor's are one look and a capture per member.
  local tool children floor_children
  mkdir -p "$dir/bin"
  for tool in tmux git gh; do
    printf '#!/bin/sh\necho %s >>"%s"\nexec %q "$@"\n' "$tool" "$dir/children" \
      "$(command -v "$tool" || echo /bin/false)" >"$dir/bin/$tool"
    chmod +x "$dir/bin/$tool"
  done
  : >"$dir/children"
  head -n1 "$dir/calls" | PATH="$dir/bin:$PATH" "$probe" >/dev/null 2>&1
  children=$(wc -l <"$dir/children")
  floor_children=$(grep -c '^  tmux ' "$floor")
  medians=$("$out/timer" "${BENCH_SNAPSHOT_RUNS:-9}" "$dir/calls" -- "$probe" -- \
    "$floor" 2>"$dir/stderr")
  tmux kill-server
  report "get_snapshot, 5 x 3 members" "$medians" 1.3
  printf '    (%d children per snapshot, the floor %d)\n' "$children" "$floor_children"
  if ((children != floor_children)); then
    echo "app_snapshot: a snapshot started $children children, not $floor_children:" \
      "$(sort "$dir/children" | uniq -c | tr '\n' ' ')" >&2
    return 1
  fi
}

# The app at rest: 5 projects made with `qmr add` and `qmr init`, 3 members each running
# the stand-in agent on a private tmux server, the app (its test build, under Xvfb) idle
# for BENCH_IDLE_SECONDS (default 90) with its main window shown, then as long with the
# window closed to the tray. Its processor time (share of one core) and its process starts
# a minute, the app's and all its descendants', are the kernel's counts under `perf stat`
# (task-clock, sched:sched_process_exec); beside them the floor, a script that asks tmux
# for every pane of every session once per 2 s, counted the same way.
workload_app_idle() {
  app_build || return 1
  if ! command -v perf >/dev/null || ! perf stat -e sched:sched_process_exec true >/dev/null 2>&1; then
    echo "app_idle: perf cannot count the kernel's sched_process_exec events here" >&2
    return 1
  fi
  local dir seconds=${BENCH_IDLE_SECONDS:-90} figures d status=0
  # tmux refuses long socket paths: the fixtures live in a short folder of their own.
  dir=$(mktemp -d /tmp/qmr-idle.XXXXXX)
  for d in home home/.config home/.local/share home/.local/state home/.cache run tmp tmux projects state; do
    mkdir -p -m 700 "$dir/$d"
  done
  figures=$(env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u TMUX -u QMR_WORKTREE -u QMR_TOOL \
    HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" \
    XDG_STATE_HOME="$dir/home/.local/state" XDG_CACHE_HOME="$dir/home/.cache" XDG_RUNTIME_DIR="$dir/run" \
    TMPDIR="$dir/tmp" TMUX_TMPDIR="$dir/tmux" QMR_PROJECTS_DIR="$dir/projects" QMR_STATE_DIR="$dir/state" \
    QMR_TOOLS_FILE="$dir/tools" GIT_CONFIG_NOSYSTEM=1 QMR_NO_NETWORK=1 LANGUAGE=en NO_AT_BRIDGE=1 \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" \
    python3 "$top/bench/app_idle.py" "$dir" "$seconds" "$out" "$out/build/app/shell/quillmere-app-test" \
    "$top/scripts/stand-in-agent" 2>"$dir/stderr") || status=$?
  TMUX_TMPDIR="$dir/tmux" tmux kill-server 2>/dev/null || true
  if ((status != 0)) || [ -z "$figures" ]; then
    echo "app_idle: the run failed: $(tail -n 5 "$dir/stderr")" >&2
    rm -rf "$dir"
    return 1
  fi
  rm -rf "$dir"
  awk -v s="$seconds" -v load="$(cut -d ' ' -f 1-3 /proc/loadavg)" '
    $1 == "floor" { fc = $2; fs = $3 }
    $1 == "shown" { sc = $2; ss = $3; sp = $4; sv = $5 }
    $1 == "hidden" { hc = $2; hs = $3; hp = $4; hv = $5 }
    END {
      printf "%-28s app %5.1f %% of a core %5.0f starts/min  floor %4.1f %% %4.0f starts/min  (target <= 5 %%, <= 150)%s\n",
        "app idle, 5 x 3, shown", sc, ss, fc, fs, (sc <= 5 && ss <= 150 ? "" : "  ABOVE TARGET")
      printf "%-28s app %5.1f %% of a core %5.0f starts/min  floor %4.1f %% %4.0f starts/min  (target <= 2 %%, <= 60)%s\n",
        "app idle, 5 x 3, hidden", hc, hs, fc, fs, (hc <= 2 && hs <= 60 ? "" : "  ABOVE TARGET")
      printf "    (%d s each; the page asked for %d and %d snapshots a minute, its document %s then %s; load average %s)\n",
        s, sp, hp, sv, hv, load
    }' <<<"$figures"
}
