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

# Copy under a temporary name, then swap it in, so a failed copy never leaves
# a half-written plug-in where a host would load it.
place() {
    source=$1
    target=$2
    rm -rf "$target.tesk-new"
    cp -R "$source" "$target.tesk-new"
    rm -rf "$target"
    mv "$target.tesk-new" "$target"
}

place "$here/Tesk.vst3" "$vst3_dir/Tesk.vst3"
place "$here/Tesk.lv2" "$lv2_dir/Tesk.lv2"
place "$here/tesk-render" "$bin_dir/tesk-render"

# Keep folders an earlier install created on the list as well.
previous_dirs=""
if [ -f "$record" ]; then
    previous_dirs=$(sed -n 's/^dir //p' "$record")
fi
{
    echo "file $vst3_dir/Tesk.vst3"
    echo "file $lv2_dir/Tesk.lv2"
    echo "file $bin_dir/tesk-render"
    printf '%s\n%s\n' "$previous_dirs" "$created" | sed '/^$/d' | awk '!seen[$0]++' | sed 's/^/dir /'
} > "$record.tmp"
mv "$record.tmp" "$record"

say "installed $vst3_dir/Tesk.vst3, $lv2_dir/Tesk.lv2 and $bin_dir/tesk-render"
case ":${PATH:-}:" in
    *":$bin_dir:"*) ;;
    *) say "note: $bin_dir is not on your PATH; run tesk-render as $bin_dir/tesk-render" ;;
esac
