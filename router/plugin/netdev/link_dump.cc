// The kernel's link and address tables from one RTM_GETLINK and one
// RTM_GETADDR dump over route netlink, and from them the interface address
// list as getifaddrs() would have built it. The dumps are read with plain
// socket calls and each message is taken where it lies in the receive
// buffer, its attributes walked with the length checks of the kernel's own
// netlink code: no library object per message, the same code on every
// build.
#include <errno.h>
#include <ifaddrs.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netdev/link_dump_asks.h"
#include "netdev/netdev.h"
#include "netdev/pos_table.h"

// One IPv4 or IPv6 address of the RTM_GETADDR dump.
struct link_dump_addr {
  int32_t index;
  uint8_t family, prefixlen;
  bool has_other, labelled;
  uint8_t local[16];  // the entry's own address
  uint8_t other[16];  // broadcast or peer address
  char label[IFNAMSIZ];
};

// One link's counters of the RTM_GETSTATS dump.
struct link_dump_stats {
  int32_t index;
  uint64_t stats[10];  // in netdev_stat_names order
};

union link_dump_sa {
  struct sockaddr sa;
  struct sockaddr_in in;
  struct sockaddr_in6 in6;
  struct sockaddr_ll ll;
};

// An entry of the address list that the dumps give, shaped as getifaddrs()
// shapes its own.
struct link_dump_ifa {
  struct ifaddrs ifa;
  union link_dump_sa addr, netmask, other;
};

namespace {

// Where each counter of netdev_stat_names lies in the kernel's 64-bit
// statistics record.
constexpr std::array<size_t, 10> link_dump_stat_offsets = {
    offsetof(struct rtnl_link_stats64, rx_bytes),   offsetof(struct rtnl_link_stats64, tx_bytes),
    offsetof(struct rtnl_link_stats64, tx_errors),  offsetof(struct rtnl_link_stats64, rx_errors),
    offsetof(struct rtnl_link_stats64, tx_packets), offsetof(struct rtnl_link_stats64, rx_packets),
    offsetof(struct rtnl_link_stats64, multicast),  offsetof(struct rtnl_link_stats64, collisions),
    offsetof(struct rtnl_link_stats64, rx_dropped), offsetof(struct rtnl_link_stats64, tx_dropped),
};
constexpr size_t link_dump_stats_len = sizeof(uint64_t) * 10;
static_assert(offsetof(struct rtnl_link_stats64, collisions) + sizeof(uint64_t) <=
              link_dump_stats_len);

// The largest message batch the kernel puts in one read of a dump.
constexpr size_t link_dump_recv_len = 32768;

// Grows *array of *cap records of size bytes so that one more fits.
bool link_dump_grow(void **array, uint32_t *cap, uint32_t used, size_t size) {
  if (used < *cap)
    return true;
  uint32_t want = *cap ? *cap * 2 : 64;
  void *grown = realloc(*array, static_cast<size_t>(want) * size);
  if (!grown)
    return false;
  *array = grown;
  *cap = want;
  return true;
}

// The attributes in [start, start + len) by type, as the kernel's
// nla_parse() files them: the flag bits of a type dropped, the last of a
// type counting, types above max and a cut tail left out.
void link_dump_attrs(const struct rtattr **tb, unsigned max, const void *start, int len) {
  for (unsigned i = 0; i <= max; i++)
    tb[i] = nullptr;
  for (auto *rta = static_cast<const struct rtattr *>(start); RTA_OK(rta, len);
       rta = RTA_NEXT(rta, len)) {
    unsigned type = rta->rta_type & NLA_TYPE_MASK;
    if (type <= max)
      tb[type] = rta;
  }
}

// The attributes after a message's family header of hdr_len bytes; false
// when the message is shorter than the header.
bool link_dump_msg_attrs(const struct rtattr **tb, unsigned max, const struct nlmsghdr *nlh,
                         size_t hdr_len) {
  if (nlh->nlmsg_len < NLMSG_LENGTH(hdr_len))
    return false;
  size_t at = NLMSG_SPACE(hdr_len);
  int len = nlh->nlmsg_len > at ? static_cast<int>(nlh->nlmsg_len - at) : 0;
  link_dump_attrs(tb, max, reinterpret_cast<const uint8_t *>(nlh) + at, len);
  return true;
}

int link_dump_attr_len(const struct rtattr *a) {
  return static_cast<int>(RTA_PAYLOAD(a));
}

// The first 32 bits of an attribute of at least that size (4-aligned
// only, as attributes are).
uint32_t link_dump_u32(const struct rtattr *a) {
  uint32_t v;
  memcpy(&v, RTA_DATA(a), sizeof(v));
  return v;
}

// A name attribute as a terminated text, when it fits IFNAMSIZ.
bool link_dump_name(const struct rtattr *a, char out[IFNAMSIZ]) {
  if (!a || link_dump_attr_len(a) < 1 || link_dump_attr_len(a) > IFNAMSIZ)
    return false;
  size_t n =
      strnlen(static_cast<const char *>(RTA_DATA(a)), static_cast<size_t>(link_dump_attr_len(a)));
  if (n == 0 || n >= IFNAMSIZ)
    return false;
  memcpy(out, RTA_DATA(a), n);
  out[n] = '\0';
  return true;
}

// Whether a link's IFLA_LINKINFO names the kind "bridge": the kernel's
// answer to what sysfs tells by a brif/ directory.
bool link_dump_is_bridge(const struct rtattr *linkinfo) {
  if (!linkinfo)
    return false;
  const struct rtattr *info[IFLA_INFO_KIND + 1];
  link_dump_attrs(info, IFLA_INFO_KIND, RTA_DATA(linkinfo), link_dump_attr_len(linkinfo));
  static constexpr char bridge[] = "bridge";  // with its NUL, as the kernel puts it
  return info[IFLA_INFO_KIND] && link_dump_attr_len(info[IFLA_INFO_KIND]) == sizeof(bridge) &&
         memcmp(RTA_DATA(info[IFLA_INFO_KIND]), bridge, sizeof(bridge)) == 0;
}

// The counters of a struct rtnl_link_stats64 attribute (of at least
// link_dump_stats_len bytes), in netdev_stat_names order.
void link_dump_counters(uint64_t out[10], const struct rtattr *a) {
  const auto *stats = static_cast<const uint8_t *>(RTA_DATA(a));
  for (size_t i = 0; i < link_dump_stat_offsets.size(); i++)
    memcpy(&out[i], stats + link_dump_stat_offsets[i], sizeof(uint64_t));  // 4-aligned only
}

}  // namespace

