#!/bin/sh
# Builds Tavrino and runs "tavrino SCAN" on a fresh scratch copy of the
# example node, then shows what the run did: the log, the new areas, the
# announcements (the Hudson base record by record) and the netmail notices.
# A second run on another fresh copy uses the configuration without a
# DEFAULT section, so that the sender that is no configured uplink is refused
# and reported.  Safe to run again and again: the example node itself is
# never changed.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" --target tavrino tavmsg -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
tavrino="$top/build/tavrino"
tavmsg="$top/build/tavmsg"

# Every scratch copy of the node is removed when the demo ends, however it ends.
scratch=""
cleanup() { [ -z "$scratch" ] || rm -rf $scratch; }
trap cleanup EXIT INT TERM

# A stored Fido message: the header's names and subject, then the text with
# control lines shown as "@" and carriage returns as line ends.
show_msg() {
  printf '%s\n' "-- $1"
  printf 'From: %s\n' "$(dd if="$1" bs=1 count=36 2>/dev/null | tr -d '\000')"
  printf 'To:   %s\n' "$(dd if="$1" bs=1 skip=36 count=36 2>/dev/null | tr -d '\000')"
  printf 'Subj: %s\n' "$(dd if="$1" bs=1 skip=72 count=72 2>/dev/null | tr -d '\000')"
  printf 'Date: %s\n' "$(dd if="$1" bs=1 skip=144 count=20 2>/dev/null | tr -d '\000')"
  dd if="$1" bs=1 skip=190 2>/dev/null | tr '\r\001' '\n@' | tr -d '\000'
  echo
}

# A Hudson base directory: the info record's counters, then every message
# record (number, board, names, subject, text).
u16() { od -An -tu2 -j"$2" -N2 "$1" | tr -d ' '; }
u8() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' '; }
counted() { dd if="$1" bs=1 skip=$(($2 + 1)) count="$(u8 "$1" "$2")" 2>/dev/null; }
show_hudson() {
  info="$1/msginfo.bbs"
  printf '%s\n' "-- $1: $(ls "$1" | tr '\n' ' ')"
  printf 'Lowest %s, highest %s, messages %s;' "$(u16 "$info" 0)" "$(u16 "$info" 2)" "$(u16 "$info" 4)"
  b=1
  while [ "$b" -le 200 ]; do
    n=$(u16 "$info" $((4 + 2 * b)))
    [ "$n" -ne 0 ] && printf ' board %s: %s' "$b" "$n"
    b=$((b + 1))
  done
  echo
  hdr="$1/msghdr.bbs"
  r=0
  while [ $((187 * r)) -lt "$(wc -c < "$hdr")" ]; do
    at=$((187 * r))
    printf 'Message %s on board %s, index record %s: %s\n' "$(u16 "$hdr" $at)" \
      "$(u8 "$hdr" $((at + 26)))" "$r" "$(od -An -tx1 -j$((3 * r)) -N3 "$1/msgidx.bbs")"
    printf 'From: %s\nTo:   %s\nSubj: %s\nDate: %s %s\n' "$(counted "$hdr" $((at + 78)))" \
      "$(counted "$hdr" $((at + 42)))" "$(counted "$hdr" $((at + 114)))" \
      "$(counted "$hdr" $((at + 33)))" "$(counted "$hdr" $((at + 27)))"
    blk=$(u16 "$hdr" $((at + 8)))
    end=$((blk + $(u16 "$hdr" $((at + 10)))))
    while [ "$blk" -lt "$end" ]; do
      counted "$1/msgtxt.bbs" $((256 * blk))
      blk=$((blk + 1))
    done | tr '\r\001' '\n@'
    r=$((r + 1))
  done
  echo "Export list echomail.bbs: $(od -An -tu2 "$1/echomail.bbs" 2>/dev/null)"
}

run_node() {
  config=$1
  node=$(mktemp -d "${TMPDIR:-/tmp}/tavrino-node.XXXXXX")
  scratch="$scratch $node"
  cp -R "$top/examples/node/." "$node/"
  # Both copies are the one node 2:450/10: the second takes the serial file
  # of the first along, so that its MSGIDs go on after the first run's.
  if [ -n "${first:-}" ]; then
    cp "$first/tavrino.SER" "$node/${config%.cfg}.SER"
  fi
  echo "== tavrino -c $config SCAN in a fresh copy of the example node: $node"
  cd "$node"
  status=0
  "$tavrino" -c "$config" SCAN || status=$?
  echo
  echo "Exit code: $status"
  echo
  echo "== tavrino.log"
  cat tavrino.log
}

run_node tavrino.cfg
first=$node
echo "== summary.log"
cat summary.log 2>/dev/null || true
echo "== JAM bases in jam/"
ls jam
echo "== AREAFILE.GE: $(wc -c < AREAFILE.GE) bytes, index AREAFILE.GEX: $(wc -c < AREAFILE.GEX 2>/dev/null || echo 0) bytes"
echo "== announcements in the Fido area announce/"
for msg in announce/*.msg; do [ -f "$msg" ] && show_msg "$msg"; done
echo "== JAM announcement area jam/NODEJAM: $(wc -c < jam/NODEJAM.jdx) index bytes, $(wc -c < jam/NODEJAM.jdt) text bytes"
echo "-- its announcement, as tavmsg shows it (control lines come from the header)"
"$tavmsg" show jam/NODEJAM --all
echo "== Hudson announcement base hudson/"
show_hudson hudson
echo "== netmail notices in netmail/"
for msg in netmail/*.msg; do [ -f "$msg" ] && show_msg "$msg"; done

echo
run_node nodefault.cfg
echo "== netmail in netmail/"
for msg in netmail/*.msg; do [ -f "$msg" ] && show_msg "$msg"; done
