#!/usr/bin/env bash
# Cross-builds Tesk for Windows x86-64 with Debian's MinGW-w64 (gcc 12, posix
# threads, everything linked statically) and checks the result under Wine.
#   scripts/build-windows.sh [extra cmake -D options...]
# BUILD_DIR (default: build-windows) and TARGETS (default: the VST3, the render
# host and the snapshot tool) can be set in the environment.
#
# Besides Debian 12's packages it needs three things Debian 12 does not ship
# for MinGW, all fetched with apt's own tools under a private configuration
# (as scripts/setup.sh fetches JUCE) and cached in $TESK_CACHE_DIR/windows:
#   - the MinGW-w64 headers of Debian 13 (12.0): JUCE 8's Direct2D code needs
#     headers (d2d1_3.h and newer interfaces) that Debian 12's 10.0 lacks;
#   - libpng, libjpeg, libogg, libvorbis and libFLAC, cross-built from Debian
#     12's own source packages (the same versions the Linux build links),
#     because Debian's JUCE tree has its bundled copies stripped and uses the
#     system's libraries instead.
# zlib comes from Debian 12 itself (libz-mingw-w64-dev).
set -euo pipefail
cd "$(dirname "$0")/.."

CACHE_DIR="${TESK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tesk}"
WIN_CACHE="$CACHE_DIR/windows"
HOST=x86_64-w64-mingw32

WINDOWS_APT_PACKAGES=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 zip unzip)

log() { echo "[build-windows] $*" >&2; }
die() { echo "[build-windows] error: $*" >&2; exit 1; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
    local missing=()
    for p in "${WINDOWS_APT_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return
    log "installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
        --no-install-recommends "${missing[@]}" >&2
}

# apt with a private sources list and private state, so the machine's own apt
# set-up is never touched. The lists are read once per run.
APT_DIR="$WIN_CACHE/apt"
apt_private() {
    apt-get -o "Dir::Etc::SourceList=$APT_DIR/sources.list" -o "Dir::Etc::SourceParts=/dev/null" \
            -o "Dir::State::Lists=$APT_DIR/lists" -o "Dir::Cache=$APT_DIR/cache" -qq "$@"
}
apt_updated=0
apt_private_update() {
    [ $apt_updated -eq 1 ] && return
    local uri
    uri=$(bash scripts/setup.sh --mirror-uri)
    mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
    {
        echo "deb $uri trixie main"
        echo "deb-src $uri bookworm main"
    } > "$APT_DIR/sources.list"
    apt_private update >&2
    apt_updated=1
}

# Debian 13's MinGW-w64 headers, unpacked (not installed) into the cache:
# mingw-w64-x86-64-dev links most of them into mingw-w64-common's share folder.
# Whatever version trixie carries is taken (a point release may replace it);
# the folder is named after it.
fetch_mingw_headers() {
    MINGW_INCLUDE=$(find "$WIN_CACHE" -maxdepth 4 -path "*/mingw-w64-dev-*/usr/$HOST/include" 2>/dev/null | head -n 1)
    [ -n "$MINGW_INCLUDE" ] && [ -f "$MINGW_INCLUDE/d2d1_3.h" ] && return
    apt_private_update
    log "fetching Debian 13's mingw-w64-x86-64-dev"
    local dl="$WIN_CACHE/download" deb version dir
    rm -rf "$dl"
    mkdir -p "$dl"
    (cd "$dl" && apt_private download mingw-w64-x86-64-dev/trixie mingw-w64-common/trixie >&2) \
        || die "apt could not download mingw-w64-x86-64-dev and mingw-w64-common from trixie"
    deb=$(find "$dl" -name 'mingw-w64-x86-64-dev_*.deb' | head -n 1)
    version=$(dpkg-deb -f "$deb" Version)
    dir="$WIN_CACHE/mingw-w64-dev-$version"
    rm -rf "$dir.tmp"
    for deb in "$dl"/*.deb; do
        dpkg-deb -x "$deb" "$dir.tmp"
    done
    [ -f "$dir.tmp/usr/$HOST/include/d2d1_3.h" ] || die "the unpacked headers have no d2d1_3.h"
    rm -rf "$dir" "$dl"
    mv "$dir.tmp" "$dir"
    MINGW_INCLUDE="$dir/usr/$HOST/include"
}

# Cross-builds one of Debian 12's image libraries from its source package
# into $PREFIX (static only). $1: source package, $2: a header it installs,
# the rest: its CMake options.
PREFIX="$WIN_CACHE/prefix"
cross_build_library() {
    local package=$1 header=$2
    shift 2
    local licences="$PREFIX/share/licenses/$package"
    [ -f "$PREFIX/include/$header" ] && [ -f "$licences/copyright" ] && return
    apt_private_update
    local src="$WIN_CACHE/src/$package"
    rm -rf "$src"
    mkdir -p "$src"
    log "cross-building $package from Debian 12's source package"
    (cd "$src" && apt_private source "$package/bookworm" >&2) || die "apt could not fetch the $package source"
    local tree
    tree=$(find "$src" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    # pkg-config sees only what was cross-built, never the machine's own libraries.
    PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig" \
    cmake -S "$tree" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/MinGW-w64.cmake" -DTESK_WINDOWS_PREFIX="$PREFIX" \
          -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_C_COMPILER_LAUNCHER=ccache "$@" >&2
    cmake --build "$src/build" >&2
    cmake --install "$src/build" >&2
    [ -f "$PREFIX/include/$header" ] || die "$package did not install $header"
    # Headers Debian's -dev package installs beyond upstream's own set.
    local extra
    for extra in ${EXTRA_HEADERS:-}; do
        cp "$tree/$extra" "$PREFIX/include/"
    done
    # Its terms travel with the Windows package (the libraries are linked in).
    mkdir -p "$licences"
    cp "$tree/debian/copyright" "$licences/copyright"
    rm -rf "$src"
}

main() {
    export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
    local juce_dir
    juce_dir=$(bash scripts/setup.sh | tail -n 1)
    install_packages
    mkdir -p "$WIN_CACHE"
    fetch_mingw_headers
    cross_build_library libpng1.6 png.h -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_ROOT=/usr/$HOST
    # JUCE reads JPEGs with jpeglib's internals in view, as Debian's libjpeg-dev allows.
    EXTRA_HEADERS=jpegint.h cross_build_library libjpeg-turbo jpeglib.h -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
        -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
    # The render host's FLAC and Ogg Vorbis reading and writing, as on Linux.
    cross_build_library libogg ogg/ogg.h -DBUILD_SHARED_LIBS=OFF -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
    cross_build_library libvorbis vorbis/vorbisenc.h -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF
    cross_build_library flac FLAC/all.h -DBUILD_SHARED_LIBS=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF

    export CCACHE_BASEDIR="$PWD"
    local build_dir="${BUILD_DIR:-build-windows}"

    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/MinGW-w64.cmake" \
          -DTESK_MINGW_INCLUDE="$MINGW_INCLUDE" -DTESK_WINDOWS_PREFIX="$PREFIX" \
          -DTESK_WINDOWS_CACHE="$WIN_CACHE" \
          -DTESK_JUCE_DIR="$juce_dir" -DTESK_TESTS=OFF "$@"

    # shellcheck disable=SC2086
    cmake --build "$build_dir" --target ${TARGETS:-Tesk_VST3 tesk-render tesk-snapshot}
}

# Read whole before it runs, so an edit during a long build cannot derail it.
main "$@"; exit