bool link_dump_take_link(struct link_dump *d, const struct nlmsghdr *nlh) {
  const struct rtattr *tb[IFLA_STATS64 + 1];
  if (nlh->nlmsg_type != RTM_NEWLINK ||
      !link_dump_msg_attrs(tb, IFLA_STATS64, nlh, sizeof(struct ifinfomsg)))
    return true;
  if (!link_dump_grow(reinterpret_cast<void **>(&d->links), &d->links_cap, d->n_links,
                      sizeof(*d->links)))
    return false;
  struct link_dump_link *l = &d->links[d->n_links];
  *l = {};
  if (!link_dump_name(tb[IFLA_IFNAME], l->name))
    return true;  // a link without a name belongs to no entry
  struct ifinfomsg ifi;
  memcpy(&ifi, NLMSG_DATA(nlh), sizeof(ifi));
  l->index = ifi.ifi_index;
  l->flags = ifi.ifi_flags;
  l->type = ifi.ifi_type;
  if (const struct rtattr *a = tb[IFLA_ADDRESS];
      a && link_dump_attr_len(a) > 0 &&
      link_dump_attr_len(a) <= static_cast<int>(sizeof(l->addr))) {
    l->addr_len = static_cast<uint8_t>(link_dump_attr_len(a));
    memcpy(l->addr, RTA_DATA(a), l->addr_len);
  }
  if (tb[IFLA_MASTER] && link_dump_attr_len(tb[IFLA_MASTER]) >= 4)
    l->master = link_dump_u32(tb[IFLA_MASTER]);
  l->bridge = link_dump_is_bridge(tb[IFLA_LINKINFO]);
  // Facts that sysfs would give otherwise; a link that lacks one is read
  // from sysfs whole. The counters come from the stats dump, unless a
  // kernel that knows no such filter sent them here.
  if (tb[IFLA_MTU] && link_dump_attr_len(tb[IFLA_MTU]) >= 4 && tb[IFLA_TXQLEN] &&
      link_dump_attr_len(tb[IFLA_TXQLEN]) >= 4 && tb[IFLA_OPERSTATE] &&
      link_dump_attr_len(tb[IFLA_OPERSTATE]) >= 1) {
    l->facts = true;
    l->mtu = link_dump_u32(tb[IFLA_MTU]);
    l->txqlen = link_dump_u32(tb[IFLA_TXQLEN]);
    l->operstate = *static_cast<const uint8_t *>(RTA_DATA(tb[IFLA_OPERSTATE]));
  }
  if (tb[IFLA_STATS64] &&
      link_dump_attr_len(tb[IFLA_STATS64]) >= static_cast<int>(link_dump_stats_len)) {
    l->counted = true;
    link_dump_counters(l->stats, tb[IFLA_STATS64]);
  }
  l->complete = l->facts && l->counted;
  d->n_links++;
  return true;
}

