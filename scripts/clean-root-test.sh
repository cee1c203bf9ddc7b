#!/usr/bin/env bash
# Proves the packages on clean Debian 12 ("bookworm") and Debian 13 ("trixie")
# systems, as their users would install them (CI runs it as root, after
# scripts/package.sh):
#   tarball  in a fresh root with only libfreetype6 and libfontconfig1 added, an
#            ordinary user (uid 1000) unpacks it, runs install.sh, renders the demo
#            through ~/.vst3/Tesk.vst3 (tesk-render's own default) and
#            ~/.lv2/Tesk.lv2, and runs uninstall.sh, which leaves the HOME as it was;
#   .deb     then `apt-get install ./tesk_<version>_amd64.deb` in the same root;
#            the installed tesk-render with no --plugin renders the demo through
#            /usr/lib/vst3/Tesk.vst3, and --plugin /usr/lib/lv2/Tesk.lv2 the same;
#            lv2ls (lilv-utils) lists the plug-in; purge leaves nothing of Tesk.
# Every render must be byte for byte the build tree's render.
#
# The roots come from `debootstrap --variant=minbase` against the mirror this
# machine's apt sources name, cached as tarballs in $TESK_ROOTS_DIR (default
# ~/.cache/tesk/roots), made again when missing; downloaded packages are kept in
# the same folder between runs. Each run unpacks a fresh copy.
#   scripts/clean-root-test.sh [PACKAGES_DIR]      (default out/packages)
#   scripts/clean-root-test.sh --prepare            only make the cached roots that are missing
#   TESK_CLEAN_ROOT_SUITES="trixie" ...             (default: bookworm trixie)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/debian-mirror.sh
. scripts/debian-mirror.sh

prepare_only=0
if [ "${1:-}" = "--prepare" ]; then
    prepare_only=1
    shift
