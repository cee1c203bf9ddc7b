#!/usr/bin/env bash
# The glibc limit in check-needed.sh bites, and the shipped binaries' own
# arc4random is what keeps them under it. A plug-in-shaped shared object whose
# only glibc 2.36 need is the one the static C++ runtime brings
# (std::random_device takes arc4random) is built twice: as it comes, which the
# check must refuse at 2.35, naming the symbol, and with the hidden arc4random
# every shipped binary gets, which the check must pass and whose
# random_device must still draw different numbers.
#   check-needed-selftest.sh SOURCE_DIR MAX_GLIBC
set -euo pipefail

source_dir=$(cd "${1:?usage: check-needed-selftest.sh SOURCE_DIR MAX_GLIBC}" && pwd)
max_glibc=${2:?usage: check-needed-selftest.sh SOURCE_DIR MAX_GLIBC}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cat > "$work/plugin.cpp" <<'CPP'
#include <cstdint>
#include <random>
// The entry point's name is only there so the check takes this for a plug-in;
// it hands back one draw of the runtime's random device.
extern "C" __attribute__ ((visibility ("default"))) const void* lv2_descriptor (std::uint32_t)
{
    std::random_device device;
    return reinterpret_cast<const void*> (static_cast<std::uintptr_t> (device()) + 1);
}
CPP
printf '{\n  global: lv2_descriptor;\n  local: *;\n};\n' > "$work/exports"

link() {   # link OUTPUT EXTRA_SOURCES...
    local out=$1
    shift
    g++ -O2 -fPIC -shared -o "$out" "$work/plugin.cpp" "$@" \
        -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL -Wl,--version-script="$work/exports"
}

link "$work/bare.so"
if ! objdump -T "$work/bare.so" | grep -q 'GLIBC_2\.36.*arc4random'; then
    echo "skipped: this toolchain's static C++ runtime does not take arc4random from glibc 2.36, so there is nothing to hold back"
    exit 0
fi
out=$(bash "$source_dir/tests/packaging/check-needed.sh" "$max_glibc" "$work/bare.so" 2>&1) \
    && fail "check-needed.sh $max_glibc passed a binary that needs glibc 2.36"
grep -q 'needs glibc 2.36.*arc4random' <<<"$out" || fail "the refusal does not name glibc 2.36 and arc4random: $out"

gcc -O2 -fPIC -c -o "$work/arc4random.o" "$source_dir/cmake/StaticDependenciesArc4random.c"
link "$work/shipped.so" "$work/arc4random.o"
bash "$source_dir/tests/packaging/check-needed.sh" "$max_glibc" "$work/shipped.so" \
    || fail "with the binary's own arc4random, check-needed.sh $max_glibc still refuses it"

draws=$(python3 - "$work/shipped.so" <<'PY'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
lib.lv2_descriptor.restype = ctypes.c_void_p
print(len({lib.lv2_descriptor(0) for _ in range(16)}))
PY
)
[ "$draws" -ge 8 ] || fail "std::random_device on the binary's own arc4random drew only $draws different values in 16"

[ $failures -eq 0 ] && echo "ok: the limit refuses glibc 2.36, and the shipped arc4random keeps a binary under $max_glibc"
exit $((failures > 0))
