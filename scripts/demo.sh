#!/usr/bin/env bash
# The main job: set up, build, install Tesk.vst3 into ~/.vst3 and render the
# demo loop through the installed plug-in. Results go to out/demo/ (or the
# folder given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."

out_dir=$(realpath -m "${1:-out/demo}")

TARGETS="Tesk_VST3 tesk-render" bash scripts/build.sh -DTESK_TESTS=OFF

bundle="build/Tesk_artefacts/Release/VST3/Tesk.vst3"
install_dir="${HOME}/.vst3"
mkdir -p "$install_dir"
rm -rf "$install_dir/Tesk.vst3.new"
cp -r "$bundle" "$install_dir/Tesk.vst3.new"
rm -rf "$install_dir/Tesk.vst3"
mv "$install_dir/Tesk.vst3.new" "$install_dir/Tesk.vst3"
echo "[demo] installed $install_dir/Tesk.vst3"

mkdir -p "$out_dir"
build/tesk-render --plugin "$install_dir/Tesk.vst3" \
    --dry-out "$out_dir/demo-dry.wav" \
    --out "$out_dir/demo-tesk.wav" \
    --png "$out_dir/demo-tesk.png"
echo "[demo] wrote $out_dir/demo-tesk.wav, demo-dry.wav and demo-tesk.png"
