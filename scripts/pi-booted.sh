#!/usr/bin/env bash
# The arm64 headless package on a booted Debian 12 arm64, as on a Raspberry Pi with the 64-bit
# Raspberry Pi OS: qemu-system-aarch64 (-M virt -cpu max, software emulation) boots the arm64
# kernel of a minimal Debian image made here, with qemu's emulated FTDI USB serial adapter (the
# guest's own ftdi_sio driver) whose far end is a pseudo-terminal where the native vorlane-board
# plays the board. The package goes in with apt; then the service must be active with nothing
# edited, answer STAT, read a track equal to the image and write one that lands in the guest's
# file. Too slow for CI's limit (the figures are in the README); run by hand:
#   scripts/pi-booted.sh
# Runs as root. Builds (or reuses) the package with scripts/pi.sh --package-only in build/pi and
# the native vorlane-board in build/native. What it changes on this machine:
#   - what pi.sh changes (dpkg's arm64 architecture, the cross compiler, the arm64 Qt);
#   - installs qemu-system-arm (qemu-system-aarch64) and qemu-user-static with binfmt-support;
#   - mounts binfmt_misc if it is not mounted, and qemu-user-static registers its handlers in it,
#     so that this machine's kernel runs arm64 programs through qemu (mmdebstrap runs the arm64
#     packages' scripts that way); `update-binfmts --disable qemu-aarch64` undoes that;
#   - caches the image in $VORLANE_QEMU_CACHE (by default /var/cache/vorlane-qemu), beside the
#     amd64 booted test's, keyed by what goes into it.
# Exits non-zero, saying what failed, on the first fault; prints each step's time and the total.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[ "$(id -u)" -eq 0 ] || { echo "pi-booted.sh: run as root (mmdebstrap makes the image)" >&2; exit 1; }

started=$SECONDS
step_started=$(date +%s.%N)
step() {
  local now
  now=$(date +%s.%N)
  printf 'pi-booted.sh: %s (%.1f s; %d s in all)\n' "$1" "$(echo "$now - $step_started" | bc)" \
    "$((SECONDS - started))"
  step_started=$now
}
fail() {
  echo "pi-booted.sh FAILED: $*" >&2
  if [ -n "${ssh_port:-}" ] && guest true 2>/dev/null; then
    echo "--- the service's journal:" >&2
    guest 'journalctl -u vorlane-headless --no-pager -n 30 -o cat' >&2 || true
  elif [ -f "${work:-/nonexistent}/console.log" ]; then
    echo "--- the guest's console:" >&2
    tail -n 20 "$work/console.log" >&2
  fi
  exit 1
}
pass() { echo "  ok: $*"; }

# --- What this needs beyond pi.sh's packages, then the package itself.
needed=(qemu-system-arm qemu-user-static binfmt-support arch-test qemu-utils mmdebstrap e2fsprogs
        openssh-client python3 bc)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "pi-booted.sh: installing ${missing[*]}"
  log=$(mktemp)
  { apt-get -o DPkg::Lock::Timeout=600 update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
      --no-install-recommends "${missing[@]}"; } >"$log" 2>&1 || { cat "$log" >&2; fail "installing failed"; }
  rm -f "$log"
fi
if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
  echo "pi-booted.sh: mounting binfmt_misc"
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || fail "binfmt_misc cannot be mounted here"
fi
[ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ] || update-binfmts --enable qemu-aarch64 >/dev/null 2>&1 || true
arch-test arm64 >/dev/null 2>&1 || fail "this machine cannot run arm64 programs (binfmt_misc, qemu-user-static)"
step "packages in place, arm64 programs run here"

# The compiler's output goes to build/pi-booted.log; pi.sh's own steps are shown.
mkdir -p build
PI_JOBS=${PI_JOBS:-4} scripts/pi.sh --package-only >build/pi-booted.log 2>&1 ||
  { tail -n 30 build/pi-booted.log >&2; fail "scripts/pi.sh could not make the package"; }
grep -E '^(pi\.sh|Package|Version|Architecture|Depends):' build/pi-booted.log | sed 's/^/  /'
debs=(build/pi/vorlane-headless_*_arm64.deb)
deb=$root/${debs[0]}
board=$root/build/native/src/board/vorlane-board
[ -f "$deb" ] || fail "no arm64 package in build/pi"
[ -x "$board" ] || fail "no native vorlane-board in build/native"
step "the arm64 package built"

# --- The image: Debian 12 arm64 with its kernel, systemd, udev, ssh and the package's libraries,
# so that apt installs the package with no network in the guest.
recipe=1
packages=(systemd-sysv dbus udev kmod linux-image-arm64 openssh-server adduser init-system-helpers
          libqt6core6 libqt6network6 libqt6serialport6)
