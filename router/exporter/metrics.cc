/*
 * Turns the parsed ubus answers of the router's methods into metric families, written through an
 * expo_writer. metrics_render picks the section for a method; most sections walk the message,
 * gather one small entry per device, interface or error field, and pass these to render_families
 * with a constant table of rows. The entries and labels only borrow strings and attributes from
 * the message, so it has to stay alive until the section is written. Network devices also hold an
 * open sysfs folder that is read while rendering. metrics_render_outcomes reports on the calls
 * themselves and needs no message.
 */
#include "exporter/metrics.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <span>

extern "C" {
#include <libubox/blobmsg.h>
}

#include "exporter/netclass.h"

namespace {

// Indexed by the value of metrics_method, so the names have to stand in the order of that enum;
// metrics_method_of turns a position found here back into the enum value.
constexpr const char *method_names[metrics_method_count] = {
    "getNetworkDevices", "getWirelessDevices", "getDHCPLeases",
    "getHostHints",      "getBoardJSON",       "getDSLStatus",
};

// A well-formed child of a table or array; malformed ones end the walk.
#define metrics_for_each(pos, container, rem) \
  blobmsg_for_each_attr(pos, container, rem)  \
    if (!blobmsg_check_attr(pos, false))      \
      break;                                  \
    else

// Returns the first child with this name, or nullptr. A null table is taken as empty, so lookups
// can be nested: child(child(msg, "a"), "b") gives nullptr when "a" is missing. A malformed child
// ends the search, so fields behind it count as missing.
blob_attr *child(const blob_attr *table, const char *name) {
  if (!table)
    return nullptr;
  blob_attr *pos;
  size_t rem;
  metrics_for_each(pos, table, rem) {
    if (strcmp(blobmsg_name(pos), name) == 0)
      return pos;
  }
  return nullptr;
}

// Null counts as no type at all, which lets callers test the result of child directly.
bool is_type(const blob_attr *a, int type) {
  return a && blobmsg_type(a) == type;
}

// Gives nullptr both for a missing field and for one that is not a string. The text stays inside
// the message; nothing is copied.
const char *text(const blob_attr *a) {
  return is_type(a, BLOBMSG_TYPE_STRING) ? blobmsg_get_string(const_cast<blob_attr *>(a)) : nullptr;
}

// Reads any numeric blobmsg type as a double and leaves *v alone when it returns false. Integers
// are taken as signed because blobmsg hands them out unsigned: a noise of -95 in an INT32 is read
// as 4294967201, and the cast brings -95 back.
bool number(const blob_attr *a, double *v) {
  if (!a)
    return false;
  auto *m = const_cast<blob_attr *>(a);
  switch (blobmsg_type(a)) {
    // blobmsg carries booleans as INT8, so true and false become 1 and 0.
    case BLOBMSG_TYPE_INT8: *v = blobmsg_get_u8(m) ? 1 : 0; return true;
    case BLOBMSG_TYPE_INT16: *v = static_cast<int16_t>(blobmsg_get_u16(m)); return true;
    case BLOBMSG_TYPE_INT32: *v = static_cast<int32_t>(blobmsg_get_u32(m)); return true;
    case BLOBMSG_TYPE_INT64:
      *v = static_cast<double>(static_cast<int64_t>(blobmsg_get_u64(m)));
      return true;
    case BLOBMSG_TYPE_DOUBLE: *v = blobmsg_get_double(m); return true;
    default: return false;
  }
}

// A counter's value: the device counters are 64-bit and pass 2^53.
bool counter(const blob_attr *a, uint64_t *v) {
  // Read as unsigned and without going through number(), since a double holds integers exactly
  // only up to 2^53. The narrower types and doubles fit the path below.
  if (is_type(a, BLOBMSG_TYPE_INT64)) {
    *v = blobmsg_get_u64(const_cast<blob_attr *>(a));
    return true;
  }
  // number() reads signed, so an INT32 with its top bit set arrives here negative and is refused.
  // A fraction is cut off by the cast: 3.7 counts as 3.
  double d;
  // NaN, negative and past 2^64 are no counter (nor a defined cast).
  if (!number(a, &d) || !(d >= 0 && d < 18446744073709551616.0))
    return false;
  *v = static_cast<uint64_t>(d);
  return true;
}

// Walks with the same macro as the loops that later fill an array, so both stop at the same
// malformed child and the count is an upper bound for the fill. A null container counts 0.
size_t count_children(const blob_attr *container) {
  size_t n = 0;
  blob_attr *pos;
  size_t rem;
  metrics_for_each(pos, container, rem) n++;
  return n;
}

// Hardware addresses in labels are lower case, as sysfs and node_exporter
// write them, so that series of the same host match.
struct lower_text {
  // Held by value so that a caller can keep the text in a local variable while labels point to it.
  char s[64];
};
lower_text lower(const char *t) {
  lower_text out = {};
  // Null gives an empty string. At most 63 characters are kept, and the zeroed struct supplies the
  // terminator. Only the letters A to Z change, whatever the locale.
  for (size_t i = 0; t && t[i] && i < sizeof out.s - 1; i++)
    out.s[i] = (t[i] >= 'A' && t[i] <= 'Z') ? static_cast<char>(t[i] + 32) : t[i];
  return out;
}

// --- one family from a list of entries ------------------------------------

// One sample's value: exact for 64-bit counters, a double otherwise.
struct sample {
  // Says which member holds the value: u when true, d when false. The other one is set to 0 and
  // not read.
  bool exact;
  uint64_t u;
  double d;
};

sample real(double d) {
  return {false, 0, d};
}
sample exact(uint64_t u) {
  return {true, u, 0};
}

// Size of the label array in render_families, so a labels function used there may write at most
// this many. The info families with five or six labels build their own arrays.
constexpr size_t max_labels = 4;

// For the families whose entries hold all they need.
struct no_ctx {};

// A family whose samples come from entries of type E, read with context C:
// value says whether an entry has one (arg picks its field).
template <class E, class C>
struct family_row {
  const char *name;
  expo_type type;
  const char *help;
  // Returns false when the entry has no such value, and then *out may stay unset. When it returns
  // true it must have filled *out.
  bool (*value)(const E &e, const C &ctx, size_t arg, sample *out);
  // Its meaning belongs to the value function: an index into a table of fields for most of them, a
  // yes or no for dsl_error_count, ignored by others.
  size_t arg;
};

// Writes each family of rows, its samples together, one per entry that
// has a value; a family without samples is left out whole.
template <class E, class C>
void render_families(expo_writer *w, std::span<const family_row<E, C>> rows,
                     std::span<const E> entries, const C &ctx,
                     size_t (*labels)(const E &e, expo_label *out)) {
  // Rows are the outer loop because the text format wants the samples of a family in one block
  // under its header. The price is that value runs once for each pair of row and entry, so a value
  // function that reads sysfs does so on each of these calls.
  for (const family_row<E, C> &row : rows) {
    bool begun = false;
    for (const E &e : entries) {
      sample v;
      if (!row.value(e, ctx, row.arg, &v))
        continue;
      // The header waits for the first entry with a value, so that a family nobody has a value for
      // leaves no bare header behind.
      if (!begun)
        expo_family(w, row.name, row.type, row.help);
      begun = true;
      expo_label l[max_labels];
      // The labels function fills the first n slots and returns n; the remaining slots are
      // uninitialised and are not passed on as used.
      size_t n = labels(e, l);
      if (v.exact)
        expo_sample_u64(w, row.name, l, n, v.u);
      else
        expo_sample(w, row.name, l, n, v.d);
    }
  }
}

// The entries of a list, collected into a calloc'd array; nullptr (the
// section marked full: no memory) or an empty span when there are none.
template <class E>
E *entries_alloc(expo_writer *w, size_t n) {
  // An empty list is no failure, so the buffer is not marked full here. Callers return on nullptr
  // in both cases and need not tell them apart.
  if (n == 0)
    return nullptr;
  // The zeroed memory matters: netdev_fill sets only the fields it finds, and the null pointers
  // that remain mean "missing". The caller releases the array with free, so E has to be a plain
  // struct without a destructor.
  auto *e = static_cast<E *>(calloc(n, sizeof(E)));
  if (!e)
    w->buf->full = true;  // no memory: the section is left out
  return e;
}

// --- getNetworkDevices --------------------------------------------------

// The plugin's ten counters, in node_exporter's netdev names.
constexpr struct {
  // stat is the key inside the plugin's "stats" table; name and help go to the output. The
  // position in this table is also the index into netdev_entry::stats.
  const char *stat, *name, *help;
} netdev_counters[] = {
    {"rx_bytes", "node_network_receive_bytes_total", "Network device statistic receive_bytes."},
    {"rx_packets", "node_network_receive_packets_total",
     "Network device statistic receive_packets."},
    {"rx_errors", "node_network_receive_errs_total", "Network device statistic receive_errs."},
    {"rx_dropped", "node_network_receive_drop_total", "Network device statistic receive_drop."},
    {"multicast", "node_network_receive_multicast_total",
     "Network device statistic receive_multicast."},
    {"tx_bytes", "node_network_transmit_bytes_total", "Network device statistic transmit_bytes."},
    {"tx_packets", "node_network_transmit_packets_total",
     "Network device statistic transmit_packets."},
    {"tx_errors", "node_network_transmit_errs_total", "Network device statistic transmit_errs."},
    {"tx_dropped", "node_network_transmit_drop_total", "Network device statistic transmit_drop."},
    {"collisions", "node_network_transmit_colls_total", "Network device statistic transmit_colls."},
};
constexpr size_t netdev_n_counters = sizeof netdev_counters / sizeof netdev_counters[0];

// The plugin's gauges, in node_exporter's netclass names.
constexpr const char *netdev_gauge_fields[] = {"mtu", "qlen", "ifindex", "type"};
constexpr size_t netdev_n_gauges = sizeof netdev_gauge_fields / sizeof netdev_gauge_fields[0];
// These are the positions in netdev_gauge_fields, so both have to change together: netdev_fill
// stores by position, and the rows read by these names.
enum { gauge_mtu, gauge_qlen, gauge_ifindex, gauge_type };

// One device, with pointers into the message; a null one means the answer lacks that field. The
// open folder is the one thing an entry owns, and render_network_devices closes it.
struct netdev_entry {
  const char *name;
  const blob_attr *mac, *master;
  const blob_attr *gauges[netdev_n_gauges];
  const blob_attr *stats[netdev_n_counters];
  bool loopback;
  int dir;             // the device's sysfs folder, -1: none
  char operstate[32];  // sysfs's, empty when it has none
};

void netdev_fill(netdev_entry *e, const blob_attr *dev, int netfd) {
  // The key in the answer is the name unless the device table carries a "name" string. This has to
  // be settled before the folder is opened, as the folder is looked up by that name.
  e->name = blobmsg_name(dev);
  if (const char *n = text(child(dev, "name")))
    e->name = n;
  e->dir = netclass_open(netfd, e->name);
  // Read once and kept, because both node_network_up and the info family need it. An empty string
  // stands for "not known".
  if (!netclass_text(e->dir, "operstate", e->operstate, sizeof e->operstate))
    e->operstate[0] = '\0';
  blob_attr *pos;
  size_t rem;
  // One pass sorts the fields into their slots instead of calling child for each. If a key is
  // repeated the last one wins here, while child would return the first.
  metrics_for_each(pos, dev, rem) {
    const char *k = blobmsg_name(pos);
    if (strcmp(k, "mac") == 0) {
      e->mac = pos;
    } else if (strcmp(k, "master") == 0) {
      e->master = pos;
    } else if (strcmp(k, "stats") == 0 && is_type(pos, BLOBMSG_TYPE_TABLE)) {
      blob_attr *s;
      size_t srem;
      // A stat whose name is not in netdev_counters is passed over, and a counter the answer lacks
      // keeps its null slot, so its sample is left out later.
      metrics_for_each(s, pos, srem) {
        for (size_t i = 0; i < netdev_n_counters; i++)
          if (strcmp(blobmsg_name(s), netdev_counters[i].stat) == 0)
            e->stats[i] = s;
      }
    } else {
      for (size_t i = 0; i < netdev_n_gauges; i++)
        if (strcmp(k, netdev_gauge_fields[i]) == 0)
          e->gauges[i] = pos;
    }
  }
  // node_exporter's netdev collector leaves the loopback device out.
  constexpr int64_t arphrd_loopback = 772;
  double type;
  int64_t sys_type;
  // The answer's own type decides when it is a number; sysfs is asked only otherwise. With
  // neither, the device counts as not loopback and keeps its counters. sys_type is read only after
  // netclass_int has succeeded.
  e->loopback = number(e->gauges[gauge_type], &type)
                    ? type == arphrd_loopback
                    : netclass_int(e->dir, "type", &sys_type) && sys_type == arphrd_loopback;
}

size_t netdev_labels(const netdev_entry &e, expo_label *l) {
  l[0] = {"device", e.name, expo_len_auto};
  return 1;
}

// i is the position in netdev_counters, which is also the slot in stats. The loopback device is
// left out of the counters here and in netdev_sysfs_counter, but it still appears in the gauges
// and in the info family.
bool netdev_counter(const netdev_entry &e, const no_ctx &, size_t i, sample *v) {
  uint64_t c;
  if (e.loopback || !counter(e.stats[i], &c))
    return false;
  *v = exact(c);
  return true;
}

bool netdev_gauge(const netdev_entry &e, const no_ctx &, size_t i, sample *v) {
  double d;
  if (!number(e.gauges[i], &d))
    return false;
  *v = real(d);
  return true;
}

// Counters the plugin's answer has not: sysfs's statistics/ (the same
// numbers as the link dump's).
constexpr const char *netdev_sysfs_stats[] = {
    "statistics/rx_compressed",  "statistics/rx_fifo_errors",    "statistics/rx_frame_errors",
    "statistics/rx_nohandler",   "statistics/tx_carrier_errors", "statistics/tx_compressed",
    "statistics/tx_fifo_errors",
};

// Reads the file at rendering time, so the device's folder must still be open when the rows are
// written.
bool netdev_sysfs_counter(const netdev_entry &e, const no_ctx &, size_t i, sample *v) {
  uint64_t c;
  if (e.loopback || !netclass_u64(e.dir, netdev_sysfs_stats[i], &c))
    return false;
  *v = exact(c);
  return true;
}

// netclass attributes, each an integer; speed is in Mbit/s, written in
// bytes per second.
constexpr struct {
  const char *attr;
  // Factor from the attribute's unit to the one written. A speed of 1000 Mbit/s gives 1000 *
  // 125000 = 125000000 bytes per second.
  double scale;
} netclass_ints[] = {
    {"addr_assign_type", 1}, {"carrier", 1},   {"carrier_changes", 1},  {"carrier_down_count", 1},
    {"carrier_up_count", 1}, {"dev_id", 1},    {"dormant", 1},          {"flags", 1},
    {"iflink", 1},           {"link_mode", 1}, {"name_assign_type", 1}, {"netdev_group", 1},
    {"speed", 1e6 / 8},
};
// Positions in netclass_ints, passed as arg by the rows below. A new attribute needs its place in
// both lists, or the rows after it would read the wrong file.
enum {
  nc_addr_assign_type,
  nc_carrier,
  nc_carrier_changes,
  nc_carrier_down,
  nc_carrier_up,
  nc_dev_id,
  nc_dormant,
  nc_flags,
  nc_iflink,
  nc_link_mode,
  nc_name_assign_type,
  nc_netdev_group,
  nc_speed,
};

bool netdev_netclass(const netdev_entry &e, const no_ctx &, size_t i, sample *v) {
  int64_t n;
  if (!netclass_int(e.dir, netclass_ints[i].attr, &n))
    return false;
  *v = real(static_cast<double>(n) * netclass_ints[i].scale);
  return true;
}

// Without a state there is no sample, rather than a 0 that would look like a device that is down.
// Any other word than "up", such as "unknown" or "dormant", gives 0.
bool netdev_up(const netdev_entry &e, const no_ctx &, size_t, sample *v) {
  if (!e.operstate[0])
    return false;
  *v = real(strcmp(e.operstate, "up") == 0 ? 1 : 0);
  return true;
}

using netdev_row = family_row<netdev_entry, no_ctx>;
// Adjacent string literals are joined at compile time: "mtu_bytes" gives the name
// node_network_mtu_bytes and the help text "Network device property: mtu_bytes".
#define KIV_NETDEV_PROP(name, getter, arg) \
  { "node_network_" name, expo_type::gauge, "Network device property: " name, getter, arg }
// The name is used as given, so the rows spell out the "_total" of a counter themselves.
#define KIV_NETDEV_PROP_COUNTER(name, getter, arg) \
  { "node_network_" name, expo_type::counter, "Network device property: " name, getter, arg }
// Adds the "_total" suffix to the name but not to the help text, and arg is the position in
// netdev_sysfs_stats.
#define KIV_NETDEV_STAT(name, arg)                                                           \
  {                                                                                          \
    "node_network_" name "_total", expo_type::counter, "Network device statistic " name ".", \
        netdev_sysfs_counter, arg                                                            \
  }

// The numbers given to KIV_NETDEV_STAT follow the order of netdev_sysfs_stats: receive_frame has
// 2, which is statistics/rx_frame_errors. Reordering that list without these numbers would put
// values under the wrong names.
constexpr netdev_row netdev_rows[] = {
    KIV_NETDEV_STAT("receive_compressed", 0),
    KIV_NETDEV_STAT("receive_fifo", 1),
    KIV_NETDEV_STAT("receive_frame", 2),
    KIV_NETDEV_STAT("receive_nohandler", 3),
    KIV_NETDEV_STAT("transmit_carrier", 4),
    KIV_NETDEV_STAT("transmit_compressed", 5),
    KIV_NETDEV_STAT("transmit_fifo", 6),
    {"node_network_up", expo_type::gauge, "Value is 1 if operstate is 'up', 0 otherwise.",
     netdev_up, 0},
    KIV_NETDEV_PROP("mtu_bytes", netdev_gauge, gauge_mtu),
    KIV_NETDEV_PROP("transmit_queue_length", netdev_gauge, gauge_qlen),
    KIV_NETDEV_PROP("iface_id", netdev_gauge, gauge_ifindex),
    KIV_NETDEV_PROP("protocol_type", netdev_gauge, gauge_type),
    KIV_NETDEV_PROP("address_assign_type", netdev_netclass, nc_addr_assign_type),
    KIV_NETDEV_PROP("carrier", netdev_netclass, nc_carrier),
    KIV_NETDEV_PROP_COUNTER("carrier_changes_total", netdev_netclass, nc_carrier_changes),
    KIV_NETDEV_PROP_COUNTER("carrier_down_changes_total", netdev_netclass, nc_carrier_down),
    KIV_NETDEV_PROP_COUNTER("carrier_up_changes_total", netdev_netclass, nc_carrier_up),
    KIV_NETDEV_PROP("device_id", netdev_netclass, nc_dev_id),
    KIV_NETDEV_PROP("dormant", netdev_netclass, nc_dormant),
    KIV_NETDEV_PROP("flags", netdev_netclass, nc_flags),
    KIV_NETDEV_PROP("iface_link", netdev_netclass, nc_iflink),
    KIV_NETDEV_PROP("iface_link_mode", netdev_netclass, nc_link_mode),
    KIV_NETDEV_PROP("name_assign_type", netdev_netclass, nc_name_assign_type),
    KIV_NETDEV_PROP("net_dev_group", netdev_netclass, nc_netdev_group),
    KIV_NETDEV_PROP("speed_bytes", netdev_netclass, nc_speed),
};
#undef KIV_NETDEV_PROP
#undef KIV_NETDEV_PROP_COUNTER
#undef KIV_NETDEV_STAT

// The plugin's counter families first, from its own table.
constexpr auto netdev_counter_rows = [] {
  // Built at compile time. Each row gets its own position as arg, so a line added to
  // netdev_counters brings its family and its slot in stats with it.
  std::array<netdev_row, netdev_n_counters> rows{};
  for (size_t i = 0; i < netdev_n_counters; i++)
    rows[i] = {netdev_counters[i].name, expo_type::counter, netdev_counters[i].help, netdev_counter,
               i};
  return rows;
}();

// Written by hand instead of through render_families, because the first family has six labels and
// their text needs buffers that live as long as the sample is being written.
void render_network_info(expo_writer *w, std::span<const netdev_entry> devs) {
  bool begun = false;
  for (const netdev_entry &d : devs) {
    // sysfs's own words, as node_exporter's; without sysfs, the plugin's.
    char address[64], broadcast[64], duplex[32], ifalias[256];
    // The address comes from sysfs, else from the answer's "mac" in lower case, else it is all
    // zeros, so the label is there in each case.
    if (!netclass_text(d.dir, "address", address, sizeof address)) {
      const char *m = text(d.mac);
      // The copy fits: lower returns at most 63 characters and a terminator, and address has 64
      // bytes. The temporary it returns lives until the end of this statement.
      strcpy(address, m ? lower(m).s : "00:00:00:00:00:00");
    }
    if (!netclass_text(d.dir, "broadcast", broadcast, sizeof broadcast))
      broadcast[0] = '\0';
    if (!netclass_text(d.dir, "duplex", duplex, sizeof duplex))
      duplex[0] = '\0';
    if (!netclass_text(d.dir, "ifalias", ifalias, sizeof ifalias))
      ifalias[0] = '\0';
    const char *operstate = d.operstate[0] ? d.operstate : "unknown";
    if (!begun)
      expo_family(w, "node_network_info", expo_type::info,
                  "Non-numeric data from /sys/class/net/<iface>, value is always 1.");
    begun = true;
    // The labels point to this round's buffers, so they are of use only until the end of the loop
    // body. The count given to expo_sample has to match the number of labels here.
    expo_label l[] = {{"address", address, expo_len_auto}, {"broadcast", broadcast, expo_len_auto},
                      {"device", d.name, expo_len_auto},   {"duplex", duplex, expo_len_auto},
                      {"ifalias", ifalias, expo_len_auto}, {"operstate", operstate, expo_len_auto}};
    expo_sample(w, "node_network_info", l, 6, 1);
  }
  // A second loop, not a second sample in the first one, keeps the two families from mixing.
  // Devices without a "master" string have no series in it.
  begun = false;
  for (const netdev_entry &d : devs) {
    const char *master = text(d.master);
    if (!master)
      continue;
    if (!begun)
      expo_family(w, "kiv_network_port_info", expo_type::info,
                  "A network device that is a port of another (a bridge's), value is always 1.");
    begun = true;
    expo_label l[] = {{"device", d.name, expo_len_auto}, {"master", master, expo_len_auto}};
    expo_sample(w, "kiv_network_port_info", l, 2, 1);
  }
}

void render_network_devices(expo_writer *w, const blob_attr *msg, const metrics_options &opt) {
  // Counts children of any type. The fill takes tables only, so k may end below n, and just the
  // first k entries are passed on.
  size_t n = count_children(msg);
  auto *devs = entries_alloc<netdev_entry>(w, n);
  if (!devs)
    return;
  size_t k = 0;
  blob_attr *pos;
  size_t rem;
  metrics_for_each(pos, msg, rem) {
    if (k < n && is_type(pos, BLOBMSG_TYPE_TABLE))
      netdev_fill(&devs[k++], pos, opt.sysfs_net_fd);
  }
  std::span<const netdev_entry> list(devs, k);
  no_ctx ctx;
  render_families<netdev_entry, no_ctx>(w, netdev_counter_rows, list, ctx, netdev_labels);
  render_families<netdev_entry, no_ctx>(w, netdev_rows, list, ctx, netdev_labels);
  render_network_info(w, list);
  // The folders are closed only now, because netdev_sysfs_counter, netdev_netclass and
  // render_network_info read from them during the calls above.
  for (const netdev_entry &d : list)
    if (d.dir >= 0)
      close(d.dir);
  free(devs);
}

// --- getWirelessDevices -------------------------------------------------

struct radio_entry {
  // The radio's key in the answer, borrowed from the message; up is null when the field is
  // missing.
  const char *name;
  const blob_attr *up;
};

// One interface of a radio. ifname is set for each entry in the list, while iwinfo, config and
// stations may be null, which the lookups through child and is_type accept.
struct wifi_entry {
  const char *radio, *ifname;
  const blob_attr *iwinfo, *config, *stations;
};

size_t radio_labels(const radio_entry &r, expo_label *l) {
  l[0] = {"radio", r.name, expo_len_auto};
  return 1;
}

bool radio_up(const radio_entry &r, const no_ctx &, size_t, sample *v) {
  double d;
  if (!number(r.up, &d))
    return false;
  *v = real(d);
  return true;
}

constexpr family_row<radio_entry, no_ctx> radio_rows[] = {
    {"kiv_wireless_radio_up", expo_type::gauge, "1 when the radio is up.", radio_up, 0},
};

size_t wifi_labels(const wifi_entry &e, expo_label *l) {
  l[0] = {"device", e.ifname, expo_len_auto};
  l[1] = {"radio", e.radio, expo_len_auto};
  return 2;
}

// Indexed by the arg of the rows in wifi_rows, 0 for signal to 5 for txpower, so the order here is
// tied to that table.
constexpr struct {
  const char *field;
  double scale;
} wifi_fields[] = {
    {"signal", 1},
    {"noise", 1},
    // iwinfo says kbit/s; Prometheus's base unit is the byte.
    {"bitrate", 1000.0 / 8},
    {"channel", 1},
    {"frequency", 1e6},
    {"txpower", 1},
};

// The factor brings the value to the unit in the metric's name: a bitrate of 866700 kbit/s becomes
// 108337500 bytes per second, and a frequency of 2437 becomes 2437000000 hertz.
bool wifi_gauge(const wifi_entry &e, const no_ctx &, size_t i, sample *v) {
  double d;
  if (!number(child(e.iwinfo, wifi_fields[i].field), &d))
    return false;
  *v = real(d * wifi_fields[i].scale);
  return true;
}

// A quality of 49 with a maximum of 70 gives 0.7. A maximum of zero or less gives no sample, which
// also keeps the division from being by zero.
bool wifi_quality(const wifi_entry &e, const no_ctx &, size_t, sample *v) {
  double q, max;
  if (!number(child(e.iwinfo, "quality"), &q) || !number(child(e.iwinfo, "quality_max"), &max) ||
      max <= 0)
    return false;
  *v = real(q / max);
  return true;
}

// An empty array is a real answer and gives 0; a missing one, or one of another type, gives no
// sample.
bool wifi_stations(const wifi_entry &e, const no_ctx &, size_t, sample *v) {
  if (!is_type(e.stations, BLOBMSG_TYPE_ARRAY))
    return false;
  *v = real(static_cast<double>(count_children(e.stations)));
  return true;
}

constexpr family_row<wifi_entry, no_ctx> wifi_rows[] = {
    {"kiv_wireless_signal_dbm", expo_type::gauge, "Signal of the wireless interface in dBm.",
     wifi_gauge, 0},
    {"kiv_wireless_noise_dbm", expo_type::gauge, "Noise floor of the wireless interface in dBm.",
     wifi_gauge, 1},
    {"kiv_wireless_bitrate_bytes_per_second", expo_type::gauge,
     "Bit rate of the wireless interface, in bytes per second.", wifi_gauge, 2},
    {"kiv_wireless_channel", expo_type::gauge, "Channel number of the wireless interface.",
     wifi_gauge, 3},
    {"kiv_wireless_frequency_hertz", expo_type::gauge, "Frequency of the wireless interface.",
     wifi_gauge, 4},
    {"kiv_wireless_txpower_dbm", expo_type::gauge,
     "Transmit power of the wireless interface in dBm.", wifi_gauge, 5},
    {"kiv_wireless_quality_ratio", expo_type::gauge,
     "Link quality of the wireless interface, from 0 to 1.", wifi_quality, 0},
    {"kiv_wireless_stations", expo_type::gauge, "Stations associated with the wireless interface.",
     wifi_stations, 0},
};

void render_wireless_info(expo_writer *w, std::span<const wifi_entry> ifs) {
  bool begun = false;
  for (const wifi_entry &e : ifs) {
    // What iwinfo reports goes before the configured value; config serves when iwinfo has no such
    // string. If both lack it, the label is written empty.
    const char *ssid = text(child(e.iwinfo, "ssid"));
    if (!ssid)
      ssid = text(child(e.config, "ssid"));
    const char *mode = text(child(e.iwinfo, "mode"));
    if (!mode)
      mode = text(child(e.config, "mode"));
    // Kept in a local variable because the label below points into it. Without a bssid it is an
    // empty string.
    lower_text bssid = lower(text(child(e.iwinfo, "bssid")));
    if (!begun)
      expo_family(w, "kiv_wireless_info", expo_type::info,
                  "Names of the wireless interface, value is always 1.");
    begun = true;
    expo_label l[] = {{"device", e.ifname, expo_len_auto},
                      {"radio", e.radio, expo_len_auto},
                      {"ssid", ssid ? ssid : "", expo_len_auto},
                      {"mode", mode ? mode : "", expo_len_auto},
                      {"bssid", bssid.s, expo_len_auto}};
    expo_sample(w, "kiv_wireless_info", l, 5, 1);
  }
}

void render_wireless_devices(expo_writer *w, const blob_attr *msg) {
  size_t n = 0, nradio = 0;
  blob_attr *radio, *ifc;
  size_t rrem, irem;
  // This pass only sizes the two arrays. n may turn out too large, since the fill skips interfaces
  // without a name.
  metrics_for_each(radio, msg, rrem) {
    nradio++;
    n += count_children(child(radio, "interfaces"));
  }
  // Interfaces are found under radios, so with no radios there is nothing further to write and
  // returning here loses nothing.
  auto *radios = entries_alloc<radio_entry>(w, nradio);
  if (!radios)
    return;
  size_t r = 0;
  metrics_for_each(radio, msg, rrem) {
    if (r < nradio)
      radios[r++] = {blobmsg_name(radio), child(radio, "up")};
  }
  // The radios are written and freed before the interfaces are gathered. That is possible because
  // a wifi_entry takes the radio's name from the message and not from this array.
  render_families<radio_entry, no_ctx>(w, radio_rows, std::span<const radio_entry>(radios, r), {},
                                       radio_labels);
  free(radios);
  auto *ifs = entries_alloc<wifi_entry>(w, n);
  if (!ifs)
    return;
  size_t k = 0;
  metrics_for_each(radio, msg, rrem) {
    blob_attr *list = child(radio, "interfaces");
    if (!is_type(list, BLOBMSG_TYPE_ARRAY))
      continue;
    metrics_for_each(ifc, list, irem) {
      const char *name = text(child(ifc, "ifname"));
      // An interface without an "ifname" string has nothing to put in the device label and is
      // skipped. The test against n keeps the writes inside the array.
      if (!name || k >= n)
        continue;
      ifs[k++] = {blobmsg_name(radio), name, child(ifc, "iwinfo"), child(ifc, "config"),
                  child(ifc, "stations")};
    }
  }
  std::span<const wifi_entry> list(ifs, k);
  render_families<wifi_entry, no_ctx>(w, wifi_rows, list, {}, wifi_labels);
  render_wireless_info(w, list);
  free(ifs);
}

// --- getDHCPLeases ------------------------------------------------------

void render_dhcp_leases(expo_writer *w, const blob_attr *msg, const metrics_options &opt) {
  static const struct {
    const char *list, *family, *addr;
  } families[] = {{"dhcp_leases", "4", "ipaddr"}, {"dhcp6_leases", "6", "ip6addr"}};
  expo_family(w, "kiv_dhcp_leases", expo_type::gauge, "DHCP leases by address family.");
  for (const auto &f : families) {
    blob_attr *list = child(msg, f.list);
    // A missing list gives no sample for its family, while an empty one gives 0.
    if (!is_type(list, BLOBMSG_TYPE_ARRAY))
      continue;
    expo_label l = {"family", f.family, expo_len_auto};
    expo_sample(w, "kiv_dhcp_leases", &l, 1, static_cast<double>(count_children(list)));
  }
  // The counts above are written in any case; the series for single leases follow only when asked
  // for, as their number grows with the clients.
  if (!opt.per_entry)
    return;
  bool begun = false;
  for (const auto &f : families) {
    blob_attr *list = child(msg, f.list), *lease;
    if (!is_type(list, BLOBMSG_TYPE_ARRAY))
      continue;
    size_t rem;
    metrics_for_each(lease, list, rem) {
      const char *addr = text(child(lease, f.addr)), *name = text(child(lease, "hostname"));
      lower_text mac = lower(text(child(lease, "macaddr")));
      blob_attr *exp = child(lease, "expires");
      double left;
      double v;
      // This test has to come before number(), which accepts INT8 too and would read false as 0
      // seconds left. For the rest, with now at 1000.7 and 600 left the end is 1600; one second
      // later, 1001.7 and 599 give 1600 again. A lease without a usable "expires" is skipped.
      if (is_type(exp, BLOBMSG_TYPE_INT8))
        v = INFINITY;  // false: a lease without an end
      else if (number(exp, &left))
        v = floor(opt.now) + left;  // an end that stays put from scrape to scrape
      else
        continue;
      if (!begun)
        expo_family(w, "kiv_dhcp_lease_expiry_timestamp_seconds", expo_type::gauge,
                    "When the lease ends, in seconds since the epoch (+Inf: never); one series "
                    "per lease.");
      begun = true;
      expo_label l[] = {{"family", f.family, expo_len_auto},
                        {"address", addr ? addr : "", expo_len_auto},
                        {"macaddr", mac.s, expo_len_auto},
                        {"hostname", name ? name : "", expo_len_auto}};
      expo_sample(w, "kiv_dhcp_lease_expiry_timestamp_seconds", l, 4, v);
    }
  }
}

// --- getHostHints -------------------------------------------------------

void render_host_hints(expo_writer *w, const blob_attr *msg, const metrics_options &opt) {
  size_t hosts = 0, named = 0;
  blob_attr *host;
  size_t rem;
  metrics_for_each(host, msg, rem) {
    hosts++;
    // Any "name" string counts, even an empty one.
    named += text(child(host, "name")) ? 1 : 0;
  }
  expo_family(w, "kiv_hosts", expo_type::gauge, "Hosts the router knows of, by MAC address.");
  expo_sample(w, "kiv_hosts", nullptr, 0, static_cast<double>(hosts));
  expo_family(w, "kiv_hosts_named", expo_type::gauge, "Hosts the router knows a name of.");
  expo_sample(w, "kiv_hosts_named", nullptr, 0, static_cast<double>(named));
  // With no hosts the loop would write no sample, so returning here avoids a header without any.
  if (!opt.per_entry || hosts == 0)
    return;
  expo_family(w, "kiv_host_info", expo_type::info, "One host, value is always 1.");
  metrics_for_each(host, msg, rem) {
    const char *v4 = text(child(host, "ipv4")), *v6 = text(child(host, "ipv6")),
               *name = text(child(host, "name"));
    // The host's key in the answer is its MAC address, which is why it is read with blobmsg_name
    // and not looked up as a field.
    lower_text mac = lower(blobmsg_name(host));
    expo_label l[] = {{"macaddr", mac.s, expo_len_auto},
                      {"ipv4", v4 ? v4 : "", expo_len_auto},
                      {"ipv6", v6 ? v6 : "", expo_len_auto},
                      {"name", name ? name : "", expo_len_auto}};
    expo_sample(w, "kiv_host_info", l, 4, 1);
  }
}

// --- getBoardJSON -------------------------------------------------------

void render_board_json(expo_writer *w, const blob_attr *msg) {
  // Either table may be missing: child and text pass the null along, and the labels become empty
  // strings. The info sample is written in any case.
  blob_attr *model = child(msg, "model"), *system = child(msg, "system");
  const char *id = text(child(model, "id")), *name = text(child(model, "name")),
             *host = text(child(system, "hostname")),
             *compat = text(child(system, "compat_version"));
  expo_family(w, "kiv_board_info", expo_type::info,
              "The board the router runs on, value is always 1.");
  expo_label l[] = {{"model", name ? name : "", expo_len_auto},
                    {"model_id", id ? id : "", expo_len_auto},
                    {"hostname", host ? host : "", expo_len_auto},
                    {"compat_version", compat ? compat : "", expo_len_auto}};
  expo_sample(w, "kiv_board_info", l, 4, 1);
}

// --- getDSLStatus -------------------------------------------------------

// One direction of the line: its fields are <prefix>down and <prefix>up.
struct dsl_direction {
  // Serves both as the label's value and as the end of the field's name, so it must be spelled as
  // in the answer.
  const char *name;
};

size_t dsl_direction_labels(const dsl_direction &d, expo_label *l) {
  l[0] = {"direction", d.name, expo_len_auto};
  return 1;
}

// The script reports rates in bits per second; Prometheus's base unit is
// the byte, and promtool's lint holds names to it.
constexpr struct {
  const char *prefix;
  // Factor to the written unit; the entries are indexed by the arg of dsl_pair_rows.
  double scale;
} dsl_pair_fields[] = {
    {"data_rate_", 1.0 / 8},  {"max_data_rate_", 1.0 / 8}, {"noise_margin_", 1},
    {"line_attenuation_", 1}, {"signal_attenuation_", 1},  {"actatp_", 1},
    {"interleave_depth_", 1},
};

// The context is the whole message, as both directions read from the same table. Prefix and
// direction are joined to the key: "data_rate_" and "down" give "data_rate_down", and a value of
// 80000000 bits per second is written as 10000000 bytes.
bool dsl_pair(const dsl_direction &d, const blob_attr *const &msg, size_t i, sample *v) {
  // The longest key, "signal_attenuation_down", takes 24 bytes with its terminator. The copies
  // below check no length, so a new prefix has to fit as well.
  char key[64];
  strcpy(key, dsl_pair_fields[i].prefix);
  strcat(key, d.name);
  double n;
  if (!number(child(msg, key), &n))
    return false;
  *v = real(n * dsl_pair_fields[i].scale);
  return true;
}

using dsl_pair_row = family_row<dsl_direction, const blob_attr *>;
constexpr dsl_pair_row dsl_pair_rows[] = {
    {"kiv_dsl_data_rate_bytes_per_second", expo_type::gauge,
     "Data rate of the DSL line in bytes per second (bits / 8).", dsl_pair, 0},
    {"kiv_dsl_max_data_rate_bytes_per_second", expo_type::gauge,
     "Largest data rate the DSL line could carry, in bytes per second (bits / 8).", dsl_pair, 1},
    {"kiv_dsl_noise_margin_db", expo_type::gauge, "Signal-to-noise margin of the DSL line in dB.",
     dsl_pair, 2},
    {"kiv_dsl_line_attenuation_db", expo_type::gauge, "Line attenuation of the DSL line in dB.",
     dsl_pair, 3},
    {"kiv_dsl_signal_attenuation_db", expo_type::gauge, "Signal attenuation of the DSL line in dB.",
     dsl_pair, 4},
    {"kiv_dsl_actual_tx_power_dbm", expo_type::gauge, "Actual aggregate transmit power in dBm.",
     dsl_pair, 5},
    {"kiv_dsl_interleave_depth", expo_type::gauge, "Interleaving depth of the DSL line.", dsl_pair,
     6},
};
constexpr dsl_direction dsl_directions[] = {{"down"}, {"up"}};

// An errors_<kind> field: seconds with errors of some sort, or a count of
// events (fec, crc, hec, ...).
struct dsl_error {
  // Points into the field's name in the message, just past "errors_".
  const char *kind;
  const blob_attr *value;
};

// es, ses, uas, loss and lofs count seconds, with a near or far end
// suffix (n, f) or a path one (_...).
bool dsl_kind_is_seconds(const char *kind) {
  static const char *const seconds[] = {"es", "ses", "uas", "loss", "lofs"};
  for (const char *s : seconds) {
    size_t n = strlen(s);
    // The start must match and what follows must be one of the known endings. "es", "esn", "esf"
    // and "es_p" pass, while "esnx" does not. kind[n + 1] is read only after kind[n] was n or f,
    // so the test stays within the string.
    if (strncmp(kind, s, n) == 0 &&
        (kind[n] == '\0' || kind[n] == '_' || ((kind[n] == 'n' || kind[n] == 'f') && !kind[n + 1])))
      return true;
  }
  return false;
}

size_t dsl_error_labels(const dsl_error &e, expo_label *l) {
  l[0] = {"kind", e.kind, expo_len_auto};
  return 1;
}

// want_seconds comes from the row, 1 or 0. Since it has to equal the result of
// dsl_kind_is_seconds, a field lands in one of the two families and not in both.
bool dsl_error_count(const dsl_error &e, const no_ctx &, size_t want_seconds, sample *v) {
  uint64_t c;
  if (dsl_kind_is_seconds(e.kind) != (want_seconds != 0) || !counter(e.value, &c))
    return false;
  *v = exact(c);
  return true;
}

constexpr family_row<dsl_error, no_ctx> dsl_error_rows[] = {
    {"kiv_dsl_error_seconds_total", expo_type::counter,
     "Seconds with errors of the DSL line by kind (es, ses, uas, loss, lofs).", dsl_error_count, 1},
    {"kiv_dsl_errors_total", expo_type::counter,
     "Error events of the DSL line by kind (fecn, crc_p, ...).", dsl_error_count, 0},
};

void render_dsl_errors(expo_writer *w, const blob_attr *msg) {
  size_t n = 0;
  blob_attr *pos;
  size_t rem;
  metrics_for_each(pos, msg, rem) {
    // The character after the prefix must exist, so that the kind label is not empty. The fill
    // below repeats the same test; if only one of them changed, the array's size and its content
    // would no longer agree.
    if (strncmp(blobmsg_name(pos), "errors_", 7) == 0 && blobmsg_name(pos)[7])
      n++;
  }
  auto *errs = entries_alloc<dsl_error>(w, n);
  if (!errs)
    return;
  size_t k = 0;
  metrics_for_each(pos, msg, rem) {
    const char *name = blobmsg_name(pos);
    if (k < n && strncmp(name, "errors_", 7) == 0 && name[7])
      errs[k++] = {name + 7, pos};
  }
  render_families<dsl_error, no_ctx>(w, dsl_error_rows, std::span<const dsl_error>(errs, k), {},
                                     dsl_error_labels);
  free(errs);
}

void render_dsl_status(expo_writer *w, const blob_attr *msg) {
  const char *state = text(child(msg, "line_state"));
  expo_family(w, "kiv_dsl_up", expo_type::gauge, "1 when the DSL line state is UP.");
  // A missing state gives 0, and so does any text other than exactly "UP". The sample is written
  // each time, so the series does not vanish with the line.
  expo_sample(w, "kiv_dsl_up", nullptr, 0, state && strcmp(state, "UP") == 0 ? 1 : 0);
  if (state) {
    // A state set: the current state alone, so that a change of state
    // starts no new series of the line's names.
    expo_family(w, "kiv_dsl_line_state", expo_type::gauge,
                "The DSL line's state, 1 for the current one.");
    expo_label s = {"state", state, expo_len_auto};
    expo_sample(w, "kiv_dsl_line_state", &s, 1, 1);
  }
  static const struct {
    const char *label, *field;
  } info[] = {{"line_mode", "line_mode_s"},
              {"annex", "annex_s"},
              {"profile", "profile_s"},
              {"vector", "vector_s"},
              {"power_state", "power_state"},
              {"chipset", "chipset"},
              {"firmware_version", "firmware_version"},
              {"api_version", "api_version"},
              {"driver_version", "driver_version"}};
  constexpr size_t n_info = sizeof info / sizeof info[0];
  // One slot for each entry of info. The values point into the message or to an empty string, so
  // no buffer is needed here.
  expo_label l[n_info];
  for (size_t i = 0; i < n_info; i++) {
    const char *v = text(child(msg, info[i].field));
    l[i] = {info[i].label, v ? v : "", expo_len_auto};
  }
  expo_family(w, "kiv_dsl_info", expo_type::info, "Names of the DSL line, value is always 1.");
  expo_sample(w, "kiv_dsl_info", l, n_info, 1);
  double v;
  // Without a number there is no header either; an uptime of 0 would say that the line has just
  // come up.
  if (number(child(msg, "line_uptime"), &v)) {
    expo_family(w, "kiv_dsl_line_uptime_seconds", expo_type::gauge,
                "Time since the DSL line came up.");
    expo_sample(w, "kiv_dsl_line_uptime_seconds", nullptr, 0, v);
  }
  render_families<dsl_direction, const blob_attr *>(w, dsl_pair_rows, dsl_directions, msg,
                                                    dsl_direction_labels);
  render_dsl_errors(w, msg);
}

// --- the outcomes -----------------------------------------------------------

struct outcome_entry {
  // Taken from method_names, which lives as long as the program.
  const char *method;
  // Points into the caller's array, so that array must outlive the rendering.
  const metrics_outcome *out;
};

size_t outcome_labels(const outcome_entry &e, expo_label *l) {
  l[0] = {"method", e.method, expo_len_auto};
  return 1;
}

enum { outcome_up, outcome_status, outcome_seconds, outcome_failures };

// A method is up only if it answered and its series also fitted in the output; an answer that was
// dropped for lack of room counts as 0. The default branch serves outcome_failures, written as an
// exact integer.
bool outcome_value(const outcome_entry &e, const no_ctx &, size_t which, sample *v) {
  const metrics_outcome &o = *e.out;
  switch (which) {
    case outcome_up: *v = real(o.answered && o.fitted ? 1 : 0); return true;
    case outcome_status: *v = real(o.status); return true;
    case outcome_seconds: *v = real(o.seconds); return true;
    default: *v = exact(o.failures); return true;
  }
}

constexpr family_row<outcome_entry, no_ctx> outcome_rows[] = {
    {"kiv_up", expo_type::gauge,
     "1 when the method answered in time and its series are in this answer.", outcome_value,
     outcome_up},
    {"kiv_status", expo_type::gauge,
     "The ubus status the method ended with (7: past the deadline; -1: still running since an "
     "earlier scrape, not called again).",
     outcome_value, outcome_status},
    {"kiv_call_duration_seconds", expo_type::gauge,
     "Time from the call of the method to its end, or to the deadline.", outcome_value,
     outcome_seconds},
    {"kiv_call_failures_total", expo_type::counter,
     "Calls of the method that ended with a status other than 0 or past the deadline.",
     outcome_value, outcome_failures},
};

}  // namespace