bool link_dump_take_addr(struct link_dump *d, const struct nlmsghdr *nlh) {
  const struct rtattr *tb[IFA_BROADCAST + 1];
  if (nlh->nlmsg_type != RTM_NEWADDR ||
      !link_dump_msg_attrs(tb, IFA_BROADCAST, nlh, sizeof(struct ifaddrmsg)))
    return true;
  struct ifaddrmsg ifa;
  memcpy(&ifa, NLMSG_DATA(nlh), sizeof(ifa));
  if (ifa.ifa_family != AF_INET && ifa.ifa_family != AF_INET6)
    return true;
  // getifaddrs() takes IFA_LOCAL as the address when there is one (the
  // IFA_ADDRESS is then the peer), else IFA_ADDRESS; an entry without
  // either has no address and belongs to no device.
  const struct rtattr *local = tb[IFA_LOCAL] ? tb[IFA_LOCAL] : tb[IFA_ADDRESS];
  if (!local)
    return true;
  if (!link_dump_grow(reinterpret_cast<void **>(&d->addrs), &d->addrs_cap, d->n_addrs,
                      sizeof(*d->addrs)))
    return false;
  struct link_dump_addr *a = &d->addrs[d->n_addrs++];
  *a = {};
  a->family = ifa.ifa_family;
  a->prefixlen = ifa.ifa_prefixlen;
  a->index = static_cast<int32_t>(ifa.ifa_index);
  const int len = a->family == AF_INET ? 4 : 16;
  // An address of another size keeps its place as the zero address, as
  // getifaddrs() leaves it.
  if (link_dump_attr_len(local) == len)
    memcpy(a->local, RTA_DATA(local), static_cast<size_t>(len));
  // The shared broadcast/peer place, in the order the kernel sends the
  // attributes (IFA_ADDRESS, IFA_LOCAL, IFA_BROADCAST for IPv4; IFA_LOCAL,
  // IFA_ADDRESS for IPv6): a broadcast address wins, else the peer when
  // both IFA_LOCAL and IFA_ADDRESS came.
  const struct rtattr *other =
      tb[IFA_BROADCAST] ? tb[IFA_BROADCAST] : (tb[IFA_LOCAL] ? tb[IFA_ADDRESS] : nullptr);
  if (other) {
    a->has_other = true;
    if (link_dump_attr_len(other) == len)
      memcpy(a->other, RTA_DATA(other), static_cast<size_t>(len));
  }
  // getifaddrs() names an entry with a label after its label (IPv4
  // aliases such as "eth0:1"), not after its link.
  a->labelled = link_dump_name(tb[IFA_LABEL], a->label);
  return true;
}

