"""Footprint of the running program as a user runs it (run inside the test desktop):

    scripts/test-desktop.sh /usr/bin/python3 bench/footprint.py

Every figure covers all processes of the program (core, WebKit web and network processes):
PSS from /proc/PID/smaps_rollup, CPU (utime+stime) from /proc/PID/stat. Copies are made by
another X client (xclip) with the main window mapped; a copy counts as stored when the newest
row id of the history database grows. Each rendering mode runs on its own fresh data directory:
  default  the program's own choice (the test desktop's WEBKIT_DISABLE_COMPOSITING_MODE removed)
  off      WEBKIT_DISABLE_COMPOSITING_MODE=1
Baselines measured in the same run: an empty page in its own web view and web context, and the
toolkit without a web view (build/footprint_baseline). The start on many rows is set beside one on
a few more rows than the strip of cards shows, and one on an empty database. Starts that are
compared (the empty page and each mode; the three databases) are taken in turns, as the
machine's speed drifts over minutes.

  BENCH_MODES (default,off)  BENCH_STARTS (5)  BENCH_COPIES (500)  BENCH_IMAGES (20)
  BENCH_IDLE_S (60)  BENCH_BIG_ROWS (10000)
Not a test: it prints figures.
"""

import hashlib
import os
import random
import shutil
import signal
import sqlite3
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import webdriver as wd  # noqa: E402
import x11  # noqa: E402

TITLE = "Tolmar Parvelin"
BASELINE_TITLE = "Footprint Baseline"
TICK = os.sysconf("SC_CLK_TCK")
MODES = os.environ.get("BENCH_MODES", "default,off").split(",")
STARTS = int(os.environ.get("BENCH_STARTS", "5"))
COPIES = int(os.environ.get("BENCH_COPIES", "500"))
IMAGES = int(os.environ.get("BENCH_IMAGES", "20"))
IDLE_S = float(os.environ.get("BENCH_IDLE_S", "60"))
BIG_ROWS = int(os.environ.get("BENCH_BIG_ROWS", "10000"))
FEW_ROWS = 25  # more than the cards the strip shows
BINARY = os.path.join(REPO, os.environ.get("PARVELIN_BIN", "build/parvelin"))
BASELINE = os.path.join(REPO, "build", "footprint_baseline")
POLL_S = 1.5


# ---- processes ---------------------------------------------------------------------------
def rollup(pid: int) -> dict:
    out = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                    out[parts[0][:-1]] = int(parts[1])
    except OSError:
        pass
    return out


def cpu_ticks(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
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


def short(name: str) -> str:
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(name, name)


class Program:
    """One started process tree with its CPU and PSS by process kind."""

    def __init__(self, argv, env, log_name):
        self.t0 = time.monotonic()
        log = open(os.path.join(wd.log_dir(), log_name), "ab")
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        log.close()
        self.gone_ticks = {}  # CPU of processes of the tree that ended meanwhile

    def pids(self):
        return tree(self.proc.pid)

    def kind(self, pid: int) -> str:
        return "core" if pid == self.proc.pid else short(comm(pid))

    def cpu_by_kind(self) -> dict:
        out = {}
        for p in self.pids():
            out[self.kind(p)] = out.get(self.kind(p), 0) + cpu_ticks(p)
        return out

    def cpu_s(self) -> float:
        return sum(self.cpu_by_kind().values()) / TICK

    def pss_by_kind(self) -> dict:
        out = {}
        for p in self.pids():
            out[self.kind(p)] = out.get(self.kind(p), 0) + rollup(p).get("Pss", 0)
        return out

    def private_by_kind(self) -> dict:
        """Pages no other process maps: unlike PSS, not lowered by other programs that map the
        same libraries at the time."""
        out = {}
        for p in self.pids():
            r = rollup(p)
            out[self.kind(p)] = out.get(self.kind(p), 0) + r.get("Private_Clean", 0) + r.get("Private_Dirty", 0)
        return out

    def core_anon_kib(self) -> int:
        return rollup(self.proc.pid).get("Pss_Anon", 0)

    def stop(self):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(5)
                break
            except subprocess.TimeoutExpired:
                continue
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)  # web processes left in the group
        except ProcessLookupError:
            pass


