"""Footprint of the running program as a user runs it, beside the engine's empty page and, when it
is installed, a native clipboard manager (CopyQ), all measured in the same run (inside the test
desktop):

    scripts/test-desktop.sh /usr/bin/python3 bench/footprint.py

Subjects: the program (its own rendering choice: the test desktop's WEBKIT_DISABLE_COMPOSITING_MODE
removed), the empty page (build/footprint_baseline page: one web view in a window, the engine's
floor), the same work in the empty page (build/footprint_baseline work: five related views, the
1.5 s clipboard poll through a message handler with a reply, each new text shown in a text box, a
card and a status line: the engine's own cost of the program's everyday work) and CopyQ (its own config: no tray, so closing hides the window; shows its window at start;
history of 10,000). Each runs on fresh data directories. Figures cover every process of a subject's
tree: private memory (Private_Dirty from /proc/PID/smaps_rollup, the headline: clean library pages
count as private only while no other process maps them, and PSS moves with the other tenants of
the machine too) and CPU (utime + stime, plus cutime + cstime: children
that ended and were reaped count too, a fair figure for peers that spawn helpers).

- starts, in turns (the machine's speed drifts over minutes): exec until the main window shows a
  page, CPU until the window and the processes are still, memory after it;
- copies by another X client (xclip) with the window shown: a fast loop (the program: wait for each
  store; CopyQ reads at once, so a short pause) gives the CPU per stored copy and the private
  growth; a loop at the pace of a person (0.3-1.6 s apart, random, the same gaps for every subject,
  not waiting for stores) gives the CPU per stored copy when copies come as they do in use;
- idle with the window shown, then hidden (closed by the window manager's close request), before
  any copy;
- the pointer moving over the desktop beside the shown window (xdotool, 100 moves a second);
- a picture (2560x1440 PNG) copied in another program: CPU in the following seconds, less the
  CPU of as many seconds just before it (after a text copy).
Details follow the table: start-up by page (a start under the driver) and a start on many rows set
beside one on a full strip of cards and one on an empty database.

  BENCH_STARTS (5)  BENCH_COPIES (500)  BENCH_PACED (40)  BENCH_IMAGES (5)  BENCH_IDLE_S (60)
  BENCH_POINTER_S (20)  BENCH_BIG_ROWS (10000, 0 skips)  BENCH_PEERS (page,work,copyq)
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
COPYQ_TITLE = "CopyQ"
TICK = os.sysconf("SC_CLK_TCK")
STARTS = int(os.environ.get("BENCH_STARTS", "5"))
COPIES = int(os.environ.get("BENCH_COPIES", "500"))
PACED = int(os.environ.get("BENCH_PACED", "40"))
IMAGES = int(os.environ.get("BENCH_IMAGES", "5"))
IDLE_S = float(os.environ.get("BENCH_IDLE_S", "60"))
POINTER_S = float(os.environ.get("BENCH_POINTER_S", "20"))
BIG_ROWS = int(os.environ.get("BENCH_BIG_ROWS", "10000"))
PEERS = [p for p in os.environ.get("BENCH_PEERS", "page,work,copyq").split(",") if p]
FEW_ROWS = 25  # more than the cards the strip shows
BINARY = os.path.join(REPO, os.environ.get("PARVELIN_BIN", "build/parvelin"))
BASELINE = os.path.join(REPO, "build", "footprint_baseline")
COPYQ = shutil.which("copyq")
POLL_S = 1.5
PICTURE_S = 4.0  # the poll sees a picture within 1.5 s; its preview follows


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
    """The process's own CPU and that of its children it has reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return sum(int(v) for v in fields[11:15])
    except (OSError, IndexError, ValueError):
        return 0


def comm(pid: int) -> str:
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def short(name: str) -> str:
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(name, name)


