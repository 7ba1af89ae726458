#!/usr/bin/env bash
# Installs what the build, the program and the tests need: Debian packages (once) and the
# interface's npm packages (when the lock file changed). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake pkgconf make
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libayatana-appindicator3-dev
  libx11-dev libxi-dev libxtst-dev libxrandr-dev libxfixes-dev libxext-dev libxres-dev libxcomposite-dev
  libsqlite3-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libpcre2-dev libsecret-1-dev
  libpng-dev libspng-dev libjpeg62-turbo-dev libturbojpeg0-dev libtiff-dev
  libsodium-dev libbrotli-dev libpulse-dev libgtest-dev libgmock-dev libcpp-httplib-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good librsvg2-common fonts-noto-core fonts-noto-cjk
  nodejs npm-or-node
  xvfb xauth openbox xcompmgr x11-utils xclip xdotool wmctrl python3 python3-gi gir1.2-glib-2.0
  dbus-daemon dbus-bin gnome-keyring libsecret-tools pulseaudio pulseaudio-utils
  webkit2gtk-driver sqlite3 imagemagick minisign
)

missing=()
for p in "${packages[@]}"; do
  case "$p" in
    npm-or-node) command -v npm >/dev/null || missing+=(npm) ;;
    nodejs) command -v node >/dev/null || missing+=(nodejs) ;;
    *) [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = 'install ok installed' ] || missing+=("$p") ;;
  esac
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm packages: reinstall only when the lock file is newer than the last install.
stamp=ui/node_modules/.deps-stamp
if [ ! -f "$stamp" ] || [ ui/package-lock.json -nt "$stamp" ]; then
  (cd ui && npm ci --no-audit --no-fund)
  touch "$stamp"
fi
