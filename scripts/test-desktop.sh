#!/bin/bash
# test-desktop.sh - run one command inside a private, throw-away headless desktop, then tear it down.
#
#   scripts/test-desktop.sh [--] COMMAND [ARGS...]
#
# Exit status: COMMAND's own; 125 if the desktop could not be set up; 130/143 if this script got
# INT/TERM. COMMAND, everything it started and every daemon are ended either way.
#
# Provides: Xvfb (display picked by the server, RANDR) + openbox (EWMH window manager) + xcompmgr,
# private HOME and XDG_* dirs under one scratch dir, a private D-Bus session bus (no service
# activation), gnome-keyring with the "login" collection unlocked without a prompt (= the default
# alias), PulseAudio with a null sink (default sink) and a pipe source (default source, s16le
# 16 kHz mono), and a recording `xdg-open` first on PATH.
#
# Exported to COMMAND: DISPLAY, HOME, XDG_{CONFIG,DATA,CACHE,STATE}_HOME, XDG_RUNTIME_DIR (0700),
#   DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER, GDK_BACKEND=x11, WEBKIT_DISABLE_COMPOSITING_MODE=1,
#   TEST_DESKTOP_DIR (the scratch dir), TEST_DESKTOP_MIC_FIFO (raw s16le/16000/mono samples
#   written here are the microphone input), PARVELIN_XDG_OPEN_LOG (each xdg-open call appends
#   one line: a JSON array of its arguments).
# Knobs: TEST_DESKTOP_SCREEN (1280x800x24), TEST_DESKTOP_KEYRING_PASSWORD (test),
#   PARVELIN_KEEP_DESKTOP=1 (keep the scratch dir with the daemons' logs),
#   TEST_DESKTOP_TIMEOUT (10 s per readiness wait).
# Test-only switches such as WEBKIT_DISABLE_COMPOSITING_MODE live here, never in product code.
# Uses /usr/bin/python3 on purpose: a python3 shim (pyenv) on PATH can cost 0.6 s per call.
set -uo pipefail

