#!/usr/bin/env bash
# Runs a command with HOME and the XDG config, data, cache and state dirs new and empty, so each
# run of the scenarios (also several in one desktop) starts from nothing an earlier run stored: no
# settings, history or web storage. The runtime dir (bus, sound server,
# microphone pipe) and the rest of the desktop's environment stay.
set -euo pipefail
root=$(mktemp -d "${TEST_DESKTOP_DIR:-${TMPDIR:-/tmp}}/profile.XXXXXX")
trap 'rm -rf "$root"' EXIT
old_config=${XDG_CONFIG_HOME:-$HOME/.config}
export HOME=$root/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
export XDG_CACHE_HOME=$HOME/.cache XDG_STATE_HOME=$HOME/.local/state
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
# The sound server's client settings (no autospawn) come along.
if [ -d "$old_config/pulse" ]; then cp -r "$old_config/pulse" "$XDG_CONFIG_HOME/"; fi
"$@"
