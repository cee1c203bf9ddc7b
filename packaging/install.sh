#!/bin/sh
# Installs Tesk for the current user, without root: Tesk.vst3 into ~/.vst3 and
# Tesk.lv2 into ~/.lv2 (where Linux hosts look for a user's plug-ins), and
# tesk-render into ~/.local/bin. Run it from the unpacked tarball. An earlier
# per-user install is replaced. uninstall.sh removes exactly what this wrote,
# using the list kept in ~/.local/share/tesk/installed.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
: "${HOME:?HOME is not set}"

vst3_dir="$HOME/.vst3"
lv2_dir="$HOME/.lv2"
bin_dir="$HOME/.local/bin"
record_dir="$HOME/.local/share/tesk"
record="$record_dir/installed"

say() { echo "install.sh: $*"; }
refuse() { echo "install.sh: error: $*; nothing was installed" >&2; exit 1; }
abandon() { echo "install.sh: error: $*; uninstall.sh removes whatever was placed" >&2; exit 1; }

for item in Tesk.vst3 Tesk.lv2 tesk-render; do
    [ -e "$here/$item" ] || refuse "$here/$item is missing (run install.sh from the unpacked tarball)"
done

# A folder can be used when it is a writable directory, or when it is missing
# and the nearest folder above it that exists is writable.
check_writable() {
    dir=$1
    probe=$dir
    while [ ! -e "$probe" ]; do
        probe=$(dirname "$probe")
    done
    [ -d "$probe" ] || refuse "$probe is not a folder"
    [ -w "$probe" ] && [ -x "$probe" ] || refuse "cannot write to $probe (check its owner and permissions)"
    if [ -e "$dir" ] && [ ! -d "$dir" ]; then
        refuse "$dir exists and is not a folder"
    fi
}

# Check every destination before touching any, so a refusal leaves nothing behind.
for dir in "$vst3_dir" "$lv2_dir" "$bin_dir" "$record_dir"; do
    check_writable "$dir"
done

created=""
make_dir() {
    # Remembers each folder it creates, outermost first, so uninstall.sh can
    # remove the ones that end up empty.
    missing=""
    probe=$1
    while [ ! -e "$probe" ]; do
        missing="$probe
$missing"
        probe=$(dirname "$probe")
    done
    mkdir -p "$1"
    created="$created$missing"
}

for dir in "$vst3_dir" "$lv2_dir" "$bin_dir" "$record_dir"; do
    make_dir "$dir"
done

# Copies are made in staging folders of our own and each is moved into place
# only when complete. A staging folder is on the file system of the folder its
# copy goes to, so that the move is a rename: across file systems mv copies file
# by file into the plug-in folder, where a host scanning meanwhile would load
# half a bundle. It is a hidden folder beside the plug-in folder, where no host
# looks, or, when the plug-in folder is the top of a file system of its own, a
# hidden folder inside it; the copy in it is named <bundle>.partial, which no
# host takes for a bundle (a sibling named like the bundle in ~/.lv2 would be
# loaded by every LV2 host, half-copied or not).
staging_for() {   # staging_for FOLDER: the staging folder for copies into FOLDER
    real=$(cd -P "$1" && pwd)
    parent=$(dirname "$real")
    if [ "$(stat -L -c %d "$parent")" = "$(stat -L -c %d "$real")" ] && [ -w "$parent" ] && [ -x "$parent" ]; then
        echo "$parent/.tesk-staging.$$"
    else
        echo "$real/.tesk-staging.$$"
    fi
}
vst3_staging=$(staging_for "$vst3_dir")
lv2_staging=$(staging_for "$lv2_dir")
bin_staging=$(staging_for "$bin_dir")

# The record is written before anything is placed, so that uninstall.sh knows
# every file and folder, and the staging folders, even when the copies below
# fail half-way or the install is killed. Folders an earlier install created
# stay on the list as well.
previous_dirs=""
if [ -f "$record" ]; then
    previous_dirs=$(sed -n 's/^dir //p' "$record")
fi
{
    echo "file $vst3_dir/Tesk.vst3"
    echo "file $lv2_dir/Tesk.lv2"
    echo "file $bin_dir/tesk-render"
    printf '%s\n%s\n%s\n' "$vst3_staging" "$lv2_staging" "$bin_staging" | awk '!seen[$0]++' | sed 's/^/staging /'
    printf '%s\n%s\n' "$previous_dirs" "$created" | sed '/^$/d' | awk '!seen[$0]++' | sed 's/^/dir /'
} > "$record.tmp"
mv "$record.tmp" "$record"

# A failure or an interruption removes the staging folders; uninstall.sh removes
# those of a killed install, and the staging copies older versions of this script made.
cleanup() { rm -rf "$vst3_staging" "$lv2_staging" "$bin_staging"; }
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

place() {   # place SOURCE TARGET STAGING
    source=$1
    target=$2
    mkdir -p "$3" || abandon "could not make $3"
    copy="$3/$(basename "$target").partial"
    cp -R "$source" "$copy" || abandon "could not copy $source"
    rm -rf "$target"
    mv "$copy" "$target" || abandon "could not move $copy to $target"
}

place "$here/Tesk.vst3" "$vst3_dir/Tesk.vst3" "$vst3_staging"
place "$here/Tesk.lv2" "$lv2_dir/Tesk.lv2" "$lv2_staging"
place "$here/tesk-render" "$bin_dir/tesk-render" "$bin_staging"

say "installed $vst3_dir/Tesk.vst3, $lv2_dir/Tesk.lv2 and $bin_dir/tesk-render"
case ":${PATH:-}:" in
    *":$bin_dir:"*) ;;
    *) say "note: $bin_dir is not on your PATH; run tesk-render as $bin_dir/tesk-render" ;;
esac
