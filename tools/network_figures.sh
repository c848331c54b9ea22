#!/usr/bin/env bash
# Prints what a network line costs the board, in one run: vorlane-board bench (STAT, READ and
# WRIT round trips and 77-track passes, each beside the pseudo-terminal floor the bench measures
# itself) against vorlane-headless on three lines:
#   - --virtual, the pseudo-terminal the server makes (the line the floor is for);
#   - tcp-listen:127.0.0.1:PORT, the board connecting over loopback TCP (an emulator's way);
#   - rfc2217:127.0.0.1:PORT through Debian's ser2net (telnet(rfc2217),tcp(nodelay), without its
#     chardelay), with the board on a socat pseudo-terminal pair behind it, as a board behind a
#     serial server; CHARDELAY=true measures ser2net as it is by default.
#   tools/network_figures.sh [BUILD_DIR]     (default build/release; needs ser2net and socat)
set -euo pipefail
build=${1:-build/release}
headless=$build/src/headless/vorlane-headless
board=$build/src/board/vorlane-board
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
head -c $((77 * 4384)) /dev/urandom >"$work/bench.dsk"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() { for _ in $(seq 100); do grep -q "$1" "$2" && return 0; sleep 0.1; done; cat "$2" >&2; return 1; }
bench() {
  echo "== $1"
  "$board" --port "$2" bench --samples 500 --passes 3
  echo
}

"$headless" --virtual --drive "0=$work/bench.dsk" >"$work/virtual.out" 2>&1 &
pids+=($!)
wait_for serving "$work/virtual.out"
bench "pseudo-terminal (--virtual)" "$(sed -n 's/.*serving \([^ ]*\) at.*/\1/p' "$work/virtual.out")"
kill "${pids[-1]}"

port=$(free_port)
"$headless" --port "tcp-listen:127.0.0.1:$port" --drive "0=$work/bench.dsk" >"$work/listen.out" 2>&1 &
pids+=($!)
wait_for serving "$work/listen.out"
bench "tcp-listen:127.0.0.1:$port (the board over loopback TCP)" "tcp:127.0.0.1:$port"
kill "${pids[-1]}"

socat pty,raw,echo=0,link="$work/device" pty,raw,echo=0,link="$work/board" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/device" ] && [ -e "$work/board" ] && break; sleep 0.1; done
port=$(free_port)
cat >"$work/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &board
  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1,$port
  connector: serialdev,$work/device,460800n81,local
  options:
    chardelay: ${CHARDELAY:-false}
YAML
ser2net -n -c "$work/ser2net.yaml" -P "$work/ser2net.pid" 2>/dev/null &
pids+=($!)
"$headless" --port "rfc2217:127.0.0.1:$port" --speed 460800 --drive "0=$work/bench.dsk" \
  >"$work/rfc2217.out" 2>&1 &
pids+=($!)
wait_for "is back" "$work/rfc2217.out"
bench "rfc2217:127.0.0.1:$port through ser2net (the board on a pseudo-terminal behind it)" \
  "$work/board"
