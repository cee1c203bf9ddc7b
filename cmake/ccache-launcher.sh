#!/bin/sh
# Compiler launcher: ccache with the paths inside this clone hashed relative to
# it, so a fresh clone in another folder (CI's) reuses what any earlier build of
# the same sources compiled. One path, not a command line: JUCE hands the
# launcher on to its nested juceaide build as a single argument.
CCACHE_BASEDIR=$(cd "$(dirname "$0")/.." && pwd)
CCACHE_NOHASHDIR=1
export CCACHE_BASEDIR CCACHE_NOHASHDIR
exec ccache "$@"
