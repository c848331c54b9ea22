#!/usr/bin/env bash
# The Windows zip proven under Wine on Xvfb, as a Windows user would start it: unpacked into a
# fresh Wine prefix, nothing else installed.
#   tests/windows/wine_test.sh ZIP BOARD [SCREENSHOT]
# BOARD is the Linux vorlane-board; SCREENSHOT, if given, is where the window's picture goes.
# socat joins two pseudo-terminals: Wine has one as COM1 ($WINEPREFIX/dosdevices/com1 links to
# it), the board simulator sits on the other. The test then checks:
#   - the program imports nothing but Windows' own DLLs, and carries its version;
#   - the window opens with its caption, 512 x 575 with its frame, and its controls;
#   - the port list's probe of COM1 to COM32 finds COM1 and the window opens it at start;
#   - Load, clicked with the mouse, opens the Open dialog, and the image loaded through it is
#     served: STAT gives its drive, a track reads back byte for byte, a track written lands in
#     the image file;
#   - tcp-listen:127.0.0.1:PORT typed into the port box is served as an emulator on the same
#     machine would use it: the board simulator connects over TCP, STAT, a read and a write go
#     through, and COM1 typed in again serves the board there once more;
#   - a right-click on drive 1's panel opens its menu; "New blank image…" (its key N) asks where
#     in the save dialog and makes a 77-track image of exactly 337,568 bytes, which is served at
#     once; "Write-protect" (its key W) then makes the board's track writes to it refused;
#   - closing the window leaves the four settings in the registry as strings, and beside them the
#     drives' images and protection; the next start opens the same port at the same speed, with
#     the window in the same place and both images loaded again, drive 1 still protected.
# Exits non-zero, saying what failed, on the first fault; the work folder stays for a look.
set -euo pipefail

zip=$(realpath "${1:?usage: wine_test.sh ZIP BOARD [SCREENSHOT]}")
board=$(realpath "${2:?usage: wine_test.sh ZIP BOARD [SCREENSHOT]}")
screenshot=${3:-}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
caption="Vorlane Serial Drive Server"
track=4384
tracks=77

work=$(dirname "$zip")/wine-test
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=
socat_pid=
program_pid=
cleanup() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  [ -z "$socat_pid" ] || kill "$socat_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

fail() {
  echo "Wine test FAILED: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then
    xwd -root -silent 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$work/failed.png" 2>/dev/null &&
      echo "  the screen then: $work/failed.png" >&2
  fi
  exit 1
}
pass() { echo "  ok: $*"; }

# Tries a check every 0.2 s for up to SECONDS.
until_true() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 5; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

# --- The zip, unpacked -------------------------------------------------------------------------
(cd "$work" && cmake -E tar xf "$zip")
exe=$(find "$work" -name vorlane-server.exe | head -n 1)
[ -n "$exe" ] || fail "no vorlane-server.exe in $zip"
echo "Wine test of $(basename "$zip") ($(du -k "$zip" | cut -f1) KiB)"

# --- A display and a fresh Wine prefix ---------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
until_true 10 test -s "$work/display" || fail "Xvfb did not start"
DISPLAY=":$(cat "$work/display")"
export DISPLAY
"$wine" wineboot --init >"$work/wineboot.log" 2>&1 || fail "wineboot failed"
"$wineserver" -w
# No window manager runs here, so Wine draws the windows' frames and captions itself, as Windows
# would: the screenshot shows the caption, and the X window is the whole window.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 ||
  fail "reg add of Wine's window handling failed"

# Everything the program loads must be a DLL that Windows itself has (a fresh prefix has Wine's
# stand-ins for exactly those), or an API set (api-ms-win-...), a name Windows' loader maps to one
# of its own DLLs and Wine's does the same from its schema; Qt's and MinGW's are inside the
# program. That the names resolve shows when the program starts below.
system32="$WINEPREFIX/drive_c/windows/system32"
while read -r dll; do
  case "${dll,,}" in api-ms-win-*.dll | ext-ms-win-*.dll) continue ;; esac
  [ -e "$system32/${dll,,}" ] || fail "vorlane-server.exe needs $dll, which is not part of Windows"