class Program:
    """One started process tree with its CPU and memory by process kind."""

    def __init__(self, argv, env, log_name, root_kind="core"):
        self.t0 = time.monotonic()
        log = open(os.path.join(wd.log_dir(), log_name), "ab")
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        log.close()
        self.root_kind = root_kind
        self.root_comm = None

    def pids(self):
        # Zombies too: their CPU stays readable until the parent reaps them (then it counts there).
        return [self.proc.pid] + wd.descendants(self.proc.pid)

    def kind(self, pid: int) -> str:
        if pid == self.proc.pid:
            return self.root_kind
        name = comm(pid)
        if self.root_comm is None:
            self.root_comm = comm(self.proc.pid)
        return "helpers" if name == self.root_comm else short(name)

    def cpu_by_kind(self) -> dict:
        out = {}
        for p in self.pids():
            out[self.kind(p)] = out.get(self.kind(p), 0) + cpu_ticks(p)
        return out

    def cpu_s(self) -> float:
        return sum(self.cpu_by_kind().values()) / TICK

    def memory(self) -> dict:
        """{"private": {kind: KiB}, "pss": {kind: KiB}}. Private memory is the dirty pages no other
        process maps: memory the process made its own, which the kernel cannot drop. Clean pages of
        libraries are left out: they count as private only while no other process on the machine
        maps the same pages (tens of MiB of WebKit come and go with the other tenants), and PSS
        moves with them too."""
        out = {"private": {}, "pss": {}}
        for p in self.pids():
            r, k = rollup(p), self.kind(p)
            out["private"][k] = out["private"].get(k, 0) + r.get("Private_Dirty", 0)
            out["pss"][k] = out["pss"].get(k, 0) + r.get("Pss", 0)
        return out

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
            os.killpg(self.proc.pid, signal.SIGKILL)  # processes left in the group
        except ProcessLookupError:
            pass


def cpu_since(before: dict, after: dict) -> dict:
    return {k: (v - before.get(k, 0)) / TICK for k, v in after.items()}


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


def wait_settled(x: x11.X, w: int, prog: Program, quiet_s=2.0, limit_s=30.0, since=None):
    """Watches until the window has not changed for quiet_s and the processes are idle.
    Answers (seconds from `since` (default: exec) to the last change, CPU seconds used until then)."""
    since = prog.t0 if since is None else since
    last_change = time.monotonic()
    last = window_digest(x, w)
    cpu_at_change = prog.cpu_s()
    cpu_prev, t_prev = cpu_at_change, time.monotonic()
    while time.monotonic() - since < limit_s:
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
    return last_change - since, cpu_at_change


def wait_viewable(x: x11.X, w: int, want: bool, timeout=10.0):
    wd.wait_for(lambda: x.viewable(w) == want, timeout, what=f"window {'shown' if want else 'hidden'}")


def geometry(w: int) -> tuple[int, int, int, int]:
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(w)], capture_output=True, text=True,
                         check=True).stdout
    g = dict(line.split("=", 1) for line in out.split())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def screen_size() -> tuple[int, int]:
    w, h = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True, check=True).stdout.split()
    return int(w), int(h)


def pointer_path(rect, screen, seconds: float) -> list[str]:
    """xdotool steps that move the pointer over the desktop beside the window `rect` for `seconds`:
    100 moves a second, 6 px apart, to and fro in the widest free strip."""
    x, y, w, h = rect
    sw, sh = screen
    strips = [(0, 0, x, sh), (x + w, 0, sw - x - w, sh), (0, 0, sw, y), (0, y + h, sw, sh - y - h)]
    sx, sy, swd, sht = max(strips, key=lambda s: min(s[2], s[3]) if s[2] > 20 and s[3] > 20 else -1)
    left, right, top, bottom = sx + 8, sx + max(swd - 9, 9), sy + 8, sy + max(sht - 9, 9)
    steps, px, py, dx, dy = [], left, top, 6, 4
    for _ in range(int(seconds * 100)):
        px, py = px + dx, py + dy
        if not left <= px <= right:
            dx, px = -dx, min(max(px, left), right)
        if not top <= py <= bottom:
            dy, py = -dy, min(max(py, top), bottom)
        steps += ["mousemove", str(px), str(py), "sleep", "0.01"]
    return steps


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


