#!/usr/bin/env bash
# Holds the binaries we ship to what every Linux desktop has:
#   - NEEDED names only glibc's libraries, FreeType and Fontconfig (the X11
#     libraries are opened by JUCE at run time, never linked);
#   - no symbol comes from libstdc++ or libgcc_s (the C++ runtime is inside);
#   - no symbol version newer than the glibc the README promises;
#   - the plug-ins export their entry points and nothing else, so a host never
#     binds to our copies of libpng, zlib or the C++ runtime (and tesk-render,
#     which loads other plug-ins, exports none of them either).
#   check-needed.sh MAX_GLIBC BINARY...    (e.g. check-needed.sh 2.34 tesk-render Tesk.so)
set -euo pipefail

max_glibc=$1
shift

allowed=(libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1 ld-linux-x86-64.so.2
         libfreetype.so.6 libfontconfig.so.1)
# What each kind of binary may export (defined, global, in .dynsym).
plugin_exports='^(GetPluginFactory|ModuleEntry|ModuleExit|lv2_descriptor|lv2ui_descriptor|_init|_fini)$'

failed=0
fail() { echo "FAIL: $*"; failed=1; }

version_le() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | head -n 1)" = "$1" ]; }

for binary in "$@"; do
    [ -f "$binary" ] || { fail "$binary does not exist"; continue; }
    name=$binary
    mapfile -t needed < <(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }')
    echo "$name"
    echo "  NEEDED: ${needed[*]}"
    for lib in "${needed[@]}"; do
        ok=0
        for a in "${allowed[@]}"; do [ "$lib" = "$a" ] && ok=1; done
        [ $ok -eq 1 ] || fail "$name needs $lib, which is not on the allow-list (link it statically: cmake/StaticDependencies.cmake)"
    done

    dynsyms=$(objdump -T "$binary")
    if grep -qE 'GLIBCXX_|CXXABI_|GCC_[0-9]' <<<"$dynsyms"; then
        fail "$name takes symbols from the shared C++ runtime: $(grep -oE '(GLIBCXX|CXXABI|GCC)_[0-9.]+ +[^ ]+$' <<<"$dynsyms" | head -n 3 | tr '\n' ' ')"
    fi

    newest=$(grep -oE 'GLIBC_[0-9]+\.[0-9]+(\.[0-9]+)?' <<<"$dynsyms" | sed 's/GLIBC_//' | sort -V | tail -n 1)
    echo "  newest glibc symbol version: ${newest:-none}"
    if [ -n "$newest" ] && ! version_le "$newest" "$max_glibc"; then
        fail "$name needs glibc $newest, newer than the $max_glibc the README promises: $(grep "GLIBC_$newest" <<<"$dynsyms" | awk '{ print $NF }' | head -n 3 | tr '\n' ' ')"
    fi

    # Defined symbols in the dynamic table: the section column is not *UND*.
    exported=$(awk 'NF >= 6 && $4 != "*UND*" && ($2 == "g" || $2 == "w" || $2 == "u") { print $NF }' <<<"$dynsyms" | sort -u)
    case "$binary" in
        *.so)
            unexpected=$(grep -vE "$plugin_exports" <<<"$exported" || true)
            [ -z "$unexpected" ] || fail "$name exports more than its entry points: $(head -n 5 <<<"$unexpected" | tr '\n' ' ')"
            grep -qE '^(GetPluginFactory|lv2_descriptor)$' <<<"$exported" || fail "$name exports no plug-in entry point"
            ;;
        *)
            leaked=$(grep -E '^(png_|jpeg_|FLAC__|ogg_|vorbis_|deflate|inflate|_Z)' <<<"$exported" || true)
            [ -z "$leaked" ] || fail "$name exports symbols of its static libraries: $(head -n 5 <<<"$leaked" | tr '\n' ' ')"
            ;;
    esac
done

exit $failed
