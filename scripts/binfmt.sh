# Sourced by the scripts that run foreign binaries by exec (test-cross,
# test-router): the end-to-end tests exec the daemons and the command-line
# tools, which only the kernel can hand to qemu-user.
#
#   binfmt_register QEMU   (arm, aarch64, s390x, mips, ...)
#
# Registers Debian's qemu-QEMU-static with binfmt_misc (mounting it first
# when it is not), from its /usr/lib/binfmt.d entry. Returns 0 when the
# kernel hands such binaries to it; else prints why, in words, and
# returns 1.
binfmt_register() {
  local qemu=$1 bm=/proc/sys/fs/binfmt_misc conf
  if [ ! -e "$bm/qemu-$qemu" ]; then
    if [ ! -e "$bm/register" ] && ! mount -t binfmt_misc binfmt_misc "$bm" 2>/dev/null; then
      echo "cannot mount binfmt_misc to register qemu-$qemu"
      return 1
    fi
    conf=/usr/lib/binfmt.d/qemu-$qemu.conf
    if [ ! -e "$bm/qemu-$qemu" ] && [ -f "$conf" ]; then
      grep -v '^#' "$conf" >"$bm/register" 2>/dev/null
    fi
    if [ ! -e "$bm/qemu-$qemu" ]; then
      echo "cannot register qemu-$qemu with binfmt_misc"
      return 1
    fi
  fi
  if ! grep -qx enabled "$bm/qemu-$qemu"; then
    echo "qemu-$qemu is registered with binfmt_misc but disabled"
    return 1
  fi
}