log() { printf 'test-desktop: %s\n' "$*" >&2; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN{printf "%.2f", b-a}'; }

[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: $0 [--] COMMAND [ARGS...]" >&2; exit 2; }

T0=$(now)
WAIT_S=${TEST_DESKTOP_TIMEOUT:-10}
# Short path on purpose: unix socket paths (bus, pulse/native, keyring/control) must stay < 108 bytes.
ROOT=$(mktemp -d -t parvelin-desk.XXXXXX) || exit 125
PIDS=()     # started daemons, in start order
NAMES=()
CMD_PID=

track() { PIDS+=("$!"); NAMES+=("$1"); }  # right after "daemon ... &"
# (Never wrap "daemon 3>fifo &" in a function: the calling shell itself would open the fifo for
#  writing before the function runs, and block forever because it is also the reader.)

stop_pid() {  # TERM, wait up to 5 s, then KILL; always reaps (they are our children)
    local pid=$1 name=$2 i
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return; }
    kill -TERM "$pid" 2>/dev/null
    for ((i = 0; i < 250; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
    if kill -0 "$pid" 2>/dev/null; then log "$name ($pid) ignored TERM, sending KILL"; kill -KILL "$pid" 2>/dev/null; fi
    wait "$pid" 2>/dev/null
}

live_pid() {  # a running process (kill -0 also succeeds on zombies, which PID 1 may reap late)
    local st
    { read -r st < "/proc/$1/stat"; } 2>/dev/null || return 1
    st=${st##*) }
    [ "${st%% *}" != Z ]
}
group_alive() {  # some non-zombie process is still in process group $1
    local f st
    kill -0 -- "-$1" 2>/dev/null || return 1
    for f in /proc/[0-9]*/stat; do
        { read -r st < "$f"; } 2>/dev/null || continue
        st=${st##*) }                  # after "pid (comm) ": state ppid pgrp ...
        set -- "$1" $st
        [ "$4" = "$1" ] && [ "$2" != Z ] && return 0
    done
    return 1
}

stop_group() {  # the command runs in its own process group (setsid): end the whole group
    local pgid=$1 i
    kill -TERM -- "-$pgid" 2>/dev/null
    for ((i = 0; i < 250; i++)); do group_alive "$pgid" || break; sleep 0.02; done
    if group_alive "$pgid"; then log "command group $pgid ignored TERM, sending KILL"; kill -KILL -- "-$pgid" 2>/dev/null; fi
    wait "$pgid" 2>/dev/null
}

cleanup() {
    local rc=$? i pid stray
    trap - EXIT INT TERM
    trap '' INT TERM    # a second Ctrl+C must not cut the teardown short
    if [ -n "$CMD_PID" ]; then stop_group "$CMD_PID"
    elif [ -n "${LAST_CMD_PID:-}" ] && group_alive "$LAST_CMD_PID"; then
        stop_group "$LAST_CMD_PID"    # the command exited but left children in its group
    fi
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do stop_pid "${PIDS[i]}" "${NAMES[i]}"; done
    # Stragglers: whatever still carries this run's marker (D-Bus-activated helpers, processes
    # that left the command's group with setsid, WebKit children re-parented to PID 1).
    # Matched by this run's unique scratch dir, ended by pid; never by name.
    stray=$(unset TEST_DESKTOP_DIR; grep -lzx "TEST_DESKTOP_DIR=$ROOT" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)
    for pid in $stray; do
        [ "$pid" = $$ ] && continue
        live_pid "$pid" || continue
        log "stray process $pid: $(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)"
        kill -KILL "$pid" 2>/dev/null
    done
    if [ "${PARVELIN_KEEP_DESKTOP:-0}" = 1 ]; then log "kept $ROOT"; else rm -rf -- "$ROOT"; fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

die() {
    log "$*"
    for f in "$ROOT"/*.log; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }; done
    exit 125
}

wait_until() {  # wait_until WHAT PID COMMAND...: poll COMMAND every 20 ms (no blind sleeps)
    local what=$1 pid=$2 deadline; shift 2
    deadline=$(( $(date +%s%N) + WAIT_S * 1000000000 ))
    until "$@" >/dev/null 2>&1; do
        kill -0 "$pid" 2>/dev/null || die "$what exited during start-up"
        [ "$(date +%s%N)" -lt "$deadline" ] || die "$what not ready after ${WAIT_S}s"
        sleep 0.02
    done
}

for tool in Xvfb openbox xcompmgr xprop dbus-daemon dbus-send gnome-keyring-daemon pulseaudio pactl /usr/bin/python3; do
    command -v "$tool" >/dev/null || die "missing $tool (run scripts/deps.sh)"
done

# ---- private HOME and XDG dirs ------------------------------------------------------------
mkdir -p "$ROOT/home" "$ROOT/run" "$ROOT/dbus-services" "$ROOT/bin"
chmod 700 "$ROOT/run"
export HOME=$ROOT/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
export XDG_CACHE_HOME=$HOME/.cache XDG_STATE_HOME=$HOME/.local/state
export XDG_RUNTIME_DIR=$ROOT/run
export TEST_DESKTOP_DIR=$ROOT
mkdir -p "$XDG_CONFIG_HOME/pulse" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER GNOME_KEYRING_CONTROL SSH_AUTH_SOCK \
      PULSE_SERVER XDG_SESSION_TYPE XDG_CURRENT_DESKTOP DESKTOP_SESSION BROWSER
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
export WEBKIT_DISABLE_COMPOSITING_MODE=1   # faster first paint on software GL, correct element screenshots

# ---- recording xdg-open, first on PATH ------------------------------------------------------
# One line per call: a JSON array of the arguments (JSON escaping makes newlines and any byte
# safe; bytes that are not UTF-8 come out as \udcXX escapes). One write() on an O_APPEND fd, so
# concurrent calls never interleave. The log path is baked in, in case a caller scrubs the env.
export PARVELIN_XDG_OPEN_LOG=$ROOT/xdg-open.jsonl
: > "$PARVELIN_XDG_OPEN_LOG"
cat > "$ROOT/bin/xdg-open" <<PYEOF
#!/usr/bin/python3 -S
import json, os, sys
path = os.environ.get("PARVELIN_XDG_OPEN_LOG") or "$PARVELIN_XDG_OPEN_LOG"
line = (json.dumps(sys.argv[1:]) + "\n").encode("ascii")
fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
os.write(fd, line)
os.close(fd)
PYEOF
chmod 755 "$ROOT/bin/xdg-open"
export PATH=$ROOT/bin:$PATH

# ---- X: Xvfb picks a free display and writes its number to fd 3 once it accepts clients ----
t=$(now)
mkfifo "$ROOT/display.fifo"
Xvfb -displayfd 3 -screen 0 "${TEST_DESKTOP_SCREEN:-1280x800x24}" +extension RANDR -nolisten tcp \
    3>"$ROOT/display.fifo" 2>"$ROOT/xvfb.log" &
track xvfb
read -r -t "$WAIT_S" DNUM < "$ROOT/display.fifo" || die "Xvfb did not report a display"
[[ $DNUM =~ ^[0-9]+$ ]] || die "Xvfb reported '$DNUM' as its display"
export DISPLAY=:$DNUM
T_X=$(since "$t")

t=$(now)
openbox --sm-disable >"$ROOT/openbox.log" 2>&1 &
track openbox
OPENBOX_PID=$!
xcompmgr >"$ROOT/xcompmgr.log" 2>&1 &
track xcompmgr
# Readiness checks match the whole output of a command, never `cmd | grep -q`: under pipefail
# grep's early exit can end the writer with SIGPIPE and fail the check.
wm_ready() { [[ $(xprop -root _NET_SUPPORTING_WM_CHECK) == *'window id'* ]]; }
wait_cm() {  # until a compositing manager owns _NET_WM_CM_S0 (one python process polls)
    /usr/bin/python3 -S - "$WAIT_S" <<'PYEOF'
import ctypes as C, sys, time
x = C.CDLL("libX11.so.6")
x.XOpenDisplay.restype = C.c_void_p; x.XOpenDisplay.argtypes = [C.c_char_p]
x.XInternAtom.argtypes = [C.c_void_p, C.c_char_p, C.c_int]; x.XInternAtom.restype = C.c_ulong
x.XGetSelectionOwner.argtypes = [C.c_void_p, C.c_ulong]; x.XGetSelectionOwner.restype = C.c_ulong
d = x.XOpenDisplay(None)
if not d: sys.exit(2)
atom = x.XInternAtom(d, b"_NET_WM_CM_S0", 0)
end = time.monotonic() + float(sys.argv[1])
while not x.XGetSelectionOwner(d, atom):
    if time.monotonic() > end: sys.exit(1)
    time.sleep(0.02)
PYEOF
}
wait_until openbox "$OPENBOX_PID" wm_ready
wait_cm || die "xcompmgr did not take _NET_WM_CM_S0"
T_WM=$(since "$t")

# ---- D-Bus session bus: no service activation, pid known, address on fd 3 once ready -------
t=$(now)
cat > "$ROOT/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$XDG_RUNTIME_DIR/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$ROOT/dbus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
mkfifo "$ROOT/bus.fifo"
dbus-daemon --config-file="$ROOT/session.conf" --nofork --nopidfile \
    --print-address=3 3>"$ROOT/bus.fifo" 2>"$ROOT/dbus.log" &
track dbus
read -r -t "$WAIT_S" DBUS_SESSION_BUS_ADDRESS < "$ROOT/bus.fifo" || die "dbus-daemon did not report an address"
export DBUS_SESSION_BUS_ADDRESS
T_BUS=$(since "$t")

# ---- gnome-keyring: the password on stdin creates and unlocks "login" (= default alias) ----
# printf '%s', never echo: the trailing newline would be part of the password.
t=$(now)
printf '%s' "${TEST_DESKTOP_KEYRING_PASSWORD:-test}" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$ROOT/keyring.log" 2>&1 &
track gnome-keyring                  # $! of a pipeline = its last command
KEYRING_PID=$!
has_owner() { [[ $(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$1") == *true* ]]; }
default_is_login() { [[ $(dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets \
    /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default) == */collection/login* ]]; }
wait_until gnome-keyring "$KEYRING_PID" has_owner org.freedesktop.secrets
wait_until gnome-keyring "$KEYRING_PID" default_is_login
T_KR=$(since "$t")

# ---- PulseAudio: private daemon, null sink + pipe source as defaults ----------------------
t=$(now)
export TEST_DESKTOP_MIC_FIFO=$XDG_RUNTIME_DIR/mic.fifo
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
echo "autospawn = no" > "$XDG_CONFIG_HOME/pulse/client.conf"
cat > "$ROOT/pulse.pa" <<PA
load-module module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse/native auth-anonymous=1 auth-cookie-enabled=0
load-module module-null-sink sink_name=test_sink
load-module module-pipe-source source_name=test_mic file=$TEST_DESKTOP_MIC_FIFO format=s16le rate=16000 channels=1
set-default-sink test_sink
set-default-source test_mic
PA
pulseaudio -n -F "$ROOT/pulse.pa" --daemonize=no --exit-idle-time=-1 --system=no \
    --realtime=no --high-priority=no --log-target=stderr 2>"$ROOT/pulse.log" &
track pulseaudio
PULSE_PID=$!
pulse_ready() { [[ $'\n'$(pactl info)$'\n' == *$'\nDefault Source: test_mic\n'* ]]; }
wait_until pulseaudio "$PULSE_PID" pulse_ready
T_PA=$(since "$t")

log "ready in $(since "$T0")s (Xvfb $T_X, openbox+xcompmgr $T_WM, dbus $T_BUS, keyring $T_KR, pulseaudio $T_PA) DISPLAY=$DISPLAY dir=$ROOT"

# ---- the command: its own process group (setsid), in the background so INT/TERM are handled
# at once, with our stdin kept (bash gives background jobs /dev/null otherwise). A background
# child of a non-interactive shell is no group leader, so setsid execs in place: $! is its pid.
setsid "$@" <&0 &
CMD_PID=$!
wait "$CMD_PID"
rc=$?
LAST_CMD_PID=$CMD_PID
CMD_PID=
log "command exited with $rc"
exit "$rc"