bool link_dump_take_stats(struct link_dump *d, const struct nlmsghdr *nlh) {
  const struct rtattr *tb[IFLA_STATS_LINK_64 + 1];
  if (nlh->nlmsg_type != RTM_NEWSTATS ||
      !link_dump_msg_attrs(tb, IFLA_STATS_LINK_64, nlh, sizeof(struct if_stats_msg)))
    return true;
  const struct rtattr *a = tb[IFLA_STATS_LINK_64];
  if (!a || link_dump_attr_len(a) < static_cast<int>(link_dump_stats_len))
    return true;
  if (!link_dump_grow(reinterpret_cast<void **>(&d->stats), &d->stats_cap, d->n_stats,
                      sizeof(*d->stats)))
    return false;
  struct if_stats_msg ifsm;
  memcpy(&ifsm, NLMSG_DATA(nlh), sizeof(ifsm));
  struct link_dump_stats *st = &d->stats[d->n_stats++];
  st->index = static_cast<int32_t>(ifsm.ifindex);
  link_dump_counters(st->stats, a);
  return true;
}

bool link_dump_take(struct link_dump *d, const void *batch, size_t len, uint32_t seq,
                    bool (*take)(struct link_dump *, const struct nlmsghdr *), bool *done) {
  const auto *at = static_cast<const uint8_t *>(batch);
  // the kernel's NLMSG_OK and NLMSG_NEXT, on an unsigned length
  while (len >= sizeof(struct nlmsghdr)) {
    const auto *nlh = reinterpret_cast<const struct nlmsghdr *>(at);
    if (nlh->nlmsg_len < sizeof(struct nlmsghdr) || nlh->nlmsg_len > len)
      break;
    if (nlh->nlmsg_seq == seq) {  // else not an answer to this request
      // A dump that the kernel's tables changed under is no whole picture.
      if (nlh->nlmsg_type == NLMSG_ERROR || (nlh->nlmsg_flags & NLM_F_DUMP_INTR))
        return false;
      if (nlh->nlmsg_type == NLMSG_DONE) {
        *done = true;
        return true;
      }
      if (!take(d, nlh))
        return false;  // out of memory
    }
    size_t step = NLMSG_ALIGN(nlh->nlmsg_len);
    if (step >= len)
      break;
    at += step;
    len -= step;
  }
  return true;
}

namespace {

// One dump request of type whose body (family header and attributes)
// is the len bytes at body, each answer handed to take where it lies in
// buf; false when the dump did not run to its end.
bool link_dump_request(int fd, uint32_t seq, uint8_t *buf, struct link_dump *d, uint16_t type,
                       const void *body, size_t len,
                       bool (*take)(struct link_dump *, const struct nlmsghdr *)) {
  struct {
    struct nlmsghdr nlh;
    uint8_t body[32];
  } req = {};
  if (len > sizeof(req.body))
    return false;
  memcpy(req.body, body, len);
  req.nlh.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(len));
  req.nlh.nlmsg_type = type;
  req.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.nlh.nlmsg_seq = seq;
  struct sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &req, req.nlh.nlmsg_len, 0, reinterpret_cast<struct sockaddr *>(&kernel),
             sizeof(kernel)) < 0)
    return false;
  bool done = false;
  while (!done) {
    // MSG_TRUNC: the length of the whole batch, to tell a cut one
    ssize_t n = recv(fd, buf, link_dump_recv_len, MSG_TRUNC);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0 || static_cast<size_t>(n) > link_dump_recv_len ||
        !link_dump_take(d, buf, static_cast<size_t>(n), seq, take, &done))
      return false;
  }
  return true;
}
// The slot of the link named name in the name table.
struct pos_slot *link_dump_name_slot(const struct link_dump *d, const char *name) {
  return pos_table_slot(&d->by_name, pos_hash_text(name),
                        [&](uint32_t pos) { return strcmp(d->links[pos].name, name) == 0; });
}

struct pos_slot *link_dump_index_slot(const struct link_dump *d, int32_t index) {
  return pos_table_slot(&d->by_index, pos_hash_int(index),
                        [&](uint32_t pos) { return d->links[pos].index == index; });
}

