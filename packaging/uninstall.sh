#!/bin/sh
# Removes a per-user Tesk install made by install.sh: the files it placed and
# the folders it created, when they are empty. Presets you saved stay where
# they are (below ~/.config/Application Support/Velmora/Tesk/Presets).
set -eu

: "${HOME:?HOME is not set}"
record_dir="$HOME/.local/share/tesk"
record="$record_dir/installed"

say() { echo "uninstall.sh: $*"; }

staging=""
if [ -f "$record" ]; then
    files=$(sed -n 's/^file //p' "$record")
    dirs=$(sed -n 's/^dir //p' "$record")
    staging=$(sed -n 's/^staging //p' "$record")
else
    # No record (removed by hand): take the places install.sh uses.
    files="$HOME/.vst3/Tesk.vst3
$HOME/.lv2/Tesk.lv2
$HOME/.local/bin/tesk-render"
    dirs=""
fi

echo "$files" | while IFS= read -r path; do
    [ -n "$path" ] || continue
    if [ -e "$path" ] || [ -L "$path" ]; then
        rm -rf "$path"
        echo "uninstall.sh: removed $path"
    fi
done

# What a failed or killed install may have left: the staging folders this
# install.sh recorded (on the plug-in folders' own file systems), those older
# versions of it made below ~/.local/share/tesk, and the half copies that older
# versions (Tesk.*.tesk-new) and the source tree's demo script (Tesk.*.new) made
# beside the bundles, where hosts would load them.
echo "$staging" | while IFS= read -r leftover; do
    if [ -n "$leftover" ] && [ -e "$leftover" ]; then
        rm -rf "$leftover"
        say "removed $leftover (left by an install that did not finish)"
    fi
done
for leftover in "$record_dir"/staging.* \
                "$HOME/.vst3/Tesk.vst3.tesk-new" "$HOME/.lv2/Tesk.lv2.tesk-new" "$HOME/.local/bin/tesk-render.tesk-new" \
                "$HOME/.vst3/Tesk.vst3.new" "$HOME/.lv2/Tesk.lv2.new"; do
    if [ -e "$leftover" ] || [ -L "$leftover" ]; then
        rm -rf "$leftover"
        say "removed $leftover (left by an install that did not finish)"
    fi
done

rm -f "$record"

# Innermost folders first: the record lists them outermost first.
echo "$dirs" | sed '/^$/d' | awk '{ lines[NR] = $0 } END { for (i = NR; i >= 1; i--) print lines[i] }' |
while IFS= read -r dir; do
    if [ -d "$dir" ]; then
        rmdir "$dir" 2>/dev/null || true
    fi
done
rmdir "$record_dir" 2>/dev/null || true

say "Tesk is uninstalled"