def count_passes(read, before: int, limit_s=10.0) -> bool:
    """Waits until read() answers more than `before` (False: not within limit_s)."""
    t = time.monotonic()
    while read() <= before:
        if time.monotonic() - t > limit_s:
            return False
        time.sleep(0.01)
    return True


# ---- subjects ------------------------------------------------------------------------------
class Subject:
    """How to start, show, hide and count the stores of one program under test."""
    name = ""
    title = ""
    root_kind = "main"
    stores = False

    def __init__(self, scratch: str):
        self.home = tempfile.mkdtemp(prefix=f"{self.name}-", dir=scratch)
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_CACHE_HOME=os.path.join(self.home, "cache"))
        self.env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)  # each program's own rendering choice
        for d in ("data", "config", "cache"):
            os.makedirs(os.path.join(self.home, d), exist_ok=True)

    def argv(self) -> list[str]:
        raise NotImplementedError

    def launch(self, x, tag: str):
        """(program, main window, seconds to painted, CPU until settled)."""
        prog = Program(self.argv(), self.env, f"footprint-{tag}.log", self.root_kind)
        self.pid = prog.proc.pid
        try:
            w, painted = wait_painted(x, prog, self.title)
            _, cpu = wait_settled(x, w, prog)
        except BaseException:
            prog.stop()
            raise
        return prog, w, painted, cpu

    def hide(self, x, w):
        x.request_close(w)

    def show(self, x, w):
        raise NotImplementedError

    def stored(self) -> int:
        return 0

    def marker(self) -> int:
        """What after_copy() compares with: cheap to read, costs the subject nothing."""
        return 0

    def after_copy(self, before: int) -> bool:
        """Waits until a copy made after marker() answered `before` is stored (False: not within 10 s)."""
        return True


class Parvelin(Subject):
    name, title, root_kind, stores = "program", TITLE, "core", True

    def __init__(self, scratch):
        super().__init__(scratch)
        self.data_home = self.env["XDG_DATA_HOME"]
        prepare(self.env)

    def argv(self):
        return [BINARY]

    def show(self, x, w):
        subprocess.run([BINARY], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)

    def stored(self):
        return newest_id(self.data_home)

    def marker(self):
        return newest_id(self.data_home)

    def after_copy(self, before):
        return count_passes(self.marker, before)


class EmptyPage(Subject):
    name, title = "page", BASELINE_TITLE

    def argv(self):
        return [BASELINE, "page", self.env["XDG_DATA_HOME"]]


class PageWork(Subject):
    """The engine doing the program's everyday work with the least code (see footprint_baseline)."""
    name, title, stores = "work", BASELINE_TITLE, True

    def argv(self):
        return [BASELINE, "work", self.env["XDG_DATA_HOME"]]

    def show(self, x, w):
        os.kill(self.pid, signal.SIGUSR2)

    def stored(self):
        try:
            with open(os.path.join(self.env["XDG_DATA_HOME"], "seen")) as f:
                return sum(1 for _ in f)
        except OSError:
            return 0

    def marker(self):
        return self.stored()

    def after_copy(self, before):
        return count_passes(self.marker, before)


