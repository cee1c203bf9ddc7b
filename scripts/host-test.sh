#!/usr/bin/env bash
# Tesk in real hosts, headless: Ardour 7 (its Lua session with the Dummy
# backend) and jalv (on JACK's dummy driver, under a virtual display).
#   scripts/host-test.sh [ardour] [jalv]      (both when none is named)
# Installs the hosts from Debian when they are missing, builds the plug-in's two
# formats, then runs tests/hosts/*/check.py; their working files (sessions,
# exports, screenshots, host logs) stay in out/host-tests/.
set -euo pipefail
cd "$(dirname "$0")/.."

HOST_PACKAGES=(ardour jalv jackd2 x11-utils xdotool wmctrl xvfb xauth openbox imagemagick python3 gcc lv2-dev)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${HOST_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "[host-test] installing: ${missing[*]}" >&2
    # jackd2 asks whether JACK may run with real-time priority; the tests need no
    # real time (the dummy driver), and CI has nobody to answer.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | as_root debconf-set-selections
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
        --no-install-recommends "${missing[@]}" >&2
fi

build_dir="${BUILD_DIR:-build}"
TARGETS="Tesk_VST3 Tesk_LV2" bash scripts/build.sh >/dev/null

hosts=("$@")
[ ${#hosts[@]} -gt 0 ] || hosts=(ardour jalv)
rc=0
for host in "${hosts[@]}"; do
    case "$host" in
        ardour)
            python3 tests/hosts/ardour/check.py "$build_dir" out/host-tests/ardour || rc=1
            bash scripts/with-display.sh python3 tests/hosts/ardour/window.py "$build_dir" out/host-tests/ardour-window || rc=1
            bash scripts/with-display.sh python3 tests/hosts/ardour/controls.py "$build_dir" out/host-tests/ardour-controls || rc=1
            ;;
        jalv) bash scripts/with-display.sh python3 tests/hosts/jalv/check.py "$build_dir" out/host-tests/jalv || rc=1 ;;
        *) echo "[host-test] unknown host: $host" >&2; exit 2 ;;
    esac
done
exit $rc