done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
pass "imports only Windows' own DLLs: $(x86_64-w64-mingw32-objdump -p "$exe" |
  sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
resource_version=$(strings -n 2 -el "$exe" | grep -A1 -x FileVersion | tail -n 1)
program_version=$("$wine" "$exe" --version 2>/dev/null | tr -d '\r' | sed -n 's/^vorlane-server //p')
[ -n "$resource_version" ] && [ "$resource_version" = "$program_version" ] ||
  fail "version resource '$resource_version', program says '$program_version'"
strings -n 2 -el "$exe" | grep -x "$caption" >/dev/null || fail "no FileDescription '$caption' in the resources"
pass "version resource $resource_version, as --version says"

# Windows' own view of the window (tests/windows/window_rect.c): Wine shows only the client area
# as an X window and keeps the frame to itself.
x86_64-w64-mingw32-gcc -municode -O1 -static -o "$work/window_rect.exe" \
  "$(dirname "$0")/window_rect.c" || fail "window_rect.c did not build"
window_rect() { "$wine" "$work/window_rect.exe" "$caption" "$@" 2>/dev/null | tr -d '\r'; }
window_place() { window_rect "$@" | sed -n 's/.* at \([0-9-]*,[0-9-]*\) .*/\1/p'; }

# --- COM1 on a pseudo-terminal -----------------------------------------------------------------
socat PTY,link="$work/com1",raw,echo=0 PTY,link="$work/board",raw,echo=0 2>"$work/socat.log" &
socat_pid=$!
until_true 10 test -e "$work/com1" -a -e "$work/board" || fail "socat made no pseudo-terminals"
pts=$(readlink -f "$work/com1")
# Wine makes its COM links anew at each start, from this key first.
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$pts" /f >/dev/null 2>&1 ||
  fail "reg add of the port failed"
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w

# --- The first start: defaults ------------------------------------------------------------------
head -c $((track * tracks)) /dev/urandom >"$work/image.dsk"
cp "$work/image.dsk" "$work/original.dsk"
wine_image='Z:'$(printf '%s' "$work/image.dsk" | tr / '\\')

start_program() {
  "$wine" "$exe" >"$work/program-$1.log" 2>&1 &
  program_pid=$!
  window=
  find_window() { window=$(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | head -n 1); [ -n "$window" ]; }
  until_true 60 find_window || fail "no window '$caption' appeared ($1 start)"
}
stop_program() {
  # WM_CLOSE to its windows, as the close button sends it: the window's own close path runs.
  "$wine" taskkill /im vorlane-server.exe >/dev/null 2>&1 || fail "taskkill could not reach the program"
  local status=0
  wait "$program_pid" || status=$?
  program_pid=
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
  "$wineserver" -w
}

start_program first
[ -L "$WINEPREFIX/dosdevices/com1" ] && [ "$(readlink "$WINEPREFIX/dosdevices/com1")" = "$pts" ] ||
  fail "dosdevices/com1 is not a link to $pts: $(find "$WINEPREFIX/dosdevices/" -iname "com*" -printf "%f -> %l ")"
pass "dosdevices/com1 -> $pts"
rect=$(until_true 10 window_rect >/dev/null && window_rect) || fail "Windows knows no window '$caption'"
[[ "$rect" == "window 512x575 "* ]] || fail "the window is not 512 x 575 with its frame: $rect"
pass "window '$caption': $rect"
# The frame's side border and caption height, from the window's and its client area's sizes.
client_width=$(sed -n 's/.* client \([0-9]*\)x.*/\1/p' <<<"$rect")
client_height=$(sed -n 's/.* client [0-9]*x\([0-9]*\).*/\1/p' <<<"$rect")
border=$(((512 - client_width) / 2))
caption_height=$((575 - client_height - border))

# The port opened at start is the default, COM1, found by the probe: the board is answered.
board_stat() { "$board" --port "$work/board" --speed "$1" --timeout 3000 stat 2>&1; }
out=$(until_true 20 board_stat 403200 >/dev/null && board_stat 403200) ||
  fail "the board had no answer through COM1 at 403200: $out; the program said: $(cat "$work/program-first.log")"