class CopyQ(Subject):
    name, title, stores = "copyq", COPYQ_TITLE, True

    def __init__(self, scratch):
        super().__init__(scratch)
        conf = os.path.join(self.env["XDG_CONFIG_HOME"], "copyq")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "copyq.conf"), "w") as f:
            f.write("[Options]\ndisable_tray=true\nhide_main_window=true\nclose_on_unfocus=false\nmaxitems=10000\n")
        # Its window shows at start, as the other subjects' do (a script command run by the server).
        with open(os.path.join(conf, "copyq-commands.ini"), "w") as f:
            f.write('[Commands]\n1\\Command="global.onStart = function() { show() }"\n'
                    "1\\IsScript=true\n1\\Name=Show at start\nsize=1\n")

    def argv(self):
        return [COPYQ]

    def client(self, *args) -> str:
        return subprocess.run([COPYQ, *args], env=self.env, capture_output=True, text=True, timeout=20).stdout

    def hide(self, x, w):
        self.client("hide")

    def show(self, x, w):
        self.client("show")

    def stored(self):
        try:
            return int(self.client("count").strip() or 0)
        except ValueError:
            return -1

    def after_copy(self, before):
        time.sleep(0.25)  # it reads a new clipboard at once; asking it each time would cost it CPU
        return True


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


# ---- runs ----------------------------------------------------------------------------------
def run_starts(x, subjects: list[Subject]) -> dict:
    """Starts of every subject, in turns (the order turns too)."""
    out = {s.name: {"painted": [], "cpu": [], "private": [], "pss": [], "by_kind": [], "cpu_by_kind": []} for s in subjects}
    for i in range(STARTS):
        for s in subjects[i % len(subjects):] + subjects[: i % len(subjects)]:
            prog, _, painted, cpu = s.launch(x, f"{s.name}-start{i}")
            try:
                cpu_by_kind = {k: v / TICK for k, v in prog.cpu_by_kind().items()}
                time.sleep(0.5)
                m = prog.memory()
            finally:
                prog.stop()
            r = out[s.name]
            r["painted"].append(painted)
            r["cpu"].append(cpu)
            r["private"].append(sum(m["private"].values()))
            r["pss"].append(sum(m["pss"].values()))
            r["by_kind"].append(m["private"])
            r["cpu_by_kind"].append(cpu_by_kind)
    return out


def idle(prog: Program, seconds: float) -> dict:
    c0, t0 = prog.cpu_by_kind(), time.monotonic()
    time.sleep(seconds)
    return {k: 100 * v / (time.monotonic() - t0) for k, v in cpu_since(c0, prog.cpu_by_kind()).items()}


def copy_loop(s: Subject, prog: Program, n: int, tag: str, paced: bool) -> dict:
    """n copies: one after the other, each waited for (fast), or at a person's pace (paced)."""
    gaps = random.Random(7)
    stored0, cpu0, t0 = s.stored(), prog.cpu_by_kind(), time.monotonic()
    latencies = []
    for i in range(n):
        before = 0 if paced else s.marker()
        copy(f"footprint copy {i} {tag}: {random.random():.12f} and some ordinary words".encode())
        t = time.monotonic()
        if paced:
            time.sleep(gaps.uniform(0.3, 1.6))
        elif not s.after_copy(before):
            raise RuntimeError(f"{s.name}: copy {i} not stored within 10 s")
        elif isinstance(s, Parvelin) and i % 5 == 4:
            latencies.append(time.monotonic() - t)
    time.sleep(2 * POLL_S)  # the last copy is seen
    used = cpu_since(cpu0, prog.cpu_by_kind())
    stored = s.stored() - stored0
    return {"used": used, "stored": stored, "span": time.monotonic() - t0, "latencies": latencies, "copies": n}


def pointer_moving(x, s: Subject, prog: Program, w: int) -> dict:
    steps = pointer_path(geometry(w), screen_size(), POINTER_S)
    c0, t0 = prog.cpu_by_kind(), time.monotonic()
    subprocess.run(["xdotool", *steps], check=True)
    span = time.monotonic() - t0
    return {k: 100 * v / span for k, v in cpu_since(c0, prog.cpu_by_kind()).items()}


