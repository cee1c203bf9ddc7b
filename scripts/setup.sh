#!/usr/bin/env bash
# Installs what a Tesk build needs on Debian 12 and fetches JUCE 8.0.6.
#
# Idempotent: a second run with everything present only checks and exits.
# Prints the JUCE source folder on its last line (also written to
# $TESK_CACHE_DIR/juce-dir) so callers can hand it to CMake.
#
# JUCE comes from Debian's "trixie" source package juce 8.0.6+ds-2, fetched
# with apt's own tools under a private configuration so the machine's apt
# set-up is never touched. The mirror is whatever this machine's apt sources
# already use; no host name lives in this repository.
set -euo pipefail

JUCE_PKG_VERSION="8.0.6+ds-2"
JUCE_EXPECTED="8.0.6"
CACHE_DIR="${TESK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tesk}"
JUCE_DIR="$CACHE_DIR/juce-8.0.6+ds"

log() { echo "[setup] $*" >&2; }
die() { echo "[setup] error: $*" >&2; exit 1; }

APT_PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config dpkg-dev
    clang lld libclang-rt-14-dev
    libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libexpat1-dev
    libxext-dev libxcursor-dev libxcomposite-dev libasound2-dev libgl-dev
    libpng-dev libjpeg-dev zlib1g-dev libflac-dev libvorbis-dev libogg-dev
    libcurl4-gnutls-dev
    liblilv-dev libsndfile1-dev lilv-utils lv2-dev
    file lintian
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth xdotool openbox imagemagick fonts-dejavu-core python3
    sox time lame
)

# Other people's plug-ins, as a producer's machine has them (what Ardour and the
# common LV2 collections put in /usr/lib/lv2): the test suite must hold beside
# them, and one of them is its "any effect". Installed when
# TESK_SETUP_THIRD_PARTY_PLUGINS=1 (scripts/test.sh sets it).
# lv2file is another minimal host Tesk must run in (its test may not skip either).
THIRD_PARTY_PLUGIN_PACKAGES=(x42-plugins swh-lv2 lsp-plugins-lv2 lv2file)
if [ "${TESK_SETUP_THIRD_PARTY_PLUGINS:-0}" = 1 ]; then
    APT_PACKAGES+=("${THIRD_PARTY_PLUGIN_PACKAGES[@]}")
fi

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
    local missing=()
    for p in "${APT_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        log "system packages present"
        return
    fi
    log "installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# debian_mirror_uri: the mirror this machine's apt sources name.
# shellcheck source=scripts/debian-mirror.sh
. "$(dirname "${BASH_SOURCE[0]}")/debian-mirror.sh"

check_juce_tree() {
    local dir="$1" major minor build
    [ -f "$dir/CMakeLists.txt" ] || return 1
    [ -f "$dir/modules/juce_core/system/juce_StandardHeader.h" ] || return 1
    major=$(sed -n 's/^#define JUCE_MAJOR_VERSION *\([0-9]*\).*/\1/p' "$dir/modules/juce_core/system/juce_StandardHeader.h")
    minor=$(sed -n 's/^#define JUCE_MINOR_VERSION *\([0-9]*\).*/\1/p' "$dir/modules/juce_core/system/juce_StandardHeader.h")
    build=$(sed -n 's/^#define JUCE_BUILDNUMBER *\([0-9]*\).*/\1/p' "$dir/modules/juce_core/system/juce_StandardHeader.h")
    [ "$major.$minor.$build" = "$JUCE_EXPECTED" ]
}

fetch_juce() {
    if check_juce_tree "$JUCE_DIR"; then
        log "JUCE $JUCE_EXPECTED present in $JUCE_DIR"
        return
    fi
    local uri apt_dir dl_dir
    uri=$(debian_mirror_uri)
    apt_dir="$CACHE_DIR/apt"
    dl_dir="$CACHE_DIR/download"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dl_dir"
    echo "deb-src $uri trixie main" > "$apt_dir/sources.list"
    local opts=(
        -o "Dir::Etc::SourceList=$apt_dir/sources.list"
        -o "Dir::Etc::SourceParts=/dev/null"
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::Cache=$apt_dir/cache"
    )
    log "fetching juce=$JUCE_PKG_VERSION source package"
    apt-get "${opts[@]}" -qq update >&2
    (cd "$dl_dir" && apt-get "${opts[@]}" -qq source --download-only "juce=$JUCE_PKG_VERSION" >&2) \
        || die "apt could not download juce=$JUCE_PKG_VERSION"
    rm -rf "$JUCE_DIR.tmp"
    mkdir -p "$JUCE_DIR.tmp"
    (cd "$JUCE_DIR.tmp" && dpkg-source -x "$dl_dir/juce_${JUCE_PKG_VERSION}.dsc" tree >&2) \
        || die "dpkg-source could not unpack juce_${JUCE_PKG_VERSION}.dsc"
    check_juce_tree "$JUCE_DIR.tmp/tree" \
        || die "the unpacked tree is not JUCE $JUCE_EXPECTED (see $JUCE_DIR.tmp/tree)"
    rm -rf "$JUCE_DIR"
    mv "$JUCE_DIR.tmp/tree" "$JUCE_DIR"
    rm -rf "$JUCE_DIR.tmp"
    log "JUCE $JUCE_EXPECTED unpacked into $JUCE_DIR"
}

# The Windows build script takes the mirror from here, so there is one place
# that reads the machine's apt sources.
if [ "${1:-}" = "--mirror-uri" ]; then
    debian_mirror_uri
    exit 0
fi

mkdir -p "$CACHE_DIR"
install_packages
if [ -n "${TESK_JUCE_DIR:-}" ]; then
    [ -f "$TESK_JUCE_DIR/CMakeLists.txt" ] || die "TESK_JUCE_DIR=$TESK_JUCE_DIR is not a JUCE checkout"
    JUCE_DIR="$TESK_JUCE_DIR"
else
    fetch_juce
fi
echo "$JUCE_DIR" > "$CACHE_DIR/juce-dir"
echo "$JUCE_DIR"