// metrics_method_count, which metrics_method_of returns for an unknown name, gives an empty string
// here instead of a read past the table.
const char *metrics_method_name(metrics_method m) {
  return m < metrics_method_count ? method_names[m] : "";
}

// The length is passed in, so name need not end with a zero byte. Comparing lengths first keeps a
// mere prefix from matching: "getHost" with length 7 does not find "getHostHints".
metrics_method metrics_method_of(const char *name, size_t len) {
  for (int m = 0; m < metrics_method_count; m++)
    if (strlen(method_names[m]) == len && strncmp(method_names[m], name, len) == 0)
      return static_cast<metrics_method>(m);
  return metrics_method_count;
}

void metrics_render(expo_writer *w, metrics_method m, const blob_attr *msg,
                    const metrics_options &opt) {
  // Without an answer nothing is written, not even the headers that some sections write
  // unconditionally.
  if (!msg)
    return;
  switch (m) {
    case metrics_network_devices: render_network_devices(w, msg, opt); break;
    case metrics_wireless_devices: render_wireless_devices(w, msg); break;
    case metrics_dhcp_leases: render_dhcp_leases(w, msg, opt); break;
    case metrics_host_hints: render_host_hints(w, msg, opt); break;
    case metrics_board_json: render_board_json(w, msg); break;
    case metrics_dsl_status: render_dsl_status(w, msg); break;
    default: break;
  }
}

void metrics_render_outcomes(expo_writer *w, const metrics_outcome *o, double scrape_seconds) {
  // Sized for the case that all methods were called; o must hold one outcome for each method, in
  // the order of the enum.
  outcome_entry called[metrics_method_count];
  size_t n = 0;
  for (int m = 0; m < metrics_method_count; m++)
    if (o[m].called)
      called[n++] = {method_names[m], &o[m]};
  // If no method was called the list is empty and these families are left out, but the scrape
  // duration below is still written.
  render_families<outcome_entry, no_ctx>(w, outcome_rows, std::span<const outcome_entry>(called, n),
                                         {}, outcome_labels);
  expo_family(w, "kiv_scrape_duration_seconds", expo_type::gauge,
              "Time from the start of the scrape to this answer.");
  expo_sample(w, "kiv_scrape_duration_seconds", nullptr, 0, scrape_seconds);
}