def pictures(s: Subject, prog: Program) -> list[float]:
    """CPU (s) in the PICTURE_S seconds after each picture copy, less the CPU of the PICTURE_S
    seconds just before it (after a text copy: the texts a copy leaves behind, ages ticking, are
    not the picture's)."""
    out = []
    for i in range(IMAGES):
        png = screenshot_png(i)
        before = s.marker()
        copy(f"before picture {i} {random.random():.12f}".encode())
        s.after_copy(before)
        time.sleep(POLL_S)
        c0 = prog.cpu_s()
        time.sleep(PICTURE_S)
        c1 = prog.cpu_s()
        copy(png, "image/png")
        time.sleep(PICTURE_S)
        out.append(prog.cpu_s() - c1 - (c1 - c0))
    return out


def run_long(x, s: Subject) -> dict:
    r = {}
    prog, w, _, _ = s.launch(x, f"{s.name}-long")
    try:
        # Idle first: after copies, the ages of the recent events tick for a minute.
        time.sleep(2)
        r["idle_shown"] = idle(prog, IDLE_S)
        r["pointer"] = pointer_moving(x, s, prog, w)
        s.hide(x, w)
        wait_viewable(x, w, False)
        time.sleep(3)
        r["idle_hidden"] = idle(prog, IDLE_S)
        if s.stores:
            s.show(x, w)
            wait_viewable(x, w, True)
            wait_settled(x, w, prog, since=time.monotonic())
            r["mem0"] = prog.memory()
            r["fast"] = copy_loop(s, prog, COPIES, "fast", paced=False)
            time.sleep(2)
            r["mem1"] = prog.memory()
            r["paced"] = copy_loop(s, prog, PACED, "paced", paced=True)
            r["pictures"] = pictures(s, prog)
            time.sleep(2)
            r["mem2"] = prog.memory()
    finally:
        prog.stop()
    return r


# ---- report --------------------------------------------------------------------------------
def mib(kib):
    return kib / 1024


def med(values):
    return statistics.median(values) if values else float("nan")


def rng_text(values, digits=2, unit="s"):
    if not values:
        return "not measured"
    return f"{med(values):.{digits}f} {unit} ({min(values):.{digits}f}-{max(values):.{digits}f}, n={len(values)})"


def parts(d: dict, scale=1.0, digits=0) -> str:
    return ", ".join(f"{k} {v * scale:.{digits}f}" for k, v in sorted(d.items()) if round(v * scale, digits))


def per_copy(loop: dict | None) -> tuple[float, str]:
    if not loop or loop["stored"] <= 0:
        return float("nan"), "none stored"
    ms = {k: 1000 * v / loop["stored"] for k, v in loop["used"].items()}
    return sum(ms.values()), f"{parts(ms)} ms; {loop['stored']} of {loop['copies']} stored"