[[ "$out" == 0x0000* ]] || fail "STAT with no image said '$out'"
pass "COM1 offered by the probe and opened at start; STAT answered: $out"

# Load: a click with the mouse on the drive 0 panel's button (client 32,108, 45 x 25: its middle
# is 54,120), the Open dialog, the image's path typed in.
xdotool windowfocus "$window"
sleep 0.5
xdotool mousemove --window "$window" $((border + 54)) $((caption_height + 120)) click 1
dialog=
find_dialog() { dialog=$(xdotool search --onlyvisible --name '^Open$' 2>/dev/null | head -n 1); [ -n "$dialog" ]; }
until_true 20 find_dialog || fail "Load opened no Open dialog"
# Keys go to the focused window through XTEST: Wine takes no synthetic key events.
sleep 1
xdotool windowfocus "$dialog"
xdotool type --delay 10 "$wine_image"
xdotool key Return
until_true 20 bash -c "! xdotool search --onlyvisible --name '^Open\$' >/dev/null 2>&1" ||
  fail "the Open dialog did not close"
out=$(until_true 10 bash -c "[[ \$('$board' --port '$work/board' --timeout 3000 stat 2>&1) == 0x0001* ]]" &&
  board_stat 403200) || fail "STAT after loading drive 0 said '$(board_stat 403200)'"
pass "image loaded into drive 0 through the Open dialog; STAT: $out"

"$board" --port "$work/board" --timeout 3000 read 0 5 $track "$work/read.bin" >/dev/null ||
  fail "reading track 5 failed"
cmp -s "$work/read.bin" <(tail -c +$((5 * track + 1)) "$work/original.dsk" | head -c $track) ||
  fail "track 5 read is not the image's track 5"
pass "track 5 read byte for byte"
head -c $track /dev/urandom >"$work/written.bin"
out=$("$board" --port "$work/board" --timeout 3000 write 0 9 $track "$work/written.bin" 2>&1) ||
  fail "writing track 9 failed: $out"
# Track N of the image file as it is now, against a file of one track.
track_in_image() { cmp -s "$2" <(tail -c +$(($1 * track + 1)) "$work/image.dsk" | head -c $track); }
until_true 10 track_in_image 9 "$work/written.bin" || fail "track 9 written is not in the image file"
cmp -s <(head -c $((9 * track)) "$work/image.dsk") <(head -c $((9 * track)) "$work/original.dsk") &&
  cmp -s <(tail -c +$((10 * track + 1)) "$work/image.dsk") <(tail -c +$((10 * track + 1)) "$work/original.dsk") ||
  fail "writing track 9 changed other tracks"
pass "track 9 written into the image file ($out), the others unchanged"

# The drive's own menu: a right-click in drive 1's panel, right of its buttons (client 452,259;
# the panel's frame is 12,164, 477 x 105), then its entries by their keys.
blank="$work/blank.dsk"
wine_blank='Z:'$(printf '%s' "$blank" | tr / '\\')
drive_menu() {
  xdotool windowfocus "$window"
  sleep 0.5
  xdotool mousemove --window "$window" $((border + 452)) $((caption_height + 259)) click 3
  sleep 1
  xdotool key "$1"
}
drive_menu n
find_save() { dialog=$(xdotool search --onlyvisible --name '^New blank image$' 2>/dev/null | head -n 1); [ -n "$dialog" ]; }
until_true 20 find_save || fail "New blank image opened no save dialog"
sleep 1
xdotool windowfocus "$dialog"
xdotool type --delay 10 "$wine_blank"
xdotool key Return
until_true 20 test -f "$blank" || fail "no blank image was made at $blank"
until_true 10 bash -c "[ \$(stat -c %s '$blank') -eq $((77 * track)) ]" ||
  fail "the blank image is $(stat -c %s "$blank") bytes, not $((77 * track))"
