#!/usr/bin/env bash
# Installs a plug-in bundle into a plug-in folder, replacing an earlier copy in
# one step:  scripts/install-bundle.sh BUNDLE FOLDER   (e.g. build/.../Tesk.lv2 ~/.lv2)
#
# The copy is made in a staging folder on the plug-in folder's own file system,
# so that the final move is a rename (across file systems mv would copy file by
# file into the plug-in folder, where a host scanning meanwhile would load half
# a bundle): a hidden folder beside the plug-in folder, where no host looks, or,
# when the plug-in folder is the top of a file system of its own, a hidden
# folder inside it. The copy in it is named <bundle>.partial, which no host takes
# for a bundle. A failed or interrupted copy removes the staging folder and
# leaves the plug-in folder as it was.
set -euo pipefail

bundle=${1:?usage: install-bundle.sh BUNDLE FOLDER}
folder=${2:?usage: install-bundle.sh BUNDLE FOLDER}
name=$(basename "$bundle")
[ -d "$bundle" ] || { echo "install-bundle.sh: error: $bundle is not a bundle folder" >&2; exit 1; }

mkdir -p "$folder"
real=$(cd -P "$folder" && pwd)
parent=$(dirname "$real")
if [ "$(stat -L -c %d "$parent")" = "$(stat -L -c %d "$real")" ] && [ -w "$parent" ] && [ -x "$parent" ]; then
    staging=$(mktemp -d "$parent/.tesk-staging.XXXXXX")
else
    staging=$(mktemp -d "$real/.tesk-staging.XXXXXX")
fi
trap 'rm -rf "$staging"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Earlier versions staged beside the bundle; such a leftover is a second copy to hosts.
rm -rf "${folder:?}/$name.new"

cp -R "$bundle" "$staging/$name.partial"
rm -rf "${folder:?}/$name"
mv "$staging/$name.partial" "$folder/$name"
echo "installed $folder/$name"