def print_table(starts: dict, longs: dict):
    """The issue's table: one column per subject, the goal and whether it is met."""
    names = [n for n in ("program", "page", "work", "copyq") if n in starts]
    head = {"program": "this program", "page": "empty page", "work": "the same work in the empty page",
            "copyq": "CopyQ"}
    rows = []

    def cell(name, fn):
        try:
            return fn(name)
        except (KeyError, TypeError, ValueError, ZeroDivisionError):
            return "-"

    def goal(text, ok):
        return f"{text}: {'met' if ok else 'NOT met'}" if ok is not None else text

    st = lambda n, k: med(starts[n][k])  # noqa: E731
    has_page = "page" in starts
    painted = st("program", "painted")
    rows.append(("exec to main window painted",
                 {n: f"{st(n, 'painted'):.2f} s" for n in names},
                 goal(f"<= 1.5x the empty page (now {painted / st('page', 'painted'):.1f}x)",
                      painted <= 1.5 * st("page", "painted")) if has_page else "<= 1.5x the empty page"))
    cpu = st("program", "cpu")
    rows.append(("CPU until settled, all processes",
                 {n: f"{st(n, 'cpu'):.2f} s" for n in names},
                 goal(f"<= 1.6x the empty page (now {cpu / st('page', 'cpu'):.1f}x)",
                      cpu <= 1.6 * st("page", "cpu")) if has_page else "<= 1.6x the empty page"))
    priv = mib(st("program", "private"))
    rows.append(("private memory after start (PSS " + " / ".join(f"{mib(st(n, 'pss')):.0f}" for n in names) + " MiB)",
                 {n: f"{mib(st(n, 'private')):.0f} MiB" for n in names},
                 goal(f"<= the empty page + 25 MiB (now {priv - mib(st('page', 'private')):+.0f})",
                      priv <= mib(st("page", "private")) + 25) if has_page else "<= the empty page + 25 MiB"))

    def growth(n):
        l = longs[n]
        return mib(sum(l["mem1"]["private"].values()) - sum(l["mem0"]["private"].values()))
    g = cell("program", growth)
    rows.append((f"private growth after {COPIES} copies",
                 {n: cell(n, lambda n: f"{growth(n):+.1f} MiB") for n in names},
                 goal("<= +5 MiB", g <= 5) if isinstance(g, float) else "<= +5 MiB"))

    def copy_cell(n, key):
        if key not in longs[n]:
            return "-"
        ms, detail = per_copy(longs[n][key])
        return f"{ms:.0f} ms ({detail})"
    fast = per_copy(longs.get("program", {}).get("fast"))[0]
    rows.append(("CPU per stored copy, copies one after the other",
                 {n: cell(n, lambda n: copy_cell(n, "fast")) for n in names}, goal("<= 25 ms", fast <= 25)))
    paced = per_copy(longs.get("program", {}).get("paced"))[0]
    rows.append(("CPU per stored copy, copies 0.3-1.6 s apart",
                 {n: cell(n, lambda n: copy_cell(n, "paced")) for n in names}, goal("<= 25 ms", paced <= 25)))

    def idle_cell(n):
        l = longs[n]
        return (f"{sum(l['idle_hidden'].values()):.2f} % / {sum(l['idle_shown'].values()):.2f} %"
                f" (hidden {parts(l['idle_hidden'], 1, 2)}; shown {parts(l['idle_shown'], 1, 2)})")
    lp = longs.get("program", {})
    ok = ("idle_hidden" in lp and sum(lp["idle_hidden"].values()) <= 0.15 and sum(lp["idle_shown"].values()) <= 0.3)
    rows.append((f"idle CPU over {IDLE_S:.0f} s, window hidden / shown",
                 {n: cell(n, idle_cell) for n in names}, goal("<= 0.15 % / 0.3 %", ok)))
    pointer = sum(lp["pointer"].values()) if "pointer" in lp else float("nan")
    rows.append(("pointer moving over the desktop, window shown",
                 {n: cell(n, lambda n: f"{sum(longs[n]['pointer'].values()):.2f} % ({parts(longs[n]['pointer'], 1, 2)})")
                  for n in names}, goal("<= 1.5 %", pointer <= 1.5)))
    pic = med(lp.get("pictures", []))
    rows.append(("a picture copied in another program (program: not stored)",
                 {n: cell(n, lambda n: f"{1000 * med(longs[n]['pictures']):.0f} ms CPU (n={len(longs[n]['pictures'])})")
                  for n in names}, goal("<= 60 ms", 1000 * pic <= 60)))

    print("\n| measure | " + " | ".join(head[n] for n in names) + " | goal |")
    print("|---|" + "---|" * len(names) + "---|")
    for label, cells, g in rows:
        print(f"| {label} | " + " | ".join(cells.get(n, "-") for n in names) + f" | {g} |")
    print()
    for n in names:
        s = starts[n]
        print(f"{head[n]}: painted {rng_text(s['painted'])}; CPU to settle {rng_text(s['cpu'])};"
              f" private {rng_text([mib(v) for v in s['private']], 0, 'MiB')}; PSS {rng_text([mib(v) for v in s['pss']], 0, 'MiB')};"
              " private by process " + parts({k: mib(med([m.get(k, 0) for m in s["by_kind"]])) for k in s["by_kind"][0]}) + " MiB;"
              " CPU by process once settled " + parts({k: med([c.get(k, 0) for c in s["cpu_by_kind"]]) for k in s["cpu_by_kind"][0]}, 1, 2) + " s")
    for n in names:
        l = longs.get(n, {})
        if "mem0" in l:
            m = [l[k]["private"] for k in ("mem0", "mem1", "mem2") if k in l]
            print(f"{head[n]}: private memory by process (start, after the copies, after the pictures): "
                  + "; ".join(parts({k: mib(v) for k, v in p.items()}) + " MiB" for p in m))
        if l.get("fast", {}).get("latencies"):
            print(f"{head[n]}: copy to stored (latency, random phase of the poll): {rng_text(l['fast']['latencies'])}")
    sys.stdout.flush()


