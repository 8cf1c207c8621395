// Source 1: the kernel's neighbour table (ARP and IPv6 neighbour caches),
// dumped over route netlink. Only calls that libnl-tiny has too.
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <string.h>
#include <sys/socket.h>

// Each header for the calls it declares: libnl-tiny's headers include
// less of each other than libnl's.
extern "C" {
#include <netlink/attr.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
}

#include "hosts/hints.h"

namespace {

constexpr int neighbour_attr_max = 10;
constexpr uint8_t neighbour_state_noarp_mask = 0xBF;  // every state bit but NUD_NOARP

struct host_hints *neighbour_request(void *arg) {
  return static_cast<struct host_hints *>(arg);
}

// The request is a dump of every family; the kernel answers with one
// multipart stream that ends in NLMSG_DONE.
struct nl_msg *neighbour_dump_msg() {
  struct nl_msg *msg = nlmsg_alloc_simple(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP);
  if (!msg)
    return nullptr;
  struct ndmsg ndm = {};
  if (nlmsg_append(msg, &ndm, sizeof(ndm), 0) < 0) {
    nlmsg_free(msg);
    return nullptr;
  }
  return msg;
}

}  // namespace

int neighbour_cb(struct nl_msg *msg, void *arg) {
  struct host_hints *hh = neighbour_request(arg);
  struct nlmsghdr *nlh = nlmsg_hdr(msg);

  // A reply that is not multipart is the whole answer.
  hh->pending = (nlh->nlmsg_flags & NLM_F_MULTI) ? 1 : 0;

  if (nlh->nlmsg_type != RTM_NEWNEIGH)
    return NL_SKIP;
  if (nlh->nlmsg_len < NLMSG_LENGTH(sizeof(struct ndmsg)))
    return NL_SKIP;

  const auto *ndm = static_cast<const struct ndmsg *>(nlmsg_data(nlh));
  if (ndm->ndm_family != AF_INET && ndm->ndm_family != AF_INET6)
    return NL_SKIP;
  // NOARP without another state: the kernel's own multicast and broadcast
  // entries, which name no neighbouring host.
  if (!(ndm->ndm_state & neighbour_state_noarp_mask))
    return NL_SKIP;

  struct nlattr *tb[neighbour_attr_max + 1] = {};
  if (nlmsg_parse(nlh, sizeof(struct ndmsg), tb, neighbour_attr_max, nullptr) < 0)
    return NL_SKIP;
  struct nlattr *dst = tb[NDA_DST];
  struct nlattr *lladdr = tb[NDA_LLADDR];
  if (!dst || !lladdr)
    return NL_SKIP;

  // Devices without a six-byte hardware address (tun, for one) carry a
  // shorter link-layer attribute; such entries name no MAC.
  const int addr_len = ndm->ndm_family == AF_INET ? 4 : 16;
  if (nla_len(lladdr) < 6 || nla_len(dst) < addr_len)
    return NL_SKIP;

  struct host_hint *hint = host_hint_get(hh, static_cast<const uint8_t *>(nla_data(lladdr)));
  if (!hint)
    return NL_SKIP;
  if (ndm->ndm_family == AF_INET)
    host_hint_set_ipv4(hint, nla_data(dst));
  else
    host_hint_set_ipv6(hint, nla_data(dst));
  return NL_SKIP;
}

int neighbour_finish_cb(struct nl_msg *, void *arg) {
  neighbour_request(arg)->pending = 0;
  return NL_STOP;
}

int neighbour_error_cb(struct sockaddr_nl *, struct nlmsgerr *, void *arg) {
  neighbour_request(arg)->pending = 0;
  return NL_STOP;
}

void hints_from_neighbours(struct host_hints *hh) {
  struct nl_sock *sock = nl_socket_alloc();
  if (!sock)
    return;
  if (nl_connect(sock, NETLINK_ROUTE) < 0) {
    nl_socket_free(sock);
    return;
  }
  struct nl_cb *cb = nl_cb_alloc(NL_CB_DEFAULT);
  if (!cb) {
    nl_socket_free(sock);
    return;
  }
  struct nl_msg *req = neighbour_dump_msg();
  if (!req) {
    nl_cb_put(cb);
    nl_socket_free(sock);
    return;
  }

  nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, neighbour_cb, hh);
  nl_cb_set(cb, NL_CB_FINISH, NL_CB_CUSTOM, neighbour_finish_cb, hh);
  nl_cb_err(cb, NL_CB_CUSTOM, neighbour_error_cb, hh);

  // The socket blocks: the handler waits for the whole dump. A failed send
  // or receive ends the loop too, keeping what was collected.
  hh->pending = 1;
  if (nl_send_auto_complete(sock, req) < 0)
    hh->pending = 0;
  while (hh->pending) {
    if (nl_recvmsgs(sock, cb) < 0)
      break;
  }
  hh->pending = 0;

  nl_socket_free(sock);
  nl_cb_put(cb);
  nlmsg_free(req);
}
