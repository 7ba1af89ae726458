"""Start-up figures for build/parvelin; run through bench/startup (inside the test desktop).

First render = the first moment the main window's client area, read back from the X server
(XGetImage), is no longer blank: it shows at least two colours, or a colour other than the one
it had when it was mapped. Polled every few ms, so the figure is exact to about one poll
(printed). PSS sums /proc/<pid>/smaps_rollup over the program and all its descendants
(WebKitWebProcess, WebKitNetworkProcess), idle CPU their utime+stime over a quiet window.
"""

import os
import signal
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import webdriver as wd  # noqa: E402  (process helpers)
import x11  # noqa: E402

TITLE = "Tolmar Parvelin"
SETTLE_S = float(os.environ.get("BENCH_SETTLE_S", "3"))
IDLE_S = float(os.environ.get("BENCH_IDLE_S", "3"))
TIMEOUT_S = float(os.environ.get("BENCH_TIMEOUT_S", "20"))
TICK = os.sysconf("SC_CLK_TCK")


def pss_kib(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ticks(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    except (OSError, IndexError, ValueError):
        return 0


def comm(pid: int) -> str:
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def tree(pid: int) -> list[int]:
    return [pid] + [p for p in wd.descendants(pid) if wd.pid_running(p)]


def one_run(binary: str, x: x11.X, log_path: str) -> dict:
    out = {"mapped": None, "render": None, "poll": [], "pss": None, "cpu": None, "parts": {}}
    with open(log_path, "ab") as log:
        t0 = time.monotonic()
        proc = subprocess.Popen([binary], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
    try:
        first_colour_count = None
        w = None
        while time.monotonic() - t0 < TIMEOUT_S and proc.poll() is None:
            before = time.monotonic()
            if w is None:
                w = x.find(proc.pid, TITLE)
            if w is not None and x.viewable(w):
                if out["mapped"] is None:
                    out["mapped"] = time.monotonic() - t0
                n = x11.window_colours(x, w)
                out["poll"].append(time.monotonic() - before)
                if n:
                    signature = (n, _single_colour(x, w) if n == 1 else None)
                    if first_colour_count is None:
                        first_colour_count = signature
                    if n >= 2 or signature != first_colour_count:
                        # the change happened between the previous read and this one
                        out["render"] = time.monotonic() - t0
                        break
            time.sleep(0.003)
        if proc.poll() is not None:
            raise RuntimeError(f"the program exited with {proc.returncode}; see {log_path}")
        time.sleep(SETTLE_S)
        pids = tree(proc.pid)
        out["parts"] = {}
        for p in pids:
            out["parts"][comm(p)] = out["parts"].get(comm(p), 0) + pss_kib(p)
        out["pss"] = sum(out["parts"].values())
        ticks0 = {p: cpu_ticks(p) for p in pids}
        t_idle = time.monotonic()
        time.sleep(IDLE_S)
        span = time.monotonic() - t_idle
        used = sum(cpu_ticks(p) - ticks0.get(p, 0) for p in tree(proc.pid))
        out["cpu"] = 100.0 * used / TICK / span
        return out
    finally:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        try:  # web processes left in the group
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def _single_colour(x: x11.X, w: int) -> int:
    return x11.window_colours(x, w, step=64)  # cheap stand-in: only used to notice a change


def fmt_range(values, unit="s", scale=1.0, digits=3):
    v = [a * scale for a in values]
    return (f"median {statistics.median(v):.{digits}f} {unit}, range {min(v):.{digits}f}–{max(v):.{digits}f} {unit}"
            f" (n={len(v)})")


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    binary = os.environ.get("PARVELIN_BIN", "build/parvelin")
    binary = binary if os.path.isabs(binary) else os.path.join(REPO, binary)
    if not os.access(binary, os.X_OK):
        sys.exit(f"bench: no program at {binary}")
    log_dir = wd.log_dir()
    results = []
    with x11.X() as x:
        for i in range(1, runs + 1):
            r = one_run(binary, x, os.path.join(log_dir, f"bench-run{i}.log"))
            results.append(r)
            polls = r["poll"] or [0]
            render = f"{r['render']:.3f} s" if r["render"] is not None else f"none within {TIMEOUT_S:.0f} s (page stayed blank)"
            mapped = f"{r['mapped']:.3f} s" if r["mapped"] is not None else "never"
            print(f"run {i}: mapped {mapped}, first render {render} (one pixel read ≈{1000 * statistics.median(polls):.0f} ms), "
                  f"PSS {r['pss'] / 1024:.0f} MiB, idle CPU {r['cpu']:.1f} %", flush=True)
    print()
    rendered = [r["render"] for r in results if r["render"] is not None]
    mapped = [r["mapped"] for r in results if r["mapped"] is not None]
    print("exec → main page first render:", fmt_range(rendered) if rendered else "not measured (the page never left blank)")
    print("exec → main window mapped:    ", fmt_range(mapped) if mapped else "never")
    print("PSS, program + children:      ", fmt_range([r["pss"] / 1024 for r in results], "MiB", digits=0))
    last = results[-1]["parts"]
    print("  last run by process:        ", ", ".join(f"{k} {v / 1024:.0f} MiB" for k, v in sorted(last.items())))
    print(f"idle CPU over {IDLE_S:.0f} s (all processes):", fmt_range([r["cpu"] for r in results], "%", digits=1))
    if not rendered:
        print("note: first render needs a page that paints something other than one flat colour")


if __name__ == "__main__":
    main()
