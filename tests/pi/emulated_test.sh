#!/usr/bin/env bash
# The arm64 vorlane-headless, run under qemu-aarch64-static with the multi-arch arm64 libraries,
# serving the amd64 vorlane-board over pseudo-terminals: what a Raspberry Pi beside the board does,
# short of its serial driver and its speed.
#   tests/pi/emulated_test.sh ARM64_BUILD_DIR NATIVE_BUILD_DIR
# Exits non-zero, saying what failed, on the first fault.
set -euo pipefail

pi_build=$(cd "${1:?usage: emulated_test.sh ARM64_BUILD_DIR NATIVE_BUILD_DIR}" && pwd)
native_build=$(cd "${2:?usage: emulated_test.sh ARM64_BUILD_DIR NATIVE_BUILD_DIR}" && pwd)
headless=$pi_build/src/headless/vorlane-headless
board=$native_build/src/board/vorlane-board
# -L: the arm64 loader and C library of the cross toolchain; Qt's arm64 libraries are found in
# /usr/lib/aarch64-linux-gnu, where the multi-arch packages put them.
qemu=(qemu-aarch64-static -L /usr/aarch64-linux-gnu)
track=4384
tracks=77

work=$(mktemp -d)
# The programs run in a home of their own: nothing they keep for a user comes from the real
# user's folders or is left there.
mkdir "$work/home"
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_HOME XDG_CACHE_HOME STATE_DIRECTORY
server_pid=
socat_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "$socat_pid" ]; then kill "$socat_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "emulated test FAILED: $*" >&2
  if [ -f "$work/server.txt" ]; then
    echo "--- the server's output:" >&2
    tail -n 30 "$work/server.txt" >&2
  fi
  exit 1
}
pass() { echo "  ok: $*"; }

# Waits up to SECONDS for a line matching the pattern in the server's output.
wait_for() {
  local pattern=$1 seconds=$2 i
  for ((i = 0; i < seconds * 10; i++)); do
    grep -Eq "$pattern" "$work/server.txt" 2>/dev/null && return 0
    [ -n "$server_pid" ] && ! kill -0 "$server_pid" 2>/dev/null && return 1
    sleep 0.1
  done
  return 1
}

# Stops the server with SIGTERM and checks it ended with status 0.
stop_server() {
  kill -TERM "$server_pid"
  local status=0
  wait "$server_pid" || status=$?
  server_pid=
  [ "$status" -eq 0 ] || fail "SIGTERM ended the server with status $status, not 0"
}

file -L "$headless" | grep -q 'ARM aarch64' || fail "$headless is not an arm64 program: $(file -L "$headless")"
file -L "$board" | grep -q 'x86-64' || fail "$board is not the native amd64 program"
echo "emulated test: $(file -bL "$headless" | cut -d, -f1-2) under $(command -v qemu-aarch64-static)"

# Two images: drive 0 blank, drive 1 random and write-protected.
head -c $((track * tracks)) /dev/urandom > "$work/source.dsk"
cp "$work/source.dsk" "$work/source.orig"
truncate -s $((track * tracks)) "$work/served.dsk"
head -c $track /dev/urandom > "$work/track.bin"

"${qemu[@]}" "$headless" --virtual --trace --write-protect 1 \
  --drive 0="$work/served.dsk" --drive 1="$work/source.dsk" > "$work/server.txt" 2>&1 &
server_pid=$!
# Emulation makes starting slow: Qt's start-up is translated instruction by instruction.
wait_for ' serving ' 60 || fail "the arm64 server did not say it was serving"
first=$(head -n 1 "$work/server.txt")
port=$(sed -n '1s/^vorlane-headless: serving \(\/dev\/pts\/[0-9]*\) .*/\1/p' "$work/server.txt")
[ -n "$port" ] || fail "the first line names no pseudo-terminal: $first"
[ -c "$port" ] || fail "$port, which the server named, is no character device"
case "$first" in
  *"drive 1 = $work/source.dsk (write-protected)"*) ;;
  *) fail "the first line does not show drive 1 write-protected: $first" ;;
esac
pass "started: $first"

b=("$board" --port "$port" --timeout 5000)

out=$("${b[@]}" stat) || fail "stat failed: $out"
[ "$out" = "0x0003 (drives 0, 1)" ] || fail "stat said '$out', not the mask of drives 0 and 1"
pass "stat: $out"

"${b[@]}" restore 0 "$work/source.dsk" --length $track > "$work/restore.txt" 2>&1 ||
  fail "restore onto drive 0 failed: $(cat "$work/restore.txt")"
cmp -s "$work/served.dsk" "$work/source.dsk" || fail "after restore drive 0's image differs from the source"
"${b[@]}" dump 0 "$work/copy0.dsk" --tracks $tracks --length $track > "$work/dump.txt" 2>&1 ||
  fail "dump of drive 0 failed: $(cat "$work/dump.txt")"
cmp -s "$work/copy0.dsk" "$work/source.dsk" || fail "the dump of drive 0 differs from what was restored"
"${b[@]}" dump 1 "$work/copy1.dsk" --tracks $tracks --length $track > "$work/dump.txt" 2>&1 ||
  fail "dump of the write-protected drive 1 failed: $(cat "$work/dump.txt")"
cmp -s "$work/copy1.dsk" "$work/source.orig" || fail "the dump of drive 1 differs from its image"
pass "restore and dump of $tracks tracks, byte for byte, both drives"

