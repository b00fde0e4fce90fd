# The app's terminal view, sourced by bench/run after bench/app.sh (which provide $out,
# workdir and probe_build).
#   BENCH_TERMINAL_RUNS  runs of each side (default 5)
#   BENCH_TERMINAL_BYTES bytes printed in the pane per run (default 10 MiB)

# 10 MiB printed in a member's pane, read through app-probe's "terminal-output" events
# against a tmux client on a pseudo-terminal read in a tight loop. The ratio is the
# probe's rate over the floor's: at least 0.5.
workload_terminal() {
  local dir runs bytes probe
  dir=$(workdir terminal)
  runs=${BENCH_TERMINAL_RUNS:-5}
  bytes=${BENCH_TERMINAL_BYTES:-10485760}
  probe_build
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
  awk -v n="terminal, 10 MiB in a pane" -v m="$medians" -v b="$bytes" 'BEGIN {
    split(m, t, " ")
    r = t[2] / t[1]
    printf "%-28s qmr %6.1f MiB/s  floor %6.1f MiB/s  ratio %.2f (target >= 0.5)%s\n",
      n, b / t[1] / 1.048576, b / t[2] / 1.048576, r, (r >= 0.5 ? "" : "  BELOW TARGET")
  }'
  echo "    (events carry $per_event bytes on average)"
}