[ -z "$(find "$work" -maxdepth 1 -name 'blank.dsk?*')" ] || fail "a temporary file was left beside the blank image"
out=$(until_true 10 bash -c "[[ \$('$board' --port '$work/board' --timeout 3000 stat 2>&1) == 0x0003* ]]" &&
  board_stat 403200) || fail "STAT after the blank image said '$(board_stat 403200)'"
cmp -s "$blank" <(head -c $((77 * track)) /dev/zero) || fail "the blank image is not all zero bytes"
pass "New blank image from drive 1's menu: $(stat -c %s "$blank") bytes of zeros, served (STAT: $out)"
"$board" --port "$work/board" --timeout 3000 write 1 76 $track "$work/written.bin" >/dev/null ||
  fail "writing track 76 of the blank image failed"
until_true 10 bash -c "cmp -s '$work/written.bin' <(tail -c $track '$blank')" ||
  fail "track 76 written is not in the blank image"
drive_menu w
refused() { ! "$board" --port "$work/board" --timeout 3000 write 1 5 $track "$work/written.bin" >"$work/refused.txt" 2>&1 && grep -q "^status 1 " "$work/refused.txt"; }
until_true 10 refused || fail "a track write to the protected drive 1 was not refused: $(cat "$work/refused.txt")"
cmp -s <(head -c $((5 * track + track)) "$blank" | tail -c $track) <(head -c $track /dev/zero) ||
  fail "the refused write changed the protected image"
pass "Write-protect from the menu: the board's write is refused ($(head -n 1 "$work/refused.txt")), the image unchanged"

if [ -n "$screenshot" ]; then
  sleep 1 # the track display follows at the window's next tick
  mkdir -p "$(dirname "$screenshot")"
  xwd -id "$window" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$screenshot" 2>/dev/null
  pass "picture of the window: $screenshot"
fi

# --- A network line typed into the port box ----------------------------------------------------
# The listening port an emulator's serial port connects to, instead of a null-modem driver.
net_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
type_port() {
  xdotool windowfocus "$window"
  sleep 0.5
  # The port box's edit field (68,16, 65 x 21): a click, all of it chosen, the name typed.
  xdotool mousemove --window "$window" $((border + 90)) $((caption_height + 26)) click 1
  sleep 0.3
  xdotool key ctrl+a
  xdotool type --delay 10 "$1"
  xdotool key Return
}
type_port "tcp-listen:127.0.0.1:$net_port"
net_stat() { "$board" --port "tcp:127.0.0.1:$net_port" --timeout 3000 stat 2>&1; }
out=$(until_true 20 bash -c "[[ \$('$board' --port tcp:127.0.0.1:$net_port --timeout 3000 stat 2>&1) == 0x0003* ]]" &&
  net_stat) || fail "no answer over tcp-listen:127.0.0.1:$net_port: $(net_stat)"
"$board" --port "tcp:127.0.0.1:$net_port" --timeout 3000 read 0 5 $track "$work/net-read.bin" >/dev/null ||
  fail "reading track 5 over TCP failed"
cmp -s "$work/net-read.bin" "$work/read.bin" || fail "track 5 read over TCP is not the image's track 5"
head -c $track /dev/urandom >"$work/net-written.bin"
out=$("$board" --port "tcp:127.0.0.1:$net_port" --timeout 3000 write 0 11 $track "$work/net-written.bin" 2>&1) ||
  fail "writing track 11 over TCP failed: $out"
until_true 10 track_in_image 11 "$work/net-written.bin" || fail "track 11 written over TCP is not in the image file"
pass "tcp-listen:127.0.0.1:$net_port typed into the port box: STAT, track 5 read and track 11 written over TCP"
type_port COM1
out=$(until_true 20 board_stat 403200 >/dev/null && board_stat 403200) ||
  fail "COM1 typed in again: no answer: $out"
pass "COM1 typed in again and served: $out"

# Another speed from the list (460.8K, one down) and another place, to be found again.
# A click gives the speed box the focus; the arrow key moves its choice (and would move it in
# the list, were the list to open: Return then takes it).
xdotool windowfocus "$window"
sleep 0.5
xdotool mousemove --window "$window" $((border + 308)) $((caption_height + 22)) click 1
sleep 0.5
xdotool key Down Return
until_true 10 bash -c "stty -F '$pts' speed | grep -qx 460800" ||
  fail "COM1 is not at 460800 after choosing 460.8K: $(stty -F "$pts" speed)"