cache=${VORLANE_QEMU_CACHE:-/var/cache/vorlane-qemu}
mkdir -p "$cache"
key=$(printf '%s\n' arm64 "$recipe" "${packages[@]}" | sha256sum | cut -c1-12)
image=$cache/debian12-arm64-$key
if [ ! -f "$image/disk.ext4" ]; then
  echo "pi-booted.sh: making the Debian 12 arm64 image in $image (once; later runs reuse it)"
  rm -rf "$image.new"
  mkdir -p "$image.new"
  ssh-keygen -q -t ed25519 -N '' -C vorlane-pi-booted -f "$image.new/key"
  # The machine's own apt sources and settings: the same archive the rest of the set-up uses.
  aptopts=()
  for conf in /etc/apt/apt.conf.d/*; do aptopts+=("--aptopt=$conf"); done
  sources=/etc/apt/sources.list.d/debian.sources
  [ -f "$sources" ] || sources=/etc/apt/sources.list
  tree=$image.new/root
  if ! mmdebstrap --quiet --arch=arm64 --variant=apt --mode=root "${aptopts[@]}" \
       --include="$(IFS=,; echo "${packages[*]}")" bookworm "$tree" "$sources" \
       >"$image.new/mmdebstrap.log" 2>&1; then
    tail -n 30 "$image.new/mmdebstrap.log" >&2
    fail "mmdebstrap could not make the image"
  fi
  echo vorlane-guest >"$tree/etc/hostname"
  printf '127.0.1.1 vorlane-guest\n' >>"$tree/etc/hosts"
  printf '/dev/vda / ext4 defaults 0 1\n' >"$tree/etc/fstab"
  mkdir -p "$tree/etc/systemd/network" "$tree/root/.ssh"
  printf '[Match]\nName=en*\n[Network]\nDHCP=yes\n' >"$tree/etc/systemd/network/10-guest.network"
  chroot "$tree" systemctl enable systemd-networkd >/dev/null 2>&1
  install -m 600 "$image.new/key.pub" "$tree/root/.ssh/authorized_keys"
  chmod 700 "$tree/root/.ssh"
  cp "$tree"/boot/vmlinuz-* "$image.new/vmlinuz"
  cp "$tree"/boot/initrd.img-* "$image.new/initrd.img"
  mke2fs -q -t ext4 -L guest -d "$tree" "$image.new/disk.ext4" 3G >/dev/null
  rm -rf "$tree"
  rm -rf "$image"
  mv "$image.new" "$image"
  # An arm64 image of an earlier recipe is of no more use (the amd64 test's are its own).
  for old in "$cache"/debian12-arm64-*; do
    [ "$old" = "$image" ] || rm -rf "$old"
  done
  step "image made"
fi

# --- The machine: its disk a copy-on-write layer over the cached image, ssh on a forwarded
# loopback port (the guest reaches nothing else), the adapter on a USB 3 controller.
work=$(mktemp -d)
qemu_pid=
holder_pid=
cleanup() {
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null || true
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ssh_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
qemu-img create -q -f qcow2 -F raw -b "$image/disk.ext4" "$work/disk.qcow2"
# pauth-impdef: the pointer authentication of -cpu max computed the cheap way, which emulates
# several times faster than the architected algorithm and changes nothing the guest relies on.
cpu=max,pauth-impdef=on
qemu-system-aarch64 -M virt -cpu "$cpu" -m 1024 -smp 2 -display none -monitor none \
  -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
  -append "root=/dev/vda rw console=ttyAMA0" \
  -drive "file=$work/disk.qcow2,if=none,id=disk,format=qcow2" -device virtio-blk-pci,drive=disk \
  -netdev "user,id=net,restrict=on,hostfwd=tcp:127.0.0.1:$ssh_port-:22" \
  -device virtio-net-pci,netdev=net \
  -device qemu-xhci,id=xhci -chardev pty,id=ftdi \
  -device usb-serial,id=adapter,chardev=ftdi,bus=xhci.0,serial=A10VORL1 \
  -serial "file:$work/console.log" >"$work/qemu.txt" 2>&1 &
qemu_pid=$!
for _ in $(seq 50); do grep -q 'redirected to /dev/pts/' "$work/qemu.txt" 2>/dev/null && break; sleep 0.1; done
pty=$(sed -n 's|.*redirected to \(/dev/pts/[0-9]*\) (label ftdi).*|\1|p' "$work/qemu.txt")
[ -n "$pty" ] || fail "qemu made no pseudo-terminal for the adapter: $(cat "$work/qemu.txt")"
# qemu shows the adapter to the guest while something holds the pseudo-terminal's far end open,
# as a cable plugged into a board would be: this holds it for the whole run.
sleep infinity <>"$pty" &
holder_pid=$!
echo "pi-booted.sh: qemu-system-aarch64 -M virt -cpu $cpu (software emulation)"

# qemu's forward takes a connection while the guest is rebooting and ssh then waits for a banner
# that never comes, past its ConnectTimeout: every call is bounded.
guest() {
  timeout "${guest_timeout:-120}" ssh -q -o BatchMode=yes -o ConnectTimeout=10 -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -i "$image/key" -p "$ssh_port" \
    root@127.0.0.1 "$@"
}
to_guest() {
  scp -q -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o LogLevel=ERROR -i "$image/key" -P "$ssh_port" "$1" "root@127.0.0.1:$2"
}
# Waits up to SECONDS for a command in the guest to succeed.
wait_in_guest() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 2; i++)); do
    guest "$@" >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  return 1
}
# The emulated machine answers several times slower than a Pi: a longer wait for each reply.
b() { "$board" --port "$pty" --timeout 10000 "$@"; }

for ((i = 0; i < 600; i++)); do
  guest_timeout=15 guest true 2>/dev/null && break
  kill -0 "$qemu_pid" 2>/dev/null || fail "qemu ended: $(tail -n 5 "$work/qemu.txt")"
  sleep 1
done
guest true 2>/dev/null || fail "the guest did not answer ssh within 600 s"
step "booted, ssh answers ($(guest 'uname -rm'))"
wait_in_guest 60 'test -e /dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_A10VORL1-if00-port0' ||
  fail "the adapter is not under /dev/serial/by-id/: $(guest 'ls /dev/serial/by-id/ 2>&1')"
pass "the guest's ftdi_sio driver has the adapter"

# --- apt install, and nothing edited.
to_guest "$deb" /root/
guest "DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./$(basename "$deb")" \
  >"$work/install.txt" 2>&1 || { cat "$work/install.txt" >&2; fail "apt-get install failed"; }
step "installed with apt"
[ "$(guest 'dpkg --print-architecture')" = arm64 ] || fail "the guest is not arm64"
[ "$(guest 'systemctl is-enabled vorlane-headless')" = enabled ] || fail "the service is not enabled"
wait_in_guest 60 'systemctl is-active --quiet vorlane-headless' || fail "the service is not active"
stat=$(b stat) || fail "no STAT answer through the adapter with nothing edited"
[ "${stat#0x0000}" != "$stat" ] || fail "STAT said $stat with no drive configured"
pass "installed: enabled, active, served with nothing edited: STAT $stat"

# --- After a boot with the package in: the service active by itself.
boot_id=$(guest 'cat /proc/sys/kernel/random/boot_id')
guest 'systemctl reboot' || true
for ((i = 0; i < 600; i++)); do
  now_id=$(guest_timeout=10 guest 'cat /proc/sys/kernel/random/boot_id' 2>/dev/null) || now_id=
  [ -n "$now_id" ] && [ "$now_id" != "$boot_id" ] && break
  kill -0 "$qemu_pid" 2>/dev/null || fail "qemu ended: $(tail -n 5 "$work/qemu.txt")"
  sleep 1
done
[ -n "$now_id" ] && [ "$now_id" != "$boot_id" ] || fail "the guest did not come back from its reboot"
wait_in_guest 60 'systemctl is-active --quiet vorlane-headless' ||
  fail "after boot the service is $(guest 'systemctl is-active vorlane-headless')"
stat=$(b stat) || fail "no STAT answer after boot"
pass "after a boot the service is active and answers STAT $stat"
step "rebooted, served"

# --- An image, a reload that mounts it, a track read and one written.
track=4384
head -c $((77 * track)) /dev/urandom >"$work/system.dsk"
to_guest "$work/system.dsk" /var/lib/vorlane/images/
guest 'chown vorlane: /var/lib/vorlane/images/system.dsk &&
       printf "0 = /var/lib/vorlane/images/system.dsk\n" >> /etc/vorlane/headless.conf &&
       systemctl reload vorlane-headless'
for _ in $(seq 50); do [ "$(b stat 2>/dev/null | cut -c1-6)" = 0x0001 ] && break; sleep 0.5; done
[ "$(b stat | cut -c1-6)" = 0x0001 ] || fail "after the reload STAT says $(b stat), not drive 0"
pass "a reload mounted drive 0"
b read 0 5 $track "$work/read.bin" >/dev/null || fail "READ of drive 0 track 5 got no answer"
cmp -s "$work/read.bin" <(tail -c +$((5 * track + 1)) "$work/system.dsk" | head -c $track) ||
  fail "drive 0 track 5 as read differs from the image"
pass "a track read through the emulated adapter is the image's"
head -c $track /dev/urandom >"$work/track.bin"
b write 0 7 $track "$work/track.bin" >/dev/null || fail "WRIT of drive 0 track 7 failed"
[ "$(guest "dd if=/var/lib/vorlane/images/system.dsk bs=$track skip=7 count=1 status=none | sha256sum")" = \
  "$(sha256sum <"$work/track.bin")" ] || fail "the track written is not in the guest's file"
pass "a track written lands in the guest's file"
b bench --drive 0 --samples 20 --passes 1 >"$work/bench.txt" 2>&1 || { cat "$work/bench.txt" >&2; fail "the bench failed"; }
step "checked STAT, a read and a write"
guest 'systemctl poweroff' || true

echo "pi-booted.sh: figures through the emulated adapter"
sed 's/^/  /' "$work/bench.txt"
echo "pi-booted.sh: passed in $((SECONDS - started)) s"
