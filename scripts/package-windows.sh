#!/usr/bin/env bash
# Makes the Windows package, into out/packages/ (or the folder given as the
# first argument):
#   tesk-<version>-windows-x86_64.zip   Tesk.vst3 (the bundle), tesk-render.exe,
#                                       README.txt (with the install note),
#                                       LICENSE.txt and the third-party terms
# Builds first (scripts/build-windows.sh); WINDOWS_BUILD_DIR (default: build-windows).
set -euo pipefail
cd "$(dirname "$0")/.."

out_dir=$(realpath -m "${1:-out/packages}")
build_dir="${WINDOWS_BUILD_DIR:-build-windows}"
CACHE_DIR="${TESK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tesk}"

BUILD_DIR="$build_dir" TARGETS="Tesk_VST3 tesk-render" bash scripts/build-windows.sh >/dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
name="tesk-$version-windows-x86_64"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root="$stage/$name"
mkdir -p "$root/licenses"

cp -r "$build_dir/Tesk_artefacts/Release/VST3/Tesk.vst3" "$root/"
cp "$build_dir/tesk-render.exe" "$root/"
[ -f "$root/Tesk.vst3/Contents/x86_64-win/Tesk.vst3" ] && [ -f "$root/Tesk.vst3/Contents/Resources/moduleinfo.json" ] \
    || { echo "[package-windows] error: the VST3 bundle is incomplete" >&2; exit 1; }

# Windows' own tools read CR LF text.
crlf() { sed 's/$/\r/' "$1" > "$2"; }
crlf LICENSE "$root/LICENSE.txt"
crlf packaging/copyright "$root/licenses/Tesk-and-JUCE.txt"
for dir in "$CACHE_DIR"/windows/prefix/share/licenses/*/; do
    crlf "$dir/copyright" "$root/licenses/$(basename "$dir").txt"
done
crlf /usr/share/doc/libz-mingw-w64-dev/copyright "$root/licenses/zlib.txt"
crlf /usr/share/doc/mingw-w64-common/copyright "$root/licenses/mingw-w64-runtime.txt"
crlf /usr/share/doc/gcc-mingw-w64-base/copyright "$root/licenses/gcc-runtime.txt"

cat > "$stage/README.txt" <<EOF
Tesk $version for Windows (64-bit)
==================================

Tesk is a tempo-synchronised rhythmic gate, a VST3 audio effect. It chops
audio into host-synced steps, opens the gate on the steps a pattern marks,
shapes each opening, swings and humanizes the timing, and blends the result
with the dry signal.

Install
-------
Copy the folder Tesk.vst3 (the whole folder, as it is) into

    C:\\Program Files\\Common Files\\VST3

(administrator rights are needed there), then let your host rescan its
plug-ins. Tesk appears under Fx / Dynamics, made by Velmora. To remove it,
delete that Tesk.vst3 folder again.

Your presets live apart from the plug-in, in
%APPDATA%\\Application Support\\Velmora\\Tesk\\Presets, and survive removing it.

The render host
---------------
tesk-render.exe renders audio files, folders of stems or a built-in demo loop
through a VST3 effect with a simulated host transport, from the command line:

    tesk-render.exe --plugin "C:\\Program Files\\Common Files\\VST3\\Tesk.vst3" --out demo.wav
    tesk-render.exe --plugin "C:\\Program Files\\Common Files\\VST3\\Tesk.vst3" --in stems --out-dir gated --preset "Swing Snack"
    tesk-render.exe --help

Licences
--------
Tesk is free software under the GNU Affero General Public License v3 or later
(LICENSE.txt). The third-party code compiled into these programs, and its
terms, is listed in the licenses folder.
EOF
crlf "$stage/README.txt" "$root/README.txt"
rm "$stage/README.txt"

mkdir -p "$out_dir"
rm -f "$out_dir/$name.zip"
(cd "$stage" && zip -qr -X "$out_dir/$name.zip" "$name")
echo "[package-windows] $(du -h "$out_dir/$name.zip" | cut -f1)	$out_dir/$name.zip"
unzip -l "$out_dir/$name.zip" | sed 's/^/[package-windows]   /'