# ---- the window on screen ----------------------------------------------------------------
def window_digest(x: x11.X, w: int):
    """A digest of the window's pixels (None while unreadable)."""
    size = x11._size(x, w)
    if not size or not x.viewable(w):
        return None
    img = x11._x.XGetImage(x.d, w, 0, 0, size[0], size[1], ~0 & 0xFFFFFFFFFFFFFFFF, x11.ZPIXMAP)
    if not img:
        return None
    try:
        im = img.contents
        raw = x11.C.string_at(im.data, im.bytes_per_line * im.height)
        pixels = memoryview(raw)[: len(raw) // 4 * 4].cast("I")
        return hashlib.blake2b(raw, digest_size=16).digest(), len(set(pixels[::37]))
    finally:
        x11._x.XDestroyImage(img)


def wait_painted(x: x11.X, prog: Program, title: str, timeout=30.0):
    """(window, seconds from exec until the window shows a page: at least three colours on a
    grid of its pixels; a window background alone shows one, a half-drawn frame rarely three)."""
    w = None
    while time.monotonic() - prog.t0 < timeout:
        if prog.proc.poll() is not None:
            raise RuntimeError(f"{title}: the process exited with {prog.proc.returncode}")
        if w is None:
            w = x.find(prog.proc.pid, title)
        if w is not None:
            d = window_digest(x, w)
            if d is not None and d[1] >= 3:
                return w, time.monotonic() - prog.t0
        time.sleep(0.003)
    raise RuntimeError(f"{title}: no paint within {timeout:.0f} s")


def wait_settled(x: x11.X, w: int, prog: Program, quiet_s=2.0, limit_s=30.0):
    """Watches until the window has not changed for quiet_s and the processes are idle.
    Answers (seconds from exec to the last change, CPU seconds used until then)."""
    last_change = time.monotonic()
    last = window_digest(x, w)
    cpu_at_change = prog.cpu_s()
    cpu_prev, t_prev = cpu_at_change, time.monotonic()
    while time.monotonic() - prog.t0 < limit_s:
        time.sleep(0.05)
        d = window_digest(x, w)
        now = time.monotonic()
        if d != last:
            last, last_change = d, now
            cpu_at_change = prog.cpu_s()
        if now - t_prev >= 0.5:
            cpu_now = prog.cpu_s()
            busy = (cpu_now - cpu_prev) / (now - t_prev) > 0.05
            cpu_prev, t_prev = cpu_now, now
            if busy:
                last_change, cpu_at_change = now, cpu_now
        if now - last_change >= quiet_s:
            break
    return last_change - prog.t0, cpu_at_change


# ---- data ----------------------------------------------------------------------------------
def db_path(data_home: str) -> str:
    return os.path.join(data_home, "app.parvelin.desktop", "parvelin.sqlite3")


def newest_id(data_home: str) -> int:
    try:
        con = sqlite3.connect(f"file:{db_path(data_home)}?mode=ro", uri=True, timeout=1)
        try:
            row = con.execute("SELECT MAX(id) FROM clipboard_history").fetchone()
        finally:
            con.close()
        return row[0] or 0
    except sqlite3.Error:
        return -1


def fill_rows(data_home: str, n: int):
    con = sqlite3.connect(db_path(data_home))
    try:
        con.executemany("INSERT INTO clipboard_history (text, created_at, sensitive) VALUES (?, ?, 0)",
                        ((f"Stored row {i}: notes, figures and a line of follow-ups number {i % 97}.",
                          "2026-01-01T00:00:00+00:00") for i in range(n)))
        con.commit()
    finally:
        con.close()


def screenshot_png(seed: int, width=2560, height=1440) -> bytes:
    """A screen-like picture: flat panels, gradients and text-like noise."""
    rng = random.Random(seed)
    noise = bytes(rng.choice((20, 240)) for _ in range(width * 3))
    rows = []
    for y in range(height):
        band = (y // 90 + seed) % 4
        if band == 0:
            px = bytes((240, 240, 240)) * width
        elif band == 1:
            px = bytes((y * 255 // height, seed * 11 % 256, 128)) * width
        else:
            k = (y * 7) % (width * 3)
            px = noise[k:] + noise[:k]
        rows.append(b"\x00" + px)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


def copy(data: bytes, target: str | None = None):
    argv = ["xclip", "-selection", "clipboard", "-i"] + (["-t", target] if target else [])
    subprocess.run(argv, input=data, check=True)


# ---- runs ----------------------------------------------------------------------------------
def mode_env(mode: str, data_home: str) -> dict:
    env = dict(os.environ, XDG_DATA_HOME=data_home)
    env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
    if mode == "off":
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    elif mode != "default":
        sys.exit(f"bench: unknown mode {mode}")
    return env


def prepare(env: dict):
    """First start under the driver: the welcome tour is dismissed, as a returning user has."""
    app = wd.App.launch(env=env)
    try:
        app.session.switch_to(app.main_handle)
        app.session.execute("""localStorage.setItem('parvelin:welcomeTour', '{"dismissed":true}')""")
        app.invoke("clear_history")
        time.sleep(2)  # local storage reaches the disk a moment later
    finally:
        app.close()


# Per page, in ms since the epoch: navigation start, the page's bytes received, scripts run
# (DOMContentLoaded: the bundle parsed and run), load end and first contentful paint.
_PAGE_STEPS = """
const nav = performance.getEntriesByType('navigation')[0];
const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
const at = (t) => (t ? performance.timeOrigin + t : null);
return { url: location.search, start: performance.timeOrigin, response: at(nav && nav.responseEnd),
         scripts: at(nav && nav.domContentLoadedEventEnd), load: at(nav && nav.loadEventEnd),
         paint: at(paint && paint.startTime) };
"""


def page_steps(env) -> list[dict]:
    """The five pages' start-up steps, from a start under the driver (which sees every page)."""
    app = wd.App.launch(env=env)
    try:
        wd.wait_for(lambda: len(app.session.handles()) >= 5, 20, what="five pages")
        time.sleep(2)
        out = []
        for h in app.session.handles():
            app.session.switch_to(h)
            out.append(app.session.execute(_PAGE_STEPS))
        return out
    finally:
        app.close()


def print_page_steps(steps: list[dict], mode: str):
    t0 = min(p["start"] for p in steps)
    rel = lambda v: f"{v - t0:6.0f}" if v else "     -"  # noqa: E731
    print(f"start-up by page, mode {mode} (ms after the first page's navigation start):"
          " navigation, bytes received, bundle run, load end, first contentful paint")
    for p in sorted(steps, key=lambda p: p["start"]):
        name = p["url"].replace("?window=", "") or "main"
        print(f"  {name:14} {rel(p['start'])} {rel(p['response'])} {rel(p['scripts'])} {rel(p['load'])} {rel(p['paint'])}")


def start(x, env, tag, title=TITLE, argv=None):
    prog = Program(argv or [BINARY], env, f"footprint-{tag}.log")
    try:
        w, painted = wait_painted(x, prog, title)
        settled, cpu = wait_settled(x, w, prog)
    except BaseException:
        prog.stop()
        raise
    return prog, w, painted, settled, cpu


def mib(kib):
    return kib / 1024


def fmt_parts(parts: dict) -> str:
    return ", ".join(f"{k} {mib(v):.0f}" for k, v in sorted(parts.items()))


def med(values):
    return statistics.median(values) if values else float("nan")


def rng_text(values, digits=2, unit="s"):
    if not values:
        return "not measured"
    return f"{med(values):.{digits}f} {unit} ({min(values):.{digits}f}-{max(values):.{digits}f}, n={len(values)})"


def run_baseline_page(x, env, scratch, out: dict, i: int):
    d = tempfile.mkdtemp(dir=scratch)
    prog, _, painted, _, cpu = start(x, env, f"baseline-page{i}", BASELINE_TITLE, [BASELINE, "page", d])
    out["page_paint"].append(painted)
    out["page_cpu"].append(cpu)
    out["page_pss"].append(sum(prog.pss_by_kind().values()))
    prog.stop()


def run_starts(x, envs: dict, scratch: str):
    """Start-up of the empty page and of every mode, taken in turns: the machine's speed drifts
    over minutes, so figures compared with each other are measured side by side."""
    baseline = {"page_paint": [], "page_pss": [], "bare_pss": [], "page_cpu": []}
    starts = {mode: {"paints": [], "settle_cpu": []} for mode in envs}
    has_baseline = os.access(BASELINE, os.X_OK)
    baseline_env = mode_env("default", scratch)
    for i in range(STARTS):
        if has_baseline:
            run_baseline_page(x, baseline_env, scratch, baseline, i)
        for mode, env in envs.items():
            prog, _, painted, _, cpu = start(x, env, f"{mode}-start{i}")
            starts[mode]["paints"].append(painted)
            starts[mode]["settle_cpu"].append(cpu)
            prog.stop()
    if has_baseline:
        prog, _, _, _, _ = start(x, baseline_env, "baseline-bare", BASELINE_TITLE, [BASELINE, "bare"])
        baseline["bare_pss"].append(sum(prog.pss_by_kind().values()))
        prog.stop()
    return baseline, starts


def prepare_mode(mode: str, scratch: str) -> tuple[str, dict]:
    data_home = tempfile.mkdtemp(prefix=f"{mode}-", dir=scratch)
    env = mode_env(mode, data_home)
    prepare(env)
    print_page_steps(page_steps(env), mode)
    return data_home, env


def run_mode(x, mode: str, data_home: str, env: dict, scratch: str, starts: dict, baseline: dict):
    r = {}
    prog, *_ = start(x, env, f"{mode}-long")
    time.sleep(1)
    start_parts = prog.pss_by_kind()
    start_private = prog.private_by_kind()
    start_anon = prog.core_anon_kib()
    try:
        # idle
        c0, t0 = prog.cpu_by_kind(), time.monotonic()
        time.sleep(IDLE_S)
        span = time.monotonic() - t0
        idle = {k: 100 * (v - c0.get(k, 0)) / TICK / span for k, v in prog.cpu_by_kind().items()}

        # copies by another client
        latencies = []
        cpu0 = prog.cpu_by_kind()
        for i in range(COPIES):
            if i % 5 == 4:  # the latency depends on where the poll stands: a random phase
                time.sleep(random.uniform(0, POLL_S))
            before = newest_id(data_home)
            copy(f"footprint copy {i} {mode}: {random.random():.12f} and some ordinary words".encode())
            t = time.monotonic()
            while newest_id(data_home) <= before:
                if time.monotonic() - t > 10:
                    raise RuntimeError(f"copy {i} not stored within 10 s")
                time.sleep(0.01)
            if i % 5 == 4:
                latencies.append(time.monotonic() - t)
        cpu1 = prog.cpu_by_kind()
        time.sleep(2)
        copies_parts = prog.pss_by_kind()
        copies_private = prog.private_by_kind()

        # large pictures copied by another client, each followed by a text
        anon_before = prog.core_anon_kib()
        for i in range(IMAGES):
            copy(screenshot_png(i), "image/png")
            time.sleep(2 * POLL_S + 0.5)
            before = newest_id(data_home)
            copy(f"after picture {i} {random.random():.12f}".encode())
            t = time.monotonic()
            while newest_id(data_home) <= before and time.monotonic() - t < 10:
                time.sleep(0.02)
        time.sleep(2)
        images_parts = prog.pss_by_kind()
        images_private = prog.private_by_kind()
        anon_after = prog.core_anon_kib()
    finally:
        prog.stop()

    # start with many rows, against a full strip of cards and an empty database, in turns
    homes = {"big": env}
    for tag, rows in (("few", FEW_ROWS), ("empty", 0)):
        home = tempfile.mkdtemp(prefix=f"{mode}-{tag}-", dir=scratch)
        homes[tag] = mode_env(mode, home)
        prepare(homes[tag])
        if rows:
            fill_rows(home, rows)
    fill_rows(data_home, BIG_ROWS)
    runs = {tag: ([], []) for tag in homes}
    for i in range(max(1, STARTS // 2)):
        for tag, env_run in homes.items():
            prog, _, painted, settled, cpu = start(x, env_run, f"{mode}-{tag}{i}")
            runs[tag][0].append(settled - painted)
            runs[tag][1].append(cpu)
            prog.stop()
    (big_settle, big_cpu), (few_settle, few_cpu), (empty_settle, empty_cpu) = runs["big"], runs["few"], runs["empty"]

    r.update(private=(start_private, copies_private, images_private), paints=starts["paints"], settle_cpu=starts["settle_cpu"], start_parts=start_parts, idle=idle, latencies=latencies,
             cpu0=cpu0, cpu1=cpu1, copies_parts=copies_parts, images_parts=images_parts,
             anon=(start_anon, anon_before, anon_after), big=(big_settle, big_cpu), few=(few_settle, few_cpu),
             empty=(empty_settle, empty_cpu))
    report(mode, r, baseline)


def report(mode, r, b):
    total = lambda parts: mib(sum(parts.values()))  # noqa: E731
    base_paint = med(b["page_paint"])
    print(f"\n== mode {mode} ==")
    ratio = f", {med(r['paints']) / base_paint:.1f}x the empty page ({base_paint:.2f} s)" if b["page_paint"] else ""
    print(f"exec to main page painted:        {rng_text(r['paints'])}{ratio}")
    ratio = f", {med(r['settle_cpu']) / med(b['page_cpu']):.1f}x the empty page ({med(b['page_cpu']):.2f} s)" if b["page_cpu"] else ""
    print(f"CPU until settled after start:    {rng_text(r['settle_cpu'])}{ratio}")
    s = total(r["start_parts"])
    ratio = ""
    if b["page_pss"]:
        ratio = (f"; empty page {mib(med(b['page_pss'])):.0f} MiB ({s / mib(med(b['page_pss'])):.1f}x),"
                 f" toolkit without a web view {mib(med(b['bare_pss'])):.0f} MiB")
    print(f"PSS after start, all processes:   {s:.0f} MiB ({fmt_parts(r['start_parts'])} MiB){ratio}")
    c = total(r["copies_parts"])
    print(f"PSS after {COPIES} text copies:       {c:.0f} MiB ({c - s:+.0f}; {fmt_parts(r['copies_parts'])} MiB)")
    i = total(r["images_parts"])
    a0, a1, a2 = (mib(v) for v in r["anon"])
    print(f"PSS after {IMAGES} more pictures 2560x1440: {i:.0f} MiB ({i - s:+.0f} over start;"
          f" {fmt_parts(r['images_parts'])} MiB; core anonymous {a0:.0f} -> {a1:.0f} -> {a2:.0f} MiB)")
    p0, p1, p2 = r["private"]
    print(f"private memory (start, after copies, after pictures): {total(p0):.0f}, {total(p1):.0f} ({total(p1) - total(p0):+.0f}),"
          f" {total(p2):.0f} ({total(p2) - total(p0):+.0f}) MiB; web {mib(p0.get('web', 0)):.0f}, {mib(p1.get('web', 0)):.0f},"
          f" {mib(p2.get('web', 0)):.0f}; core {mib(p0.get('core', 0)):.0f}, {mib(p1.get('core', 0)):.0f}, {mib(p2.get('core', 0)):.0f}")
    if COPIES:
        used = {k: (r["cpu1"].get(k, 0) - r["cpu0"].get(k, 0)) / TICK for k in r["cpu1"]}
        per = 1000 * sum(used.values()) / COPIES
        shares = ", ".join(f"{k} {1000 * v / COPIES:.0f}" for k, v in sorted(used.items()))
        print(f"CPU per stored copy:              {per:.0f} ms ({shares} ms)")
        print(f"copy to stored (latency):         {rng_text(r['latencies'])}")
    shares = ", ".join(f"{k} {v:.2f}" for k, v in sorted(r["idle"].items()))
    print(f"idle CPU over {IDLE_S:.0f} s:              {sum(r['idle'].values()):.2f} % ({shares} %)")
    (bs, bc), (fs, fc), (es, ec) = r["big"], r["few"], r["empty"]
    print(f"start with {BIG_ROWS} rows:            window changes for {rng_text(bs)} after first paint,"
          f" CPU to settle {rng_text(bc)}; {FEW_ROWS} rows (a full strip of cards): {rng_text(fs)}, CPU {rng_text(fc)};"
          f" empty database: {rng_text(es)}, CPU {rng_text(ec)}")
    sys.stdout.flush()


def main():
    if not os.access(BINARY, os.X_OK):
        sys.exit(f"bench: no program at {BINARY}")
    scratch = tempfile.mkdtemp(prefix="footprint-")
    try:
        with x11.X() as x:
            prepared = {mode: prepare_mode(mode, scratch) for mode in MODES}
            baseline, starts = run_starts(x, {mode: env for mode, (_, env) in prepared.items()}, scratch)
            if baseline["page_paint"]:
                print(f"baseline, empty page: painted {rng_text(baseline['page_paint'])},"
                      f" CPU to settle {rng_text(baseline['page_cpu'])},"
                      f" PSS {mib(med(baseline['page_pss'])):.0f} MiB;"
                      f" toolkit without a web view: PSS {mib(med(baseline['bare_pss'])):.0f} MiB")
            for mode, (data_home, env) in prepared.items():
                run_mode(x, mode, data_home, env, scratch, starts[mode], baseline)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
