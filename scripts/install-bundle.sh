#!/usr/bin/env bash
# Installs a plug-in bundle into a plug-in folder, replacing an earlier copy in
# one step:  scripts/install-bundle.sh BUNDLE FOLDER   (e.g. build/.../Tesk.lv2 ~/.lv2)
#
# The copy is made in a staging folder below ~/.cache/tesk, where no host looks
# (a sibling in the plug-in folder would be a second, possibly half-copied,
# bundle to every LV2 host), then moved into place. A failed or interrupted copy
# removes the staging folder and leaves the plug-in folder as it was.
set -euo pipefail

bundle=${1:?usage: install-bundle.sh BUNDLE FOLDER}
folder=${2:?usage: install-bundle.sh BUNDLE FOLDER}
name=$(basename "$bundle")
[ -d "$bundle" ] || { echo "install-bundle.sh: error: $bundle is not a bundle folder" >&2; exit 1; }

cache="${XDG_CACHE_HOME:-$HOME/.cache}/tesk"
mkdir -p "$cache" "$folder"
staging=$(mktemp -d "$cache/staging.XXXXXX")
trap 'rm -rf "$staging"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Earlier versions staged beside the bundle; such a leftover is a second copy to hosts.
rm -rf "${folder:?}/$name.new"

cp -R "$bundle" "$staging/$name"
rm -rf "${folder:?}/$name"
mv "$staging/$name" "$folder/$name"
echo "installed $folder/$name"
