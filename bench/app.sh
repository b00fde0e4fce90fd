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