# A write to the write-protected drive: status 1, and its image unchanged.
status=0
out=$("${b[@]}" write 1 5 $track "$work/track.bin" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "a write to write-protected drive 1 ended with status $status: $out"
grep -q 'status 1' <<<"$out" || fail "a write to write-protected drive 1 did not get status 1: $out"
cmp -s "$work/source.dsk" "$work/source.orig" || fail "the write-protected image changed"
# The same write to drive 0 goes through and lands in its track.
out=$("${b[@]}" write 0 5 $track "$work/track.bin" 2>&1) || fail "a write to drive 0 failed: $out"
cmp -s <(tail -c +$((5 * track + 1)) "$work/served.dsk" | head -c $track) "$work/track.bin" ||
  fail "the track written to drive 0 is not in its image at track 5"
pass "write-protected drive 1 refused a write with status 1; drive 0 took it"

# A track past the end of the image: no answer, and the trace says why.
status=0
out=$("${b[@]}" --timeout 1500 read 0 $tracks $track "$work/past.bin" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "a read past the end of drive 0 ended with status $status: $out"

# --trace: one line per exchange, with the time.
t='^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} '
for pattern in \
    "${t}STAT drive [0-9]+ head (un)?loaded track [0-9]+: mask 0x0003$" \
    "${t}WRIT drive 0 track 0 length $track: WSTA 0$" \
    "${t}READ drive 0 track $((tracks - 1)) length $track: block sent$" \
    "${t}READ drive 1 track 0 length $track: block sent$" \
    "${t}WRIT drive 1 track 5 length $track: WRIT 1 \(write-protected\)$" \
    "${t}READ drive 0 track $tracks length $track: no answer \(track past the end of the image\)$"; do
  wait_for "$pattern" 5 || fail "no trace line matching: $pattern"
done
reads=$(grep -Ec "${t}READ drive 0 track [0-9]+ length $track: block sent" "$work/server.txt")
[ "$reads" -eq $tracks ] || fail "$reads traced reads of drive 0, not the dump's $tracks"
pass "trace lines for STAT, READ, WRIT, a refused write and a read past the end"

stop_server
for pattern in \
    "^vorlane-headless: drive 0: $((tracks + 0)) reads, $((tracks + 1)) writes, [0-9]+ errors$" \
    "^vorlane-headless: drive 1: $tracks reads, 0 writes, [0-9]+ errors$"; do
  grep -Eq "$pattern" "$work/server.txt" || fail "no summary line at exit matching: $pattern"
done
pass "SIGTERM: status 0 and a summary line per drive"

# A lost and returned port behind a link: socat makes two joined pseudo-terminals under stable
# names, the server on one, the board on the other. Ending socat takes both away and removes
# the names; a new socat makes new pseudo-terminals under the same names, as a replugged adapter
# comes back under its /dev/serial/by-id name.
start_socat() {
  socat PTY,link="$work/server-port",raw,echo=0 PTY,link="$work/board-port",raw,echo=0 &
  socat_pid=$!
  local i
  for ((i = 0; i < 50; i++)); do
    [ -e "$work/server-port" ] && [ -e "$work/board-port" ] && return 0
    sleep 0.1
  done
  fail "socat made no pseudo-terminals"
}
start_socat
: > "$work/server.txt"
# 460800, not the default 403200: 403200 is no standard termios speed, so Qt sets it with
# TCSETS2, which qemu-user (7.2 in Debian 12) does not pass on (ENOSYS), and its fallback,
# TIOCGSERIAL, is refused by a pseudo-terminal. A Pi's own kernel takes TCSETS2.
"${qemu[@]}" "$headless" --port "$work/server-port" --speed 460800 --drive 0="$work/served.dsk" \
  > "$work/server.txt" 2>&1 &
server_pid=$!
wait_for ' serving ' 60 || fail "the arm64 server did not serve $work/server-port"
out=$("$board" --port "$work/board-port" --speed 460800 --timeout 5000 stat) || fail "stat over socat failed: $out"
[ "$out" = "0x0001 (drives 0)" ] || fail "stat over socat said '$out'"
first_pts=$(readlink "$work/server-port")

kill "$socat_pid"; wait "$socat_pid" 2>/dev/null || true; socat_pid=
wait_for "lost the port $work/server-port" 15 || fail "the server did not say it lost the port"
kill -0 "$server_pid" 2>/dev/null || fail "the server ended when its port went away"
start_socat
[ "$(readlink "$work/server-port")" != "$first_pts" ] || echo "  (socat reused $first_pts)"
wait_for "the port $work/server-port is back" 15 || fail "the server did not say the port is back"
grep -n 'lost the port\|is back' "$work/server.txt" | sed 's/^/    /'
out=$("$board" --port "$work/board-port" --speed 460800 --timeout 5000 read 0 5 $track "$work/back.bin" 2>&1) ||
  fail "a read after the port came back failed: $out"
cmp -s "$work/back.bin" "$work/track.bin" || fail "the track read after the port came back is wrong"
pass "lost and returned port behind a link; served again after it came back"

stop_server
grep -Eq '^vorlane-headless: drive 0: 1 reads, 0 writes, 0 errors$' "$work/server.txt" ||
  fail "no summary line for drive 0 after the second run"
pass "SIGTERM after the port's return: status 0 and the summary"
echo "emulated test passed"
