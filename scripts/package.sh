#!/usr/bin/env bash
# Builds what the packages hold and makes them with CPack, into out/packages/
# (or the folder given as the first argument):
#   tesk_<version>_amd64.deb               /usr/lib/vst3, /usr/lib/lv2, /usr/bin/tesk-render, docs
#   tesk-<version>-linux-x86_64.tar.gz     both bundles, tesk-render, install.sh, uninstall.sh
# The .deb's Depends line comes from dpkg-shlibdeps over the binaries. lintian
# checks the .deb: any error fails the run, warnings and notes are printed.
set -euo pipefail
cd "$(dirname "$0")/.."

out_dir=$(realpath -m "${1:-out/packages}")
build_dir="${BUILD_DIR:-build}"

TARGETS="Tesk_VST3 Tesk_LV2 tesk-render tesk-lv2apply tesk_package_docs" bash scripts/build.sh -DTESK_TOOLS=ON

mkdir -p "$out_dir"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
rm -f "$out_dir/tesk_${version}_amd64.deb" "$out_dir/tesk-${version}-linux-x86_64.tar.gz"
for generator in DEB TGZ; do
    (cd "$build_dir" && cpack -G "$generator" -B "$out_dir" >/dev/null)
done
rm -rf "$out_dir/_CPack_Packages"

deb="$out_dir/tesk_${version}_amd64.deb"
tarball="$out_dir/tesk-${version}-linux-x86_64.tar.gz"
[ -f "$deb" ] && [ -f "$tarball" ] || { echo "[package] error: cpack did not make both packages" >&2; exit 1; }

echo "[package] $(du -h "$deb" | cut -f1)	$deb"
echo "[package] $(du -h "$tarball" | cut -f1)	$tarball"
dpkg-deb --field "$deb" Package Version Architecture Depends | sed 's/^/[package]   /'

echo "[package] lintian:"
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" | sed 's/^/[package]   /'
echo "[package] lintian reports no errors"