# ---- details: start-up by page; start on many rows -------------------------------------------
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


def print_page_steps(env):
    """The five pages' start-up steps, from a start under the driver (which sees every page)."""
    app = wd.App.launch(env=env)
    try:
        wd.wait_for(lambda: len(app.session.handles()) >= 5, 20, what="five pages")
        time.sleep(2)
        steps = []
        for h in app.session.handles():
            app.session.switch_to(h)
            steps.append(app.session.execute(_PAGE_STEPS))
    finally:
        app.close()
    t0 = min(p["start"] for p in steps)
    rel = lambda v: f"{v - t0:6.0f}" if v else "     -"  # noqa: E731
    print("start-up by page (ms after the first page's navigation start):"
          " navigation, bytes received, bundle run, load end, first contentful paint")
    for p in sorted(steps, key=lambda p: p["start"]):
        name = p["url"].replace("?window=", "") or "main"
        print(f"  {name:14} {rel(p['start'])} {rel(p['response'])} {rel(p['scripts'])} {rel(p['load'])} {rel(p['paint'])}")


def run_rows(x, scratch: str):
    """A start on many rows beside one on a full strip of cards and one on an empty database."""
    homes = {}
    for tag, rows in (("big", BIG_ROWS), ("few", FEW_ROWS), ("empty", 0)):
        s = Parvelin(scratch)
        if rows:
            fill_rows(s.data_home, rows)
        homes[tag] = s
    runs = {tag: ([], []) for tag in homes}
    for i in range(max(1, STARTS // 2)):
        for tag, s in homes.items():
            prog = Program([BINARY], s.env, f"footprint-{tag}{i}.log")
            try:
                w, painted = wait_painted(x, prog, TITLE)
                settled, cpu = wait_settled(x, w, prog)
            finally:
                prog.stop()
            runs[tag][0].append(settled - painted)
            runs[tag][1].append(cpu)
    (bs, bc), (fs, fc), (es, ec) = runs["big"], runs["few"], runs["empty"]
    print(f"start with {BIG_ROWS} rows: window changes for {rng_text(bs)} after first paint,"
          f" CPU to settle {rng_text(bc)}; {FEW_ROWS} rows (a full strip of cards): {rng_text(fs)}, CPU {rng_text(fc)};"
          f" empty database: {rng_text(es)}, CPU {rng_text(ec)}")


def main():
    if not os.access(BINARY, os.X_OK):
        sys.exit(f"bench: no program at {BINARY}")
    scratch = tempfile.mkdtemp(prefix="footprint-")
    try:
        with x11.X() as x:
            subjects: list[Subject] = [Parvelin(scratch)]
            if "page" in PEERS and os.access(BASELINE, os.X_OK):
                subjects.append(EmptyPage(scratch))
            if "work" in PEERS and os.access(BASELINE, os.X_OK):
                subjects.append(PageWork(scratch))
            if "copyq" in PEERS:
                if COPYQ:
                    subjects.append(CopyQ(scratch))
                else:
                    print("CopyQ is not installed: its column stays empty")
            print_page_steps(subjects[0].env)
            starts = run_starts(x, subjects)
            longs = {s.name: run_long(x, s) for s in subjects}
            print_table(starts, longs)
            if BIG_ROWS:
                run_rows(x, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