before=$(window_place)
window_rect 150 90 >/dev/null
sleep 1
place=$(window_place)
[ -n "$place" ] && [ "$place" != "$before" ] || fail "the window did not move from $before: $(window_rect)"
pass "460.8K chosen (the pseudo-terminal is at 460800), window moved to $place"
stop_program

# --- The registry -------------------------------------------------------------------------------
"$wine" reg query 'HKCU\Software\Kestrova\Vorlane_Server' >"$work/registry.txt" 2>&1 ||
  fail "no key HKEY_CURRENT_USER\\Software\\Kestrova\\Vorlane_Server after closing"
tr -d '\r' <"$work/registry.txt" >"$work/registry.clean"
value() { sed -n "s/^ *$1 *REG_SZ *//p" "$work/registry.clean"; }
for name in ComName BaudIndex FormTop FormLeft; do
  [ -n "$(value $name)" ] || fail "no string value $name: $(cat "$work/registry.clean")"
done
[ "$(value ComName)" = COM1 ] || fail "ComName is '$(value ComName)'"
[ "$(value BaudIndex)" = 1 ] || fail "BaudIndex is '$(value BaudIndex)', not 1 (460.8K)"
# The place saved is the corner of the frame as one sees it; Windows' rectangle of the window
# starts further left by the resize border, which is invisible on Windows 10 and under Wine.
[ "$(value FormLeft),$(value FormTop)" = "$((${place%,*} + border)),${place#*,}" ] ||
  fail "FormLeft,FormTop are $(value FormLeft),$(value FormTop), the window was at $place (border $border)"
pass "registry: ComName=$(value ComName) BaudIndex=$(value BaudIndex) FormTop=$(value FormTop) FormLeft=$(value FormLeft), all REG_SZ"
# The drives' values beside them, as strings too, the paths as Windows writes them.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
[ "$(value Disk0Image)" = "$(windows_path "$work/image.dsk")" ] || fail "Disk0Image is '$(value Disk0Image)'"
[ "$(value Disk1Image)" = "$(windows_path "$blank")" ] || fail "Disk1Image is '$(value Disk1Image)'"
[ "$(value Disk0WriteProtect),$(value Disk1WriteProtect),$(value Disk2WriteProtect),$(value Disk3WriteProtect)" = "0,1,0,0" ] ||
  fail "the drives' protection is '$(value Disk0WriteProtect),$(value Disk1WriteProtect),$(value Disk2WriteProtect),$(value Disk3WriteProtect)'"
! grep -q "Disk2Image\|Disk3Image" "$work/registry.clean" || fail "an empty drive has an image in the registry"
pass "registry: Disk0Image=$(value Disk0Image) Disk1Image=$(value Disk1Image), protection 0,1,0,0, all REG_SZ"

# --- The second start: as it was left -----------------------------------------------------------
stty -F "$pts" 9600
start_program second
until_true 20 bash -c "stty -F '$pts' speed | grep -qx 460800" ||
  fail "the second start did not open COM1 at 460800: $(stty -F "$pts" speed)"
out=$(board_stat 460800) || fail "the board had no answer after the second start: $out"
again=$(window_place)
[ "$again" = "$place" ] || fail "the window opened at $again, not where it was closed ($place)"
[[ "$out" == 0x0003* ]] || fail "the second start did not load both images again: STAT $out"
"$board" --port "$work/board" --speed 460800 --timeout 3000 write 1 5 $track "$work/written.bin" >"$work/refused.txt" 2>&1 &&
  fail "drive 1 took a track write after the restart: it was protected"
grep -q "^status 1 " "$work/refused.txt" || fail "drive 1's write after the restart: $(cat "$work/refused.txt")"
pass "second start: COM1 at 460800 (STAT: $out, both images back, drive 1 still protected), window at $again"
stop_program
echo "Wine test passed"