// Both tables: of links sharing a name the last one counts, of links
// sharing an index the first.
bool link_dump_tables(struct link_dump *d) {
  if (!pos_table_init(&d->by_name, d->n_links) || !pos_table_init(&d->by_index, d->n_links))
    return false;
  for (uint32_t i = 0; i < d->n_links; i++) {
    const struct link_dump_link *l = &d->links[i];
    *link_dump_name_slot(d, l->name) = {pos_hash_text(l->name), i + 1};
    struct pos_slot *s = link_dump_index_slot(d, l->index);
    if (!s->pos)
      *s = {pos_hash_int(l->index), i + 1};
  }
  return true;
}

void link_dump_netmask(struct link_dump_ifa *n, int family, unsigned prefixlen) {
  uint8_t *bytes;
  unsigned max;
  if (family == AF_INET) {
    n->netmask.in.sin_family = AF_INET;
    bytes = reinterpret_cast<uint8_t *>(&n->netmask.in.sin_addr);
    max = 32;
  } else {
    n->netmask.in6.sin6_family = AF_INET6;
    bytes = n->netmask.in6.sin6_addr.s6_addr;
    max = 128;
  }
  if (prefixlen > max)
    prefixlen = max;
  memset(bytes, 0xff, prefixlen / 8);
  if (prefixlen % 8)
    bytes[prefixlen / 8] = static_cast<uint8_t>(0xff << (8 - prefixlen % 8));
  n->ifa.ifa_netmask = &n->netmask.sa;
}

void link_dump_sockaddr(union link_dump_sa *sa, int family, const uint8_t *bytes) {
  if (family == AF_INET) {
    sa->in.sin_family = AF_INET;
    memcpy(&sa->in.sin_addr, bytes, 4);
  } else {
    sa->in6.sin6_family = AF_INET6;
    memcpy(&sa->in6.sin6_addr, bytes, 16);
  }
}

// The address list in getifaddrs()'s order: one entry per link that has a
// link-layer address, in dump order, then every address in dump order.
// Every entry carries its link's flags.
bool link_dump_list(struct link_dump *d) {
  size_t n = d->n_addrs;
  for (uint32_t i = 0; i < d->n_links; i++)
    n += d->links[i].addr_len > 0;
  if (n == 0)
    return true;
  d->nodes = static_cast<struct link_dump_ifa *>(calloc(n, sizeof(*d->nodes)));
  if (!d->nodes)
    return false;
  size_t used = 0;
  for (uint32_t i = 0; i < d->n_links; i++) {
    const struct link_dump_link *l = &d->links[i];
    if (!l->addr_len)
      continue;
    struct link_dump_ifa *e = &d->nodes[used++];
    e->ifa.ifa_name = const_cast<char *>(l->name);
    e->ifa.ifa_flags = l->flags;
    e->addr.ll.sll_family = AF_PACKET;
    e->addr.ll.sll_ifindex = l->index;
    e->addr.ll.sll_hatype = l->type;
    e->addr.ll.sll_halen = l->addr_len;
    memcpy(e->addr.ll.sll_addr, l->addr,
           l->addr_len < sizeof(e->addr.ll.sll_addr) ? l->addr_len : sizeof(e->addr.ll.sll_addr));
    e->ifa.ifa_addr = &e->addr.sa;
  }
  for (uint32_t i = 0; i < d->n_addrs; i++) {
    const struct link_dump_addr *a = &d->addrs[i];
    const struct link_dump_link *l = link_dump_by_index(d, a->index);
    if (!l)
      continue;  // its link came after the link dump: no name to file it under
    struct link_dump_ifa *e = &d->nodes[used++];
    e->ifa.ifa_name = const_cast<char *>(a->labelled ? a->label : l->name);
    e->ifa.ifa_flags = l->flags;
    link_dump_sockaddr(&e->addr, a->family, a->local);
    e->ifa.ifa_addr = &e->addr.sa;
    link_dump_netmask(e, a->family, a->prefixlen);
    if (a->has_other) {
      link_dump_sockaddr(&e->other, a->family, a->other);
      e->ifa.ifa_broadaddr = &e->other.sa;
    }
  }
  if (used == 0) {  // every address of a link the dump lacks: an empty list
    free(d->nodes);
    d->nodes = nullptr;
  }
  for (size_t i = 0; i + 1 < used; i++)
    d->nodes[i].ifa.ifa_next = &d->nodes[i + 1].ifa;
  return true;
}

