#!/usr/bin/env bash
# netlink_includes.sh <source dir>
# Every plugin file that calls into the netlink library includes the header
# that declares each call, as libnl-tiny splits them: its headers include
# less of each other than Debian's libnl-3, so a call that builds here only
# through a header's own includes fails on the router.
set -euo pipefail
src=$1
# call prefix -> the libnl-tiny header that declares it
rules=(
  'nla_:netlink/attr.h'
  'nlmsg_:netlink/msg.h'
  'nl_cb_:netlink/handlers.h'
  'nl_socket_:netlink/socket.h'
  'nl_connect:netlink/netlink.h'
  'nl_recvmsgs:netlink/netlink.h'
  'nl_send:netlink/netlink.h'
  'nl_wait_for_ack:netlink/netlink.h'
)
fail=0
checked=0
for f in "$src"/router/plugin/*/*.{cc,h}; do
  [ -e "$f" ] || continue
  code=$(sed -e 's://.*$::' "$f")
  for rule in "${rules[@]}"; do
    prefix=${rule%%:*} header=${rule#*:}
    grep -qE "\\b${prefix}[a-z_]*[[:space:]]*\\(" <<<"$code" || continue
    checked=$((checked + 1))
    if ! grep -qE "^[[:space:]]*#include[[:space:]]*<${header}>" "$f"; then
      echo "${f#"$src"/}: calls ${prefix}* without including <${header}>"
      fail=1
    fi
  done
done
[ "$checked" -gt 0 ] || { echo "no netlink calls found: the check looks at nothing"; exit 1; }
exit $fail
