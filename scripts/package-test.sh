#!/usr/bin/env bash
# Proves the packages on this machine, for real (CI runs it as root):
#   .deb     apt-get install ./tesk_<version>_amd64.deb; render through
#            /usr/lib/vst3/Tesk.vst3 with the installed tesk-render and through
#            /usr/lib/lv2/Tesk.lv2 with tesk-lv2apply (an independent lilv host);
#            compare both with the build tree's render; purge; check that
#            nothing of Tesk is left.
#   tarball  unpack into a temporary HOME, install.sh, the same renders and
#            comparisons from ~/.vst3 and ~/.lv2, uninstall.sh, check that the
#            HOME is as it was; install.sh refuses a folder it cannot write.
# Expects scripts/package.sh to have made the packages (folder: first argument,
# default out/packages) and the build tree to hold tesk-render and tesk-lv2apply.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=$(realpath -m "${1:-out/packages}")
build_dir=$(realpath "${BUILD_DIR:-build}")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
deb="$packages/tesk_${version}_amd64.deb"
tarball="$packages/tesk-${version}-linux-x86_64.tar.gz"
lv2apply="$build_dir/tesk-lv2apply"
lv2_uri=$(sed -n 's/^TESK_LV2_URI:INTERNAL=//p' "$build_dir/CMakeCache.txt")
[ -n "$lv2_uri" ] || lv2_uri="urn:velmora:tesk"

log() { echo "[package-test] $*"; }
die() { echo "[package-test] error: $*" >&2; exit 1; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

[ -f "$deb" ] && [ -f "$tarball" ] || die "no packages in $packages (run scripts/package.sh first)"
[ -x "$lv2apply" ] || die "$lv2apply is missing (build the tools first)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"          # renders never touch the real per-user folders
mkdir -p "$HOME"

# The reference: the build tree's own render host and bundle, no play head, a
# setting that exercises swing, humanize and a non-default rate and pattern.
settings=(--set rate=3 --set pattern=2 --set swing=0.5 --set humanize=0.4 --set shape=0.2 --set mix=0.8 --set gain=-3)
lv2_settings=(-c rate 3 -c pattern 2 -c swing 0.5 -c humanize 0.4 -c shape 0.2 -c mix 0.8 -c gain -3)
"$build_dir/tesk-render" --seconds 4 --out "$work/demo.wav" --dry-out "$work/input.wav" >/dev/null
"$build_dir/tesk-render" --plugin "$build_dir/Tesk_artefacts/Release/VST3/Tesk.vst3" --no-playhead \
    --in "$work/input.wav" --out "$work/reference.wav" "${settings[@]}" >/dev/null

# Renders through whatever Tesk the given render host, VST3 module and LV2 path
# reach, and compares both with the reference.
check_renders() {
    local render=$1 vst3=$2 lv2_path=$3 label=$4
    "$render" --plugin "$vst3" --no-playhead --in "$work/input.wav" --out "$work/$label-vst3.wav" "${settings[@]}" >/dev/null
    python3 scripts/wavdiff.py "$work/reference.wav" "$work/$label-vst3.wav" \
        | sed "s/^/[package-test] $label VST3 vs build tree: /" || die "$label VST3 render differs from the build tree's"
    LV2_PATH="$lv2_path" "$lv2apply" -i "$work/input.wav" -o "$work/$label-lv2.wav" "${lv2_settings[@]}" "$lv2_uri"
    python3 scripts/wavdiff.py "$work/reference.wav" "$work/$label-lv2.wav" \
        | sed "s/^/[package-test] $label LV2 vs build tree: /" || die "$label LV2 render differs from the build tree's"
}

# ---- no path of this machine in anything shipped ----------------------------------
# A path of the build machine in a shipped file is one that does not exist on the
# user's (the render host's default plug-in once was one): look for the source,
# build and JUCE folders in every file of both packages, binaries included.
source_dir=$(pwd -P)
juce_dir=$(sed -n 's/^TESK_JUCE_DIR:PATH=//p' "$build_dir/CMakeCache.txt")
mkdir -p "$work/deb-contents" "$work/tarball-contents"
dpkg-deb -x "$deb" "$work/deb-contents"
tar -xzf "$tarball" -C "$work/tarball-contents"
for path in "$source_dir" "$build_dir" ${juce_dir:+"$juce_dir"}; do
    found=$(grep -rlF --binary-files=text -- "$path" "$work/deb-contents" "$work/tarball-contents" | head -n 5 || true)
    [ -z "$found" ] || die "the packages name $path, a folder of the build machine, in: $found"
done
rm -rf "$work/deb-contents" "$work/tarball-contents"
log "no file in either package names the source, build or JUCE folder"

# ---- .deb ----------------------------------------------------------------------
if dpkg-query -W -f='${Status}' tesk 2>/dev/null | grep -q "install ok installed"; then
    die "a tesk package is already installed; purge it first (apt-get purge tesk)"
fi
log "installing $deb"
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
mapfile -t deb_files < <(dpkg -L tesk)
for path in /usr/lib/vst3/Tesk.vst3 /usr/lib/lv2/Tesk.lv2 /usr/bin/tesk-render \
            /usr/share/doc/tesk/copyright /usr/share/doc/tesk/changelog.gz; do
    [ -e "$path" ] || die "the package did not install $path"
done
check_renders /usr/bin/tesk-render /usr/lib/vst3/Tesk.vst3 /usr/lib/lv2 deb
log "purging"
as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tesk >/dev/null
if dpkg-query -W -f='${Status}' tesk 2>/dev/null | grep -q "installed"; then
    die "tesk is still known to dpkg after the purge"
fi
for path in "${deb_files[@]}"; do
    case "$path" in
        *[Tt]esk*) [ ! -e "$path" ] || die "$path is left after the purge" ;;
    esac