fi
packages=$(realpath -m "${1:-out/packages}")
build_dir=$(realpath -m "${BUILD_DIR:-build}")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
deb="$packages/tesk_${version}_amd64.deb"
tarball="$packages/tesk-${version}-linux-x86_64.tar.gz"
cache_dir="${TESK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tesk}"
roots_dir="${TESK_ROOTS_DIR:-$cache_dir/roots}"
read -r -a suites <<<"${TESK_CLEAN_ROOT_SUITES:-bookworm trixie}"
lv2_uri=$(sed -n 's/^TESK_LV2_URI:INTERNAL=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
[ -n "$lv2_uri" ] || lv2_uri="urn:velmora:tesk"

log() { echo "[clean-root] $*"; }
die() { echo "[clean-root] error: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot, mount)"
if ! command -v debootstrap >/dev/null; then
    log "installing debootstrap"
    apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends debootstrap >/dev/null \
        || die "could not install debootstrap"
fi
if [ $prepare_only -eq 0 ] && { [ ! -f "$deb" ] || [ ! -f "$tarball" ]; }; then
    die "no packages in $packages (run scripts/package.sh first)"
fi

work=$(mktemp -d)
mounts=()
cleanup() {
    # Innermost mounts first; lazily if a process still holds one, so the
    # folder below can always be removed.
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
    done
    mounts=()
    if grep -q " $work/" /proc/mounts; then
        echo "[clean-root] error: still mounted below $work; not removing it" >&2
        return
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mount_in() {   # mount_in TARGET MOUNT-ARGUMENTS...
    local target=$1
    shift
    mount "$@" "$target"
    mounts+=("$target")
}

# The reference renders: the build tree's own render host and plug-ins, in a
# private HOME, the demo loop with a setting that moves rate, pattern, swing and humanize.
settings=(--seconds 4 --set rate=3 --set pattern=2 --set swing=0.5 --set humanize=0.4 --set shape=0.2 --set mix=0.8 --set gain=-3)
reference_renders() {
    mkdir -p "$work/reference-home"
    HOME="$work/reference-home" "$build_dir/tesk-render" "${settings[@]}" --quiet --out "$work/reference-vst3.wav"
    HOME="$work/reference-home" "$build_dir/tesk-render" --plugin "$build_dir/Tesk_artefacts/Release/LV2/Tesk.lv2" \
        "${settings[@]}" --quiet --out "$work/reference-lv2.wav"
}

# ---- roots ---------------------------------------------------------------------
root_tarball() {   # root_tarball SUITE: prints the cached root's tarball, made if missing
    local suite=$1 tarball="$roots_dir/$suite-minbase.tar" build
    if [ ! -f "$tarball" ]; then
        local uri begun
        uri=$(debian_mirror_uri)
        begun=$(date +%s)
        mkdir -p "$roots_dir"
        build=$(mktemp -d "$roots_dir/.build-$suite.XXXXXX")
        log "$suite: debootstrap --variant=minbase (cached in $roots_dir afterwards)" >&2
        if ! debootstrap --variant=minbase "$suite" "$build/root" "$uri" >"$build/debootstrap.log" 2>&1; then
            tail -n 20 "$build/debootstrap.log" >&2
            grep -q " $build/" /proc/mounts && umount -R "$build/root" 2>/dev/null
            rm -rf "$build"
            die "debootstrap $suite failed"
        fi
        tar -C "$build/root" --numeric-owner -cf "$tarball.tmp" .
        mv "$tarball.tmp" "$tarball"
        rm -rf "$build"
        log "$suite: root made in $(( $(date +%s) - begun )) s" >&2
    fi
    echo "$tarball"
}

# ---- one system ----------------------------------------------------------------
test_suite() {
    local suite=$1 root="$work/$suite" user_home=/home/producer started
    started=$(date +%s)
    mkdir -p "$root"
    local cached
    cached=$(root_tarball "$suite")
    tar -C "$root" --numeric-owner -xf "$cached"
    mount_in "$root/proc" -t proc proc
    mkdir -p "$roots_dir/$suite-archives/partial"
    mount_in "$root/var/cache/apt/archives" --bind "$roots_dir/$suite-archives"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

    # No terminal in the root: dpkg is told so instead of failing to open one.
    in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
    apt_in_root() { in_root apt-get -o Dpkg::Use-Pty=0 "$@"; }
    as_user() { chroot --userspec=1000:1000 "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME="$user_home" LANG=C.UTF-8 "$@"; }
    same_as() {   # same_as REFERENCE FILE-IN-ROOT WHAT
        cmp -s "$work/$1" "$root$2" || die "$suite: $3 differs from the build tree's render ($(cmp "$work/$1" "$root$2" 2>&1 | head -n 1))"
        log "$suite: $3 is byte for byte the build tree's render"
    }
    tesk_left() { find "$root/usr" "$root/etc" "$root/var/lib/dpkg/info" "$root$user_home" -xdev -iname '*tesk*' 2>/dev/null | head -n 5; }

    apt_in_root update -qq
    log "$suite: $(in_root sh -c '. /etc/os-release; echo "$PRETTY_NAME"'), glibc $(in_root ldd --version | head -n 1 | awk '{ print $NF }')"

    # ---- the tarball, by an ordinary user, with only FreeType and Fontconfig added
    apt_in_root install -y -qq --no-install-recommends libfreetype6 libfontconfig1 >/dev/null
    mkdir -p "$root$user_home"
    cp "$tarball" "$root$user_home/"
    chown -R 1000:1000 "$root$user_home"
    local home_before
    home_before=$(cd "$root$user_home" && find . | sort)
    as_user sh -c "cd $user_home && tar xzf $(basename "$tarball") && ./tesk-${version}-linux-x86_64/install.sh" >/dev/null
    as_user "$user_home/.local/bin/tesk-render" --info > "$work/$suite-user-info.json"
    grep -q "\"path\": \"$user_home/.vst3/Tesk.vst3\"" "$work/$suite-user-info.json" \
        || die "$suite: the user's tesk-render did not take ~/.vst3/Tesk.vst3: $(grep -A3 '"module"' "$work/$suite-user-info.json")"
    as_user "$user_home/.local/bin/tesk-render" "${settings[@]}" --quiet --out "$user_home/vst3.wav"
    same_as reference-vst3.wav "$user_home/vst3.wav" "tarball, ~/.vst3/Tesk.vst3"
    as_user "$user_home/.local/bin/tesk-render" --plugin "$user_home/.lv2/Tesk.lv2" "${settings[@]}" --quiet --out "$user_home/lv2.wav"
    same_as reference-lv2.wav "$user_home/lv2.wav" "tarball, ~/.lv2/Tesk.lv2"
    as_user "$user_home/tesk-${version}-linux-x86_64/uninstall.sh" >/dev/null
    rm -rf "$root$user_home/tesk-${version}-linux-x86_64" "$root$user_home"/*.wav
    [ "$home_before" = "$(cd "$root$user_home" && find . | sort)" ] || die "$suite: uninstall.sh left files in the user's HOME"
    rm -f "$root$user_home/$(basename "$tarball")"
    log "$suite: tarball installed by uid 1000 with only libfreetype6 and libfontconfig1, rendered, uninstalled without a trace"

    # ---- the .deb, as root, as a user with sudo would
    cp "$deb" "$root/tmp/"
    in_root sh -c "cd /tmp && apt-get -o Dpkg::Use-Pty=0 install -y -qq ./$(basename "$deb")" >"$work/$suite-apt.log" 2>&1 \
        || die "$suite: apt-get install ./$(basename "$deb") failed: $(tail -n 5 "$work/$suite-apt.log")"
    log "$suite: apt-get install ./$(basename "$deb") succeeded (Depends: $(dpkg-deb --field "$deb" Depends))"
    in_root tesk-render --info > "$work/$suite-deb-info.json"
    grep -q '"path": "/usr/lib/vst3/Tesk.vst3"' "$work/$suite-deb-info.json" \
        || die "$suite: the installed tesk-render did not take /usr/lib/vst3/Tesk.vst3: $(grep -A3 '"module"' "$work/$suite-deb-info.json")"
    in_root tesk-render "${settings[@]}" --quiet --out /tmp/deb-vst3.wav
    same_as reference-vst3.wav /tmp/deb-vst3.wav ".deb, /usr/lib/vst3/Tesk.vst3 (no --plugin)"
    in_root tesk-render --plugin /usr/lib/lv2/Tesk.lv2 "${settings[@]}" --quiet --out /tmp/deb-lv2.wav
    same_as reference-lv2.wav /tmp/deb-lv2.wav ".deb, /usr/lib/lv2/Tesk.lv2"
    apt_in_root install -y -qq --no-install-recommends lilv-utils >/dev/null
    in_root lv2ls | grep -qx "$lv2_uri" || die "$suite: lv2ls does not list $lv2_uri: $(in_root lv2ls | head -n 5)"
    log "$suite: lv2ls lists $lv2_uri"
    rm -f "$root/tmp/"*.wav "$root/tmp/$(basename "$deb")"
    apt_in_root purge -y -qq tesk >/dev/null
    ! in_root dpkg-query -W tesk >/dev/null 2>&1 || die "$suite: dpkg still knows tesk after the purge"
    [ -z "$(tesk_left)" ] || die "$suite: left after the purge: $(tesk_left)"
    log "$suite: purged, nothing of Tesk left"

    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount "${mounts[i]}"; done
    mounts=()
    rm -rf "$root"
    log "$suite: passed in $(( $(date +%s) - started )) s"
}

if [ $prepare_only -eq 1 ]; then
    for suite in "${suites[@]}"; do
        root_tarball "$suite" >/dev/null
    done
    exit 0
fi
reference_renders
for suite in "${suites[@]}"; do
    test_suite "$suite"
done
log "the packages install, render identically and uninstall cleanly on: ${suites[*]}"
