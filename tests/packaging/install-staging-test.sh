#!/usr/bin/env bash
# Installs never show a half plug-in to hosts, and failures leave nothing behind:
#   packaging/install.sh  (the tarball's per-user install) and uninstall.sh
#   scripts/install-bundle.sh  (how scripts/demo.sh installs the build's bundles)
# Each install runs with a `cp` on PATH that first records what a host scanning
# ~/.lv2 and ~/.vst3 would see at that moment, then copies, fails half-way, or
# kills or interrupts the installer, as a full disk or a Ctrl-C would.
#   install-staging-test.sh SOURCE_DIR
set -euo pipefail

source_dir=$(cd "${1:?usage: install-staging-test.sh SOURCE_DIR}" && pwd)
work=$(mktemp -d)
other_fs=""     # a folder on another file system than $work, when there is one
mounts=""       # file systems this test mounted
cleanup() {
    for m in $mounts; do umount -l "$m" 2>/dev/null || true; done
    rm -rf "$work"
    [ -z "$other_fs" ] || rm -rf "$other_fs"
}
trap cleanup EXIT

failures=0
check() {   # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

# A tarball's layout with small stand-ins for the binaries: the scripts only copy.
tarball="$work/tesk"
mkdir -p "$tarball/Tesk.vst3/Contents/x86_64-linux" "$tarball/Tesk.vst3/Contents/Resources" "$tarball/Tesk.lv2"
head -c 200000 /dev/urandom > "$tarball/Tesk.vst3/Contents/x86_64-linux/Tesk.so"
echo '{}' > "$tarball/Tesk.vst3/Contents/Resources/moduleinfo.json"
for f in manifest.ttl Tesk.ttl dsp.ttl ui.ttl; do echo "# $f" > "$tarball/Tesk.lv2/$f"; done
head -c 200000 /dev/urandom > "$tarball/Tesk.lv2/Tesk.so"
printf '#!/bin/sh\necho render\n' > "$tarball/tesk-render"
chmod +x "$tarball/tesk-render"
cp "$source_dir/packaging/install.sh" "$source_dir/packaging/uninstall.sh" "$tarball/"

# What a host sees, recorded by the shims below: every bundle a host would load
# from the plug-in folders (LV2 hosts load each folder in ~/.lv2 that holds a
# manifest.ttl; VST3 hosts each *.vst3 anywhere below ~/.vst3), and whether it
# equals the one installed.
shim="$work/shim"
mkdir -p "$shim"
cat > "$shim/snapshot.sh" <<'SHIM'
snapshot() {
    {
        for entry in "$HOME/.lv2"/* "$HOME/.lv2"/.[!.]*; do
            [ -f "$entry/manifest.ttl" ] && echo "$entry"
        done
        find -L "$HOME/.vst3" -mindepth 1 -name '*.vst3' -prune 2>/dev/null
    } | while IFS= read -r entry; do
        name=$(basename "$entry")
        if [ -e "$SHIM_SOURCE/$name" ] && diff -r "$entry" "$SHIM_SOURCE/$name" >/dev/null 2>&1; then
            echo "complete $name" >> "$SHIM_LOG"
        else
            echo "incomplete-or-foreign $name" >> "$SHIM_LOG"
        fi
    done
}
SHIM

# The cp every installer runs. SHIM_MODE: copy (default), fail-lv2 (copies part
# of the LV2 bundle and fails), kill-lv2 (SIGKILL to the installer during the LV2
# copy: no trap runs), term-lv2 (SIGTERM to the installer, which must clean up).
cat > "$shim/cp" <<'SHIM'
#!/bin/sh
. "$(dirname "$0")/snapshot.sh"
partial_copy() {
    mkdir -p "$1" && /bin/cp "$SHIM_SOURCE/Tesk.lv2/manifest.ttl" "$1/"
    snapshot
}
snapshot
last=""
for a in "$@"; do last=$a; done
case "${SHIM_MODE:-copy}:$last" in
    fail-lv2:*Tesk.lv2*)
        partial_copy "$last"
        echo "cp: error writing '$last': No space left on device" >&2
        exit 1 ;;
    kill-lv2:*Tesk.lv2*)
        partial_copy "$last"
        kill -KILL "$PPID"
        exit 1 ;;
    term-lv2:*Tesk.lv2*)
        partial_copy "$last"
        kill -TERM "$PPID"
        exit 1 ;;
esac
/bin/cp "$@" || exit
snapshot
SHIM
chmod +x "$shim/cp"

# mv as GNU mv does it: on one file system a rename; across two, a copy under
# the final name, file by file (the manifest first, the worst order for an LV2
# host), then the source removed. A host scanning meanwhile sees the copy grow.
cat > "$shim/mv" <<'SHIM'
#!/bin/sh
. "$(dirname "$0")/snapshot.sh"
source=$1
target=$2
[ -d "$target" ] && target="$target/$(basename "$source")"
if [ "$(stat -L -c %d "$source")" = "$(stat -L -c %d "$(dirname "$target")")" ]; then
    exec /bin/mv "$source" "$target"
fi
if [ -d "$source" ]; then
    first=$(cd "$source" && { ls manifest.ttl 2>/dev/null || find . -type f; } | head -n 1)
    mkdir -p "$target/$(dirname "$first")"
    /bin/cp "$source/$first" "$target/$first"
    snapshot
    /bin/cp -R "$source/." "$target/"
    rm -rf "$source"
else
    head -c 1 "$source" > "$target"
    snapshot
    /bin/cp "$source" "$target"
    rm -f "$source"
fi
snapshot
SHIM
chmod +x "$shim/mv"

# Runs an installer with the shim, in a HOME of its own; prints its exit code.
run_installer() {   # run_installer HOME MODE COMMAND...
    local home=$1 mode=$2 rc=0
    shift 2
    : > "$home.seen"
    env HOME="$home" PATH="$shim:$PATH" SHIM_MODE="$mode" SHIM_SOURCE="$tarball" SHIM_LOG="$home.seen" \
        XDG_CACHE_HOME="$home/.cache" "$@" >"$home.out" 2>&1 || rc=$?
    echo "$rc"
}
seen_only_complete() { ! grep -v '^complete ' "$1.seen"; }
no_staging_left() {   # no staging folder of any installer below the folders given
    [ -z "$(find "$@" -name '.tesk-staging.*' -o -name 'staging.*' 2>/dev/null | head -n 1)" ]
}
staging_left() { ! no_staging_left "$@"; }
same_tree() { diff -r "$1" "$2" >/dev/null; }
nothing_left() {   # nothing of Tesk anywhere below the HOME, no staging folder
    [ -z "$(find "$1" -iname '*tesk*' -o -name 'staging.*' | head -n 1)" ]
}
listing() { (cd "$1" && find . | sort); }

# ---- install.sh: a clean install, then a second one over it ---------------------
home="$work/home-ok"
mkdir -p "$home"
rc=$(run_installer "$home" copy "$tarball/install.sh")
check "install.sh succeeds" [ "$rc" = 0 ]
check "every bundle is copied whole" same_tree "$tarball/Tesk.lv2" "$home/.lv2/Tesk.lv2"
check "install.sh stages outside the plug-in folders (hosts saw only complete bundles)" seen_only_complete "$home"
check "install.sh leaves no staging folder" no_staging_left "$home"
rc=$(run_installer "$home" copy "$tarball/install.sh")
check "a second install over the first also shows hosts only complete bundles" seen_only_complete "$home"
check "the plug-in folders hold exactly the bundles" [ "$(ls -A "$home/.lv2") $(ls -A "$home/.vst3")" = "Tesk.lv2 Tesk.vst3" ]

# ---- install.sh: a copy that fails half-way ---------------------------------------
home="$work/home-fail"
mkdir -p "$home/.config"
before=$(listing "$home")
rc=$(run_installer "$home" fail-lv2 "$tarball/install.sh")
check "install.sh fails when a copy fails" [ "$rc" != 0 ]
check "install.sh says what failed" grep -q "could not copy $tarball/Tesk.lv2" "$home.out"
check "the failed copy was never visible to hosts" seen_only_complete "$home"
check "no half bundle is left in ~/.lv2" [ -z "$(ls -A "$home/.lv2" 2>/dev/null)" ]
check "the failed install removed its staging folder" no_staging_left "$home"
env HOME="$home" "$tarball/uninstall.sh" >/dev/null
check "uninstall.sh after a failed install leaves the HOME as it was" [ "$(listing "$home")" = "$before" ]

# ---- install.sh: interrupted (SIGTERM) and killed (SIGKILL) -------------------------
home="$work/home-term"
mkdir -p "$home"
rc=$(run_installer "$home" term-lv2 "$tarball/install.sh")
check "an interrupted install stops with 143" [ "$rc" = 143 ]
check "an interrupted install removes its staging folder" no_staging_left "$home"
check "an interrupted install shows no half bundle" [ -z "$(ls -A "$home/.lv2" 2>/dev/null)" ]

home="$work/home-kill"
mkdir -p "$home"
before=$(listing "$home")
rc=$(run_installer "$home" kill-lv2 "$tarball/install.sh")
check "a killed install leaves its staging folder (no trap runs)" staging_left "$home"
check "... but nothing half-copied in a plug-in folder" [ -z "$(ls -A "$home/.lv2" 2>/dev/null)" ]
# Leftovers of older installers and of the old demo script, beside the bundles.
mkdir -p "$home/.lv2/Tesk.lv2.tesk-new" "$home/.vst3/Tesk.vst3.tesk-new" "$home/.lv2/Tesk.lv2.new" "$home/.vst3/Tesk.vst3.new"
: > "$home/.local/bin/tesk-render.tesk-new"
env HOME="$home" "$tarball/uninstall.sh" >"$home.uninstall" 2>&1
check "uninstall.sh removes the staging folder and every staged copy" nothing_left "$home"
check "uninstall.sh says what it removed" grep -q "left by an install that did not finish" "$home.uninstall"
check "uninstall.sh leaves the HOME as it was" [ "$(listing "$home")" = "$before" ]

# ---- scripts/install-bundle.sh (scripts/demo.sh) -----------------------------------
home="$work/home-bundle"
mkdir -p "$home"
rc=$(run_installer "$home" copy bash "$source_dir/scripts/install-bundle.sh" "$tarball/Tesk.lv2" "$home/.lv2")
check "install-bundle.sh installs the bundle" same_tree "$tarball/Tesk.lv2" "$home/.lv2/Tesk.lv2"
check "install-bundle.sh stages outside the plug-in folder" seen_only_complete "$home"
check "install-bundle.sh leaves no staging folder" no_staging_left "$home"
# A failed replacement keeps the installed bundle whole and shows nothing else.
mkdir -p "$home/.lv2/Tesk.lv2.new"   # an older demo script's leftover
rc=$(run_installer "$home" fail-lv2 bash "$source_dir/scripts/install-bundle.sh" "$tarball/Tesk.lv2" "$home/.lv2")
check "install-bundle.sh fails when the copy fails" [ "$rc" != 0 ]
check "the installed bundle survives a failed replacement" same_tree "$tarball/Tesk.lv2" "$home/.lv2/Tesk.lv2"
check "the plug-in folder holds only the bundle (old leftover removed too)" [ "$(ls -A "$home/.lv2")" = "Tesk.lv2" ]
check "a failed install-bundle.sh removes its staging folder" no_staging_left "$home"

# ---- plug-in folders on another file system than the rest of the HOME ---------------
# A move across file systems copies into the plug-in folder: the installers must
# stage on the plug-in folder's own file system. Once with the folders as links
# into another file system (/dev/shm), once with each folder a file system of its
# own (a tmpfs mounted on it; needs root), the installers' staging beside it then
# being on another file system.
other_fs_checks() {   # other_fs_checks LABEL HOME FOLDER...  (the folders where staging may happen)
    local label=$1 home=$2
    shift 2
    local rc
    rc=$(run_installer "$home" copy "$tarball/install.sh")
    check "$label: install.sh succeeds" [ "$rc" = 0 ]
    check "$label: install.sh showed hosts only complete bundles" seen_only_complete "$home"
    check "$label: every bundle is copied whole" same_tree "$tarball/Tesk.vst3" "$home/.vst3/Tesk.vst3"
    check "$label: install.sh leaves no staging folder" no_staging_left "$@"
    rc=$(run_installer "$home" copy bash "$source_dir/scripts/install-bundle.sh" "$tarball/Tesk.lv2" "$home/.lv2")
    check "$label: install-bundle.sh succeeds" [ "$rc" = 0 ]
    check "$label: install-bundle.sh showed hosts only complete bundles" seen_only_complete "$home"
    check "$label: install-bundle.sh leaves no staging folder" no_staging_left "$@"
    check "$label: the plug-in folders hold exactly the bundles" [ "$(ls -A "$home/.lv2") $(ls -A "$home/.vst3")" = "Tesk.lv2 Tesk.vst3" ]
    rc=$(run_installer "$home" kill-lv2 "$tarball/install.sh")
    env HOME="$home" "$tarball/uninstall.sh" >/dev/null 2>&1
    check "$label: uninstall.sh removes what a killed install staged" no_staging_left "$@"
}

if other_fs=$(mktemp -d /dev/shm/tesk-install-test.XXXXXX 2>/dev/null) \
   && [ "$(stat -c %d "$other_fs")" != "$(stat -c %d "$work")" ]; then
    home="$work/home-linked"
    mkdir -p "$home" "$other_fs/lv2" "$other_fs/vst3"
    ln -s "$other_fs/lv2" "$home/.lv2"
    ln -s "$other_fs/vst3" "$home/.vst3"
    other_fs_checks "plug-in folders linked to another file system" "$home" "$home" "$other_fs"
else
    echo "skip: no folder on another file system than $work (/dev/shm), so the linked plug-in folders were not tried"
fi

home="$work/home-mounted"
mkdir -p "$home/.lv2" "$home/.vst3"
if mount -t tmpfs -o size=4m tmpfs "$home/.lv2" 2>/dev/null; then
    mounts="$home/.lv2"
    mount -t tmpfs -o size=4m tmpfs "$home/.vst3"
    mounts="$mounts $home/.vst3"
    other_fs_checks "plug-in folders that are file systems of their own" "$home" "$home"
else
    echo "skip: mounting a tmpfs is not permitted here (it takes root), so plug-in folders on file systems of their own were not tried"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
