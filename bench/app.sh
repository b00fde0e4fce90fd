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
# tmux server, through app-probe, against the same tmux and git runs made from a script.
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
  printf '#!/bin/bash\nfor ((i = 0; i < %d; i++)); do\n' "$calls" >"$floor"
  for p in p1 p2 p3 p4 p5; do
    git init -q -b main "$dir/code/$p"
    printf '# %s\n' "$p" >"$dir/code/$p/AGENTS.md"
    printf '@AGENTS.md\n' >"$dir/code/$p/CLAUDE.md"
    git -C "$dir/code/$p" add AGENTS.md CLAUDE.md
    git -C "$dir/code/$p" -c user.name=bench -c user.email=bench@example.invalid commit -qm init
    ln -s "$dir/code/$p" "$dir/projects/$p"
    printf '  tmux -u list-windows -t =qmr-%s -F %q >/dev/null\n' "$p" \
      $'#{window_name}\t#{window_activity}\t#{pane_current_command}' >>"$floor"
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
      printf '  git -C %q symbolic-ref --short HEAD >/dev/null\n' "$wt" >>"$floor"
      printf '  tmux -u capture-pane -p -t %q -S -3 >/dev/null\n' "=qmr-$p:=$label" >>"$floor"
    done
  done
  printf 'done\n' >>"$floor"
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
  # untimed run): the floor's are one per project and two per member.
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
  floor_children=$(grep -c '^  \(tmux\|git\) ' "$floor")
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
