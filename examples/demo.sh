#!/bin/sh
# Builds Tavrino and runs "tavrino SCAN" on a fresh scratch copy of the
# example node, then shows what the run did.  Safe to run again and again:
# the example node itself is never changed.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" --target tavrino -j"$(nproc 2>/dev/null || echo 2)" >/dev/null

node=$(mktemp -d "${TMPDIR:-/tmp}/tavrino-node.XXXXXX")
cp -R "$top/examples/node/." "$node/"
echo "Example node copied to $node"

cd "$node"
status=0
"$top/build/tavrino" -c tavrino.cfg SCAN || status=$?
echo
echo "Exit code: $status"
echo
echo "== tavrino.log"
cat tavrino.log
echo "== summary.log"
cat summary.log 2>/dev/null || true
echo "== new JAM bases in jam/"
ls -l jam
echo "== AREAFILE.GE: $(wc -c < AREAFILE.GE) bytes, index AREAFILE.GEX: $(wc -c < AREAFILE.GEX 2>/dev/null || echo 0) bytes"
echo "== bad-echo messages left in badecho/"
ls badecho
