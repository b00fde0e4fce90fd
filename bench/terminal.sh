# The app's terminal view, sourced by bench/run (which provides $out, workdir and report).
#   BENCH_TERMINAL_RUNS  runs of each side (default 5)
#   BENCH_TERMINAL_BYTES bytes printed in the pane per run (default 10 MiB)

# 10 MiB printed in a member's pane, read through app-probe's "terminal-output" events
# against a tmux client on a pseudo-terminal read in a tight loop. The ratio is the
# probe's time over the floor's: at most 2, i.e. at least half the floor's rate.
workload_terminal() {
  local dir runs bytes probe floor_list=() probe_list=() line events=0 total=0
  dir=$(workdir terminal)
  runs=${BENCH_TERMINAL_RUNS:-5}
  bytes=${BENCH_TERMINAL_BYTES:-10485760}
  cmake -S "$top" -B "$out/build-app" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$out/build-app" --target app-probe >/dev/null
  probe="$out/build-app/app/probe/app-probe"
  cc -O2 -o "$out/terminal" "$top/bench/terminal.c"

  mkdir -p "$dir/home" "$dir/tmux" "$dir/tmp"
  chmod 700 "$dir/tmux"
  (
    export HOME="$dir/home" TMUX_TMPDIR="$dir/tmux" TMPDIR="$dir/tmp" XDG_DATA_HOME="$dir/home/data"
    unset TMUX TMUX_PANE
    trap 'tmux kill-server 2>/dev/null || true' EXIT
    tmux new-session -d -s qmr-bench -n DEV -x 200 -y 50 sh
    local i floor_line probe_line
    for ((i = 0; i < runs; i++)); do
      floor_line=$("$out/terminal" floor qmr-bench DEV "$bytes")
      probe_line=$("$out/terminal" probe "$probe" qmr-bench DEV "$bytes")
      echo "$floor_line $probe_line"
    done
  ) >"$dir/runs"

  # Medians of each side, and the probe's bytes per event.
  local medians per_event
  medians="$(cut -d' ' -f4 "$dir/runs" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }') $(
    cut -d' ' -f1 "$dir/runs" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
  per_event=$(awk '{ b += $5; e += $6 } END { printf "%.0f", (e ? b / e : 0) }' "$dir/runs")
  report "terminal, 10 MiB in a pane" "$medians" 2
  echo "    (events carry $per_event bytes on average)"
}
