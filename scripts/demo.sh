#!/usr/bin/env bash
# The main job: set up, build, install Tesk.vst3 into ~/.vst3 and Tesk.lv2 into
# ~/.lv2, and render the demo loop through the installed VST3, once per factory preset, in the
# batch form a producer uses on a folder of stems: the dry loop is written to
# out/demo/input/, and each preset renders that folder into out/demo/<preset>/
# (the gated loop, its tail and its picture). Results go to out/demo/ (or the
# folder given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."

out_dir=$(realpath -m "${1:-out/demo}")

TARGETS="Tesk_VST3 Tesk_LV2 tesk-render" bash scripts/build.sh -DTESK_TESTS=OFF

# Each bundle replaces an earlier install in one step, staged where no host looks.
install_dir="${HOME}/.vst3"
bash scripts/install-bundle.sh build/Tesk_artefacts/Release/VST3/Tesk.vst3 "$install_dir" | sed 's/^/[demo] /'
bash scripts/install-bundle.sh build/Tesk_artefacts/Release/LV2/Tesk.lv2 "${HOME}/.lv2" | sed 's/^/[demo] /'

mkdir -p "$out_dir"
render=(build/tesk-render --plugin "$install_dir/Tesk.vst3")

# Opening the window once installs the factory presets if they are missing,
# exactly as it happens for a user; then render the demo loop through each.
mapfile -t presets < <("${render[@]}" --open-editor --list-presets factory)
if [ "${#presets[@]}" -eq 0 ]; then
    echo "[demo] error: the plug-in listed no factory presets" >&2
    exit 1
fi

# The dry loop is the input folder every preset renders.
rm -rf "$out_dir/input"
"${render[@]}" --quiet --out "$out_dir/Defaults.wav" --dry-out "$out_dir/input/Demo loop.wav"

for preset in "${presets[@]}"; do
    name=$(basename "$preset" .xml)
    "${render[@]}" --quiet --preset "$preset" --in "$out_dir/input" --out-dir "$out_dir/$name" --png --tail
done
echo "[demo] rendered the demo loop through ${#presets[@]} factory presets into $out_dir/<preset>/"
