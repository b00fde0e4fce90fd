#!/usr/bin/env python3
"""app_start.py RUNS -- APP [args] -- FLOOR [args]

Starts APP and FLOOR alternately RUNS times each (after one warm-up of each) and prints the
median time in microseconds from exec to the program's first report: for the app (its
test build, QMR_APP_TEST_CONTROL set) the line of the main page's first IPC call, for the
floor the line "message". Output: "<APP> <FLOOR>". Run inside an X server."""
import os
import signal
import statistics
import subprocess
import sys
import time


def once(argv, marker):
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True, bufsize=1)
    took = None
    for line in proc.stdout:
        if line.startswith(marker):
            took = time.monotonic() - t0
            break
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    proc.stdout.close()
    proc.stdin.close()
    proc.wait(timeout=30)
    if took is None:
        sys.exit(f"app_start: {argv[0]} never reported {marker!r}")
    return took * 1e6


def main():
    args = sys.argv[1:]
    runs = int(args[0])
    sep = args.index("--", 2)
    app, floor = args[2:sep], args[sep + 1:]
    os.environ["QMR_APP_TEST_CONTROL"] = "1"
    once(app, "ipc main ")
    once(floor, "message")
    a, b = [], []
    for _ in range(runs):
        a.append(once(app, "ipc main "))
        b.append(once(floor, "message"))
    print(f"{statistics.median(a):.0f} {statistics.median(b):.0f}")


main()