done
left=$(find /usr /etc /var/lib/dpkg/info -xdev -iname '*tesk*' 2>/dev/null | head -n 5)
[ -z "$left" ] || die "left after the purge: $left"
log ".deb: installed, rendered identically through VST3 and LV2, purged without a trace"

# ---- tarball -------------------------------------------------------------------
home_before=$(cd "$HOME" && find . | sort)
tar -xzf "$tarball" -C "$work"
unpacked="$work/tesk-${version}-linux-x86_64"
[ -x "$unpacked/install.sh" ] || die "the tarball has no install.sh"
"$unpacked/install.sh" >/dev/null
check_renders "$HOME/.local/bin/tesk-render" "$HOME/.vst3/Tesk.vst3" "$HOME/.lv2" tarball
"$unpacked/uninstall.sh" >/dev/null
home_after=$(cd "$HOME" && find . | sort)
[ "$home_before" = "$home_after" ] || die "uninstall.sh left files behind: $(diff <(echo "$home_before") <(echo "$home_after") | head -n 5)"
log "tarball: installed without root, rendered identically, uninstalled without a trace"

# install.sh refuses, and installs nothing, when it cannot write its folders:
# run it as an unprivileged user against a HOME that user cannot write.
locked="$work/locked-home"
mkdir -p "$locked"
chmod 755 "$work" "$locked"
chmod -R a+rX "$unpacked"
if [ "$(id -u)" -eq 0 ]; then
    if runuser -u nobody -- env HOME="$locked" "$unpacked/install.sh" >"$work/refusal.txt" 2>&1; then
        die "install.sh succeeded in a HOME it cannot write"
    fi
    grep -q "cannot write to $locked" "$work/refusal.txt" || die "install.sh did not say why: $(cat "$work/refusal.txt")"
    [ -z "$(ls -A "$locked")" ] || die "install.sh left files behind after refusing"
    log "tarball: install.sh refuses a folder it cannot write: $(cat "$work/refusal.txt")"
fi
