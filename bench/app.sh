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
  medians=$(env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$dir/home" XDG_DATA_HOME="$dir/data" \
    XDG_CACHE_HOME="$dir/home/.cache" XDG_RUNTIME_DIR="$dir/runtime" TMPDIR="$dir/tmp" \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" \
    python3 "$top/bench/app_start.py" "${BENCH_APP_RUNS:-15}" \
    -- "$out/build/app/shell/quillmere-app-test" -- "$out/webview_floor")
  report "app start to first call" "$medians" 1.5
}

# All embedded web-UI files together, Brotli-compressed.
workload_app_assets() {
  app_build || return 1
  local size
  size=$(cat "$out/build/app/shell/embedded_assets.cpp.size")
  awk -v s="$size" 'BEGIN {
    printf "%-28s %8.1f KiB Brotli (target <= 300 KiB)%s\n", "embedded web UI", s / 1024,
      (s <= 300 * 1024 ? "" : "  ABOVE TARGET")
  }'
}

# get_snapshot without GitHub on 5 projects of 3 members each, their windows on a private
# tmux server, through app-probe, against the same tmux and git runs made from a script.
#   BENCH_SNAPSHOT_CALLS  snapshots per run (default 20); BENCH_SNAPSHOT_RUNS runs (default 9)
workload_app_snapshot() {
  # app-probe comes with the tests: a release build of its own that builds nothing else.
  cmake -S "$top" -B "$out/build-probe" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQMR_TESTS=ON >/dev/null
  cmake --build "$out/build-probe" --target app-probe >/dev/null
  local probe="$out/build-probe/app/probe/app-probe"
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
  medians=$("$out/timer" "${BENCH_SNAPSHOT_RUNS:-9}" "$dir/calls" -- "$probe" -- \
    "$floor" 2>"$dir/stderr")
  tmux kill-server
  report "get_snapshot, 5 x 3 members" "$medians" 1.3
}