// The counters of the stats dump onto their links: the link at the same
// place when its index matches (both dumps walk the devices in one order),
// else the first link of that index. Then a link with every fact is
// complete.
void link_dump_apply_stats(struct link_dump *d) {
  for (uint32_t i = 0; i < d->n_stats; i++) {
    const struct link_dump_stats *st = &d->stats[i];
    struct link_dump_link *l = nullptr;
    if (i < d->n_links && d->links[i].index == st->index)
      l = &d->links[i];
    else if (const struct link_dump_link *first = link_dump_by_index(d, st->index))
      l = &d->links[first - d->links];
    if (!l)
      continue;
    memcpy(l->stats, st->stats, sizeof(l->stats));
    l->counted = true;
  }
  for (uint32_t i = 0; i < d->n_links; i++)
    d->links[i].complete = d->links[i].facts && d->links[i].counted;
}

}  // namespace

bool link_dump_read(struct link_dump *d) {
  *d = {};
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0)
    return false;
  // 8-aligned, so that every message and attribute in it is 4-aligned
  auto *buf = static_cast<uint8_t *>(malloc(link_dump_recv_len));
  struct link_dump_asks ask = link_dump_asks_make();
  bool ok = buf &&
            link_dump_request(fd, 1, buf, d, RTM_GETLINK, &ask.links, sizeof(ask.links),
                              link_dump_take_link) &&
            link_dump_request(fd, 2, buf, d, RTM_GETADDR, &ask.addrs, sizeof(ask.addrs),
                              link_dump_take_addr);
  // Without the stats dump (an older kernel, qemu-user), the links once
  // more, with their counters; a kernel that knows no such filter sent
  // them the first time already.
  if (ok && !link_dump_request(fd, 3, buf, d, RTM_GETSTATS, &ask.stats, sizeof(ask.stats),
                               link_dump_take_stats)) {
    d->n_stats = 0;
    d->n_links = 0;
    ok = link_dump_request(fd, 4, buf, d, RTM_GETLINK, &ask.links.ifi, sizeof(ask.links.ifi),
                           link_dump_take_link);
  }
  free(buf);
  close(fd);
  if (!ok) {
    link_dump_free(d);
    return false;
  }
  return link_dump_finish(d);
}

bool link_dump_finish(struct link_dump *d) {
  if (link_dump_tables(d)) {
    link_dump_apply_stats(d);
    if (link_dump_list(d))
      return true;
  }
  link_dump_free(d);
  return false;
}

void link_dump_free(struct link_dump *d) {
  free(d->links);
  free(d->addrs);
  free(d->stats);
  pos_table_free(&d->by_name);
  pos_table_free(&d->by_index);
  free(d->nodes);
  *d = {};
}

const struct link_dump_link *link_dump_find(const struct link_dump *d, const char *name) {
  if (!d->by_name.slots || strnlen(name, IFNAMSIZ) >= IFNAMSIZ)
    return nullptr;
  const struct pos_slot *s = link_dump_name_slot(d, name);
  return s->pos && d->links[s->pos - 1].complete ? &d->links[s->pos - 1] : nullptr;
}

const struct link_dump_link *link_dump_by_index(const struct link_dump *d, int32_t index) {
  if (!d->by_index.slots)
    return nullptr;
  const struct pos_slot *s = link_dump_index_slot(d, index);
  return s->pos ? &d->links[s->pos - 1] : nullptr;
}

struct ifaddrs *link_dump_ifaddrs(const struct link_dump *d) {
  return d->nodes ? &d->nodes[0].ifa : nullptr;
}
