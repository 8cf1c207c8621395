/*
 * Turns the bus replies into Prometheus series. metrics_render picks the renderer of one method,
 * and the renderers read the message through child, text, number and counter, which answer a
 * missing or mistyped field with null or false, so that usually a sample is skipped or a label
 * left empty. Names and attributes are kept as pointers into the message, which must stay in place
 * until the call returns. A family's samples have to stand together, so loops go by family first
 * and by device second. metrics_render_outcomes reports separately how the calls went.
 */
#include "exporter/metrics.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libubox/blobmsg.h>
}

namespace {

// Indexed by metrics_method, so the order must be that of the enum; a new method needs its name at
// its own position.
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

// Takes the first field of that name and returns a pointer into the message. A null table gives
// null, so lookups can be nested without a check between them, as in child(child(radio, "iwinfo"),
// "ssid").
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

// False for null too, so one test covers both a missing field and one of another type.
bool is_type(const blob_attr *a, int type) {
  return a && blobmsg_type(a) == type;
}

// The text is not copied: it lives as long as the message. Null means missing or not a string,
// while an empty string is returned as such.
const char *text(const blob_attr *a) {
  return is_type(a, BLOBMSG_TYPE_STRING) ? blobmsg_get_string(const_cast<blob_attr *>(a)) : nullptr;
}

// The 16- and 32-bit getters return unsigned values, so the casts bring back the sign: a signal of
// -70 arrives as 4294967226 and would otherwise be shown that way. Strings, tables and arrays give
// false and leave v alone.
bool number(const blob_attr *a, double *v) {
  if (!a)
    return false;
  auto *m = const_cast<blob_attr *>(a);
  switch (blobmsg_type(a)) {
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
  // Read without passing through double, which would turn 9007199254740993 into 9007199254740992.
  if (is_type(a, BLOBMSG_TYPE_INT64)) {
    *v = blobmsg_get_u64(const_cast<blob_attr *>(a));
    return true;
  }
  double d;
  // Negative values are refused because a counter cannot be below 0, and converting one to an
  // unsigned type is undefined.
  if (!number(a, &d) || d < 0)
    return false;
  *v = static_cast<uint64_t>(d);
  return true;
}

// Uses the same walk as the renderers, so a malformed child ends the count where it ends their
// loops. That makes the result an upper bound for the arrays they fill. A null container counts 0.
size_t count_children(const blob_attr *container) {
  size_t n = 0;
  blob_attr *pos;
  size_t rem;
  metrics_for_each(pos, container, rem) n++;
  return n;
}

// --- getNetworkDevices --------------------------------------------------

constexpr struct {
  // stat is the key in a device's stats table, name the series it becomes. The row number is also
  // the index into netdev_entry::stats.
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
// Sizes the array in netdev_entry as well, so a new row above needs no other change.
constexpr size_t netdev_n_counters = sizeof netdev_counters / sizeof netdev_counters[0];

constexpr struct {
  // Like the counters, but field is looked up in the device's table itself, and the row number is
  // the index into netdev_entry::gauges.
  const char *field, *name, *help;
} netdev_gauges[] = {
    {"mtu", "node_network_mtu_bytes", "Network device property: mtu_bytes"},
    {"qlen", "node_network_transmit_queue_length",
     "Network device property: transmit_queue_length"},
    {"ifindex", "node_network_iface_id", "Network device property: iface_id"},
    {"type", "node_network_protocol_type", "Network device property: protocol_type"},
};
constexpr size_t netdev_n_gauges = sizeof netdev_gauges / sizeof netdev_gauges[0];

// One device with its fields already found, so that writing family by family doesn't search the
// message again for each. A null pointer means that the reply lacks the field, so entries must
// start zeroed.
struct netdev_entry {
  const char *name;
  const blob_attr *up, *mac, *master;
  const blob_attr *gauges[netdev_n_gauges];
  const blob_attr *stats[netdev_n_counters];
};

// Sorts the device's fields into e in a single walk. e must be zeroed beforehand, as fields that
// are not found are not written. If a key occurs twice, the later one wins, unlike in child.
void netdev_fill(netdev_entry *e, const blob_attr *dev) {
  e->name = blobmsg_name(dev);
  // The table's key is the device name unless the table holds a string field "name", which takes
  // precedence.
  if (const char *n = text(child(dev, "name")))
    e->name = n;
  blob_attr *pos;
  size_t rem;
  metrics_for_each(pos, dev, rem) {
    const char *k = blobmsg_name(pos);
    if (strcmp(k, "up") == 0) {
      e->up = pos;
    } else if (strcmp(k, "mac") == 0) {
      e->mac = pos;
    } else if (strcmp(k, "master") == 0) {
      // The type is checked before walking into stats, since the children of anything but a table
      // could not be read as named counters.
      e->master = pos;
    } else if (strcmp(k, "stats") == 0 && is_type(pos, BLOBMSG_TYPE_TABLE)) {
      blob_attr *s;
      size_t srem;
      metrics_for_each(s, pos, srem) {
        for (size_t i = 0; i < netdev_n_counters; i++)
          if (strcmp(blobmsg_name(s), netdev_counters[i].stat) == 0)
            e->stats[i] = s;
      }
    } else {
      for (size_t i = 0; i < netdev_n_gauges; i++)
        if (strcmp(k, netdev_gauges[i].field) == 0)
          e->gauges[i] = pos;
    }
  }
}

// The kernel's sysfs writes addresses in lower case; dashboards match them.
void lower_mac(const char *mac, char out[32]) {
  // Stops after 31 characters to leave room for the NUL. Upper and lower case letters are 32 apart
  // in ASCII, so 'A' (65) becomes 'a' (97).
  size_t i = 0;
  for (; mac[i] && i < 31; i++)
    out[i] = (mac[i] >= 'A' && mac[i] <= 'Z') ? static_cast<char>(mac[i] + 32) : mac[i];
  out[i] = '\0';
}

// Gathers the devices first, then goes through the families, looping over the devices for each. An
// empty reply writes nothing, not even headers.
void render_network_devices(expo_writer *w, const blob_attr *msg) {
  // Counts children of all types, so it may exceed the number of tables; n is lowered to the
  // entries really filled below.
  size_t n = count_children(msg);
  if (n == 0)
    return;
  auto *devs = static_cast<netdev_entry *>(calloc(n, sizeof(netdev_entry)));
  if (!devs) {
    w->buf->full = true;  // no memory: the section is left out
    return;
  }
  size_t k = 0;
  blob_attr *pos;
  size_t rem;
  metrics_for_each(pos, msg, rem) {
    // Children that are not tables are passed over and take no entry, so the filled entries stay
    // contiguous.
    if (k < n && is_type(pos, BLOBMSG_TYPE_TABLE))
      netdev_fill(&devs[k++], pos);
  }
  n = k;
  for (size_t c = 0; c < netdev_n_counters; c++) {
    expo_family(w, netdev_counters[c].name, expo_type::counter, netdev_counters[c].help);
    for (size_t i = 0; i < n; i++) {
      uint64_t v;
      // A missing counter gives no sample. Writing 0 instead would look like a counter reset to
      // Prometheus.
      if (!counter(devs[i].stats[c], &v))
        continue;
      expo_label l = {"device", devs[i].name, expo_len_auto};
      expo_sample_u64(w, netdev_counters[c].name, &l, 1, v);
    }
  }
  expo_family(w, "node_network_up", expo_type::gauge,
              "Value is 1 if operstate is 'up', 0 otherwise.");
  for (size_t i = 0; i < n; i++) {
    double v;
    if (!number(devs[i].up, &v))
      continue;
    expo_label l = {"device", devs[i].name, expo_len_auto};
    expo_sample(w, "node_network_up", &l, 1, v);
  }
  for (size_t g = 0; g < netdev_n_gauges; g++) {
    expo_family(w, netdev_gauges[g].name, expo_type::gauge, netdev_gauges[g].help);
    for (size_t i = 0; i < n; i++) {
      double v;
      if (!number(devs[i].gauges[g], &v))
        continue;
      expo_label l = {"device", devs[i].name, expo_len_auto};
      expo_sample(w, netdev_gauges[g].name, &l, 1, v);
    }
  }
  expo_family(w, "node_network_info", expo_type::info,
              "Non-numeric data of the network device, value is always 1.");
  for (size_t i = 0; i < n; i++) {
    // Starts as an empty string, so a device without an address still gets its info series, with
    // an empty label.
    char mac[32] = "";
    if (const char *m = text(devs[i].mac))
      lower_mac(m, mac);
    double up = 0;
    // Three states: a missing or non-numeric field is "unknown", which differs from a reported 0,
    // "down".
    const char *state = number(devs[i].up, &up) ? (up != 0 ? "up" : "down") : "unknown";
    expo_label l[] = {{"device", devs[i].name, expo_len_auto},
                      {"address", mac, expo_len_auto},
                      {"operstate", state, expo_len_auto}};
    expo_sample(w, "node_network_info", l, 3, 1);
  }
  // Looks ahead for a port, so that the family's header is left out when no device has a master.
  bool any_port = false;
  for (size_t i = 0; i < n; i++)
    any_port = any_port || text(devs[i].master);
  if (any_port) {
    expo_family(w, "kiv_network_port_info", expo_type::info,
                "A network device that is a port of another (a bridge's), value is always 1.");
    for (size_t i = 0; i < n; i++) {
      const char *master = text(devs[i].master);
      if (!master)
        continue;
      expo_label l[] = {{"device", devs[i].name, expo_len_auto}, {"master", master, expo_len_auto}};
      expo_sample(w, "kiv_network_port_info", l, 2, 1);
    }
  }
  // Nothing returns between the allocation and this point; a new early return would have to free
  // devs.
  free(devs);
}

// --- getWirelessDevices -------------------------------------------------

struct wifi_entry {
  // One interface lifted out of its radio's list, with the radio's name kept beside it for the
  // label. iwinfo, config and stations may be null.
  const char *radio, *ifname;
  const blob_attr *iwinfo, *config, *stations;
};

constexpr struct {
  // field is looked up in iwinfo and its value multiplied by scale: a bitrate of 866700 becomes
  // 108337500 bytes per second, a frequency of 2412 becomes 2412000000 hertz.
  const char *field, *name, *help;
  double scale;
} wifi_gauges[] = {
    {"signal", "kiv_wireless_signal_dbm", "Signal of the wireless interface in dBm.", 1},
    {"noise", "kiv_wireless_noise_dbm", "Noise floor of the wireless interface in dBm.", 1},
    // iwinfo says kbit/s; Prometheus's base unit is the byte.
    {"bitrate", "kiv_wireless_bitrate_bytes_per_second",
     "Bit rate of the wireless interface, in bytes per second.", 1000.0 / 8},
    {"channel", "kiv_wireless_channel", "Channel number of the wireless interface.", 1},
    {"frequency", "kiv_wireless_frequency_hertz", "Frequency of the wireless interface.", 1e6},
    {"txpower", "kiv_wireless_txpower_dbm", "Transmit power of the wireless interface in dBm.", 1},
};

// Walks the message three times: to count, to write the radios' state, and to collect the
// interfaces. The later families need nothing but the collected array and the message it points
// into.
void render_wireless_devices(expo_writer *w, const blob_attr *msg) {
  size_t n = 0, nradio = 0;
  blob_attr *radio, *ifc;
  size_t rrem, irem;
  metrics_for_each(radio, msg, rrem) {
    nradio++;
    // Includes interfaces that are skipped later for want of a name, so it is an upper bound for
    // the array. A radio without the field adds 0.
    n += count_children(child(radio, "interfaces"));
  }
  if (nradio == 0)
    return;
  expo_family(w, "kiv_wireless_radio_up", expo_type::gauge, "1 when the radio is up.");
  metrics_for_each(radio, msg, rrem) {
    double up;
    if (!number(child(radio, "up"), &up))
      continue;
    expo_label l = {"radio", blobmsg_name(radio), expo_len_auto};
    expo_sample(w, "kiv_wireless_radio_up", &l, 1, up);
  }
  // Radios without interfaces still get their up series above; the interface families are then
  // left out, headers included.
  if (n == 0)
    return;
  auto *ifs = static_cast<wifi_entry *>(calloc(n, sizeof(wifi_entry)));
  if (!ifs) {
    // The radio family is already in the buffer at this point. Setting full tells the caller to
    // take the section back as a whole.
    w->buf->full = true;
    return;
  }
  size_t k = 0;
  metrics_for_each(radio, msg, rrem) {
    blob_attr *list = child(radio, "interfaces");
    // The count above didn't look at the type, so a list that is not an array was counted but
    // contributes no entry.
    if (!is_type(list, BLOBMSG_TYPE_ARRAY))
      continue;
    metrics_for_each(ifc, list, irem) {
      const char *name = text(child(ifc, "ifname"));
      // Without an ifname there is no device label to tell the series apart, so the interface is
      // skipped. k >= n keeps the writes inside the array.
      if (!name || k >= n)
        continue;
      ifs[k++] = {blobmsg_name(radio), name, child(ifc, "iwinfo"), child(ifc, "config"),
                  child(ifc, "stations")};
    }
  }
  n = k;
  for (const auto &g : wifi_gauges) {
    expo_family(w, g.name, expo_type::gauge, g.help);
    for (size_t i = 0; i < n; i++) {
      double v;
      // iwinfo may be null here; child passes that on and number turns it into a skipped sample.
      if (!number(child(ifs[i].iwinfo, g.field), &v))
        continue;
      expo_label l[] = {{"device", ifs[i].ifname, expo_len_auto},
                        {"radio", ifs[i].radio, expo_len_auto}};
      expo_sample(w, g.name, l, 2, v * g.scale);
    }
  }
  expo_family(w, "kiv_wireless_quality_ratio", expo_type::gauge,
              "Link quality of the wireless interface, from 0 to 1.");
  for (size_t i = 0; i < n; i++) {
    double q, max;
    // Both values are needed, and a maximum of 0 or less is refused because it is the divisor. 35
    // of 70 gives 0.5.
    if (!number(child(ifs[i].iwinfo, "quality"), &q) ||
        !number(child(ifs[i].iwinfo, "quality_max"), &max) || max <= 0)
      continue;
    expo_label l[] = {{"device", ifs[i].ifname, expo_len_auto},
                      {"radio", ifs[i].radio, expo_len_auto}};
    expo_sample(w, "kiv_wireless_quality_ratio", l, 2, q / max);
  }
  expo_family(w, "kiv_wireless_stations", expo_type::gauge,
              "Stations associated with the wireless interface.");
  for (size_t i = 0; i < n; i++) {
    // An empty array gives a sample of 0 stations, while a missing one gives no sample: the number
    // is then unknown, not zero.
    if (!is_type(ifs[i].stations, BLOBMSG_TYPE_ARRAY))
      continue;
    expo_label l[] = {{"device", ifs[i].ifname, expo_len_auto},
                      {"radio", ifs[i].radio, expo_len_auto}};
    expo_sample(w, "kiv_wireless_stations", l, 2,
                static_cast<double>(count_children(ifs[i].stations)));
  }
  expo_family(w, "kiv_wireless_info", expo_type::info,
              "Names of the wireless interface, value is always 1.");
  for (size_t i = 0; i < n; i++) {
    // The value from iwinfo comes first; the configured one stands in where iwinfo has none. The
    // same goes for mode, but bssid has no such fallback and stays empty.
    const char *ssid = text(child(ifs[i].iwinfo, "ssid"));
    if (!ssid)
      ssid = text(child(ifs[i].config, "ssid"));
    const char *mode = text(child(ifs[i].iwinfo, "mode"));
    if (!mode)
      mode = text(child(ifs[i].config, "mode"));
    const char *bssid = text(child(ifs[i].iwinfo, "bssid"));
    expo_label l[] = {{"device", ifs[i].ifname, expo_len_auto},
                      {"radio", ifs[i].radio, expo_len_auto},
                      {"ssid", ssid ? ssid : "", expo_len_auto},
                      {"mode", mode ? mode : "", expo_len_auto},
                      {"bssid", bssid ? bssid : "", expo_len_auto}};
    expo_sample(w, "kiv_wireless_info", l, 5, 1);
  }
  free(ifs);
}

// --- getDHCPLeases ------------------------------------------------------

void render_dhcp_leases(expo_writer *w, const blob_attr *msg, const metrics_options &opt) {
  // Each row ties a list in the reply to its family label and to the field that holds the address,
  // so both families go through the same loops.
  static const struct {
    const char *list, *family, *addr;
  } families[] = {{"dhcp_leases", "4", "ipaddr"}, {"dhcp6_leases", "6", "ip6addr"}};
  expo_family(w, "kiv_dhcp_leases", expo_type::gauge, "DHCP leases by address family.");
  for (const auto &f : families) {
    blob_attr *list = child(msg, f.list);
    // A missing list leaves that family without a sample, whereas an empty one is reported as 0
    // leases.
    if (!is_type(list, BLOBMSG_TYPE_ARRAY))
      continue;
    expo_label l = {"family", f.family, expo_len_auto};
    expo_sample(w, "kiv_dhcp_leases", &l, 1, static_cast<double>(count_children(list)));
  }
  // The counts above are written in any case. What follows adds a series per lease, so its size
  // grows with the number of clients.
  if (!opt.per_entry)
    return;
  expo_family(w, "kiv_dhcp_lease_expiry_seconds", expo_type::gauge,
              "Seconds until the lease ends (+Inf: never), one series per lease.");
  for (const auto &f : families) {
    blob_attr *list = child(msg, f.list), *lease;
    if (!is_type(list, BLOBMSG_TYPE_ARRAY))
      continue;
    size_t rem;
    metrics_for_each(lease, list, rem) {
      const char *addr = text(child(lease, f.addr)), *mac = text(child(lease, "macaddr")),
                 *name = text(child(lease, "hostname"));
      blob_attr *exp = child(lease, "expires");
      double v;
      // Must come before number, which would take the boolean for an expiry of 0 or 1 seconds.
      // expo_sample prints the infinity as +Inf.
      if (is_type(exp, BLOBMSG_TYPE_INT8))
        v = INFINITY;  // false: a lease without an end
      else if (!number(exp, &v))
        continue;
      // Missing texts become empty labels, so the series of this family share one set of label
      // names.
      expo_label l[] = {{"family", f.family, expo_len_auto},
                        {"address", addr ? addr : "", expo_len_auto},
                        {"macaddr", mac ? mac : "", expo_len_auto},
                        {"hostname", name ? name : "", expo_len_auto}};
      expo_sample(w, "kiv_dhcp_lease_expiry_seconds", l, 4, v);
    }
  }
}

// --- getHostHints -------------------------------------------------------

void render_host_hints(expo_writer *w, const blob_attr *msg, const metrics_options &opt) {
  // The totals are counted in a first walk because they are written before the single hosts.
  size_t hosts = 0, named = 0;
  blob_attr *host;
  size_t rem;
  metrics_for_each(host, msg, rem) {
    hosts++;
    // Counts a name only if it is a string; an empty string counts too.
    named += text(child(host, "name")) ? 1 : 0;
  }
  expo_family(w, "kiv_hosts", expo_type::gauge, "Hosts the router knows of, by MAC address.");
  // With no labels put_labels writes nothing, so the line has no braces.
  expo_sample(w, "kiv_hosts", nullptr, 0, static_cast<double>(hosts));
  expo_family(w, "kiv_hosts_named", expo_type::gauge, "Hosts the router knows a name of.");
  expo_sample(w, "kiv_hosts_named", nullptr, 0, static_cast<double>(named));
  if (!opt.per_entry)
    return;
  expo_family(w, "kiv_host_info", expo_type::info, "One host, value is always 1.");
  metrics_for_each(host, msg, rem) {
    const char *v4 = text(child(host, "ipv4")), *v6 = text(child(host, "ipv6")),
               *name = text(child(host, "name"));
    // The MAC address is the key of the host's table, not a field in it, hence blobmsg_name.
    expo_label l[] = {{"macaddr", blobmsg_name(host), expo_len_auto},
                      {"ipv4", v4 ? v4 : "", expo_len_auto},
                      {"ipv6", v6 ? v6 : "", expo_len_auto},
                      {"name", name ? name : "", expo_len_auto}};
    expo_sample(w, "kiv_host_info", l, 4, 1);
  }
}

// --- getBoardJSON -------------------------------------------------------

void render_board_json(expo_writer *w, const blob_attr *msg) {
  // Either may be null; the lookups below then give null and the labels become empty. The info
  // series is therefore written for any reply.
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

// The script reports rates in bits per second; Prometheus's base unit is
// the byte, and promtool's lint holds names to it.
constexpr struct {
  // prefix is completed with "down" or "up" to make the field's key, such as data_rate_down.
  // 100000000 bits per second times 1/8 gives 12500000 bytes.
  const char *prefix, *name, *help;
  double scale;
} dsl_pairs[] = {
    {"data_rate_", "kiv_dsl_data_rate_bytes_per_second",
     "Data rate of the DSL line in bytes per second (bits / 8).", 1.0 / 8},
    {"max_data_rate_", "kiv_dsl_max_data_rate_bytes_per_second",
     "Largest data rate the DSL line could carry, in bytes per second (bits / 8).", 1.0 / 8},
    {"noise_margin_", "kiv_dsl_noise_margin_db", "Signal-to-noise margin of the DSL line in dB.",
     1},
    {"line_attenuation_", "kiv_dsl_line_attenuation_db", "Line attenuation of the DSL line in dB.",
     1},
    {"signal_attenuation_", "kiv_dsl_signal_attenuation_db",
     "Signal attenuation of the DSL line in dB.", 1},
    {"actatp_", "kiv_dsl_actual_tx_power_dbm", "Actual aggregate transmit power in dBm.", 1},
    {"interleave_depth_", "kiv_dsl_interleave_depth", "Interleaving depth of the DSL line.", 1},
};

void render_dsl_status(expo_writer *w, const blob_attr *msg) {
  // A missing state counts as not up, so kiv_dsl_up is always written, with 0, where most other
  // series would be left out. The comparison minds case.
  const char *state = text(child(msg, "line_state"));
  expo_family(w, "kiv_dsl_up", expo_type::gauge, "1 when the DSL line state is UP.");
  expo_sample(w, "kiv_dsl_up", nullptr, 0, state && strcmp(state, "UP") == 0 ? 1 : 0);
  static const struct {
    // label is the name shown to Prometheus and field the key in the reply; they differ for
    // line_mode, annex, profile and vector.
    const char *label, *field;
  } info[] = {{"line_state", "line_state"},   {"line_mode", "line_mode_s"},
              {"annex", "annex_s"},           {"profile", "profile_s"},
              {"vector", "vector_s"},         {"power_state", "power_state"},
              {"chipset", "chipset"},         {"firmware_version", "firmware_version"},
              {"api_version", "api_version"}, {"driver_version", "driver_version"}};
  // Sizes the label array and the call below from the table, so a new row reaches both.
  constexpr size_t n_info = sizeof info / sizeof info[0];
  expo_label l[n_info];
  for (size_t i = 0; i < n_info; i++) {
    const char *v = text(child(msg, info[i].field));
    l[i] = {info[i].label, v ? v : "", expo_len_auto};
  }
  expo_family(w, "kiv_dsl_info", expo_type::info, "Names of the DSL line, value is always 1.");
  expo_sample(w, "kiv_dsl_info", l, n_info, 1);
  double v;
  if (number(child(msg, "line_uptime"), &v)) {
    expo_family(w, "kiv_dsl_line_uptime_seconds", expo_type::gauge,
                "Time since the DSL line came up.");
    expo_sample(w, "kiv_dsl_line_uptime_seconds", nullptr, 0, v);
  }
  // The longest prefix, signal_attenuation_, has 19 characters, and "down" and the NUL make it 24.
  // strcpy and strcat don't check, so a new prefix may have at most 59.
  char key[64];
  for (const auto &p : dsl_pairs) {
    // Puts off the header until a direction has a value. A line that reports neither gets no
    // family, and one that reports both gets the header once.
    bool begun = false;
    static const char *const dirs[] = {"down", "up"};
    for (const char *dir : dirs) {
      strcpy(key, p.prefix);
      strcat(key, dir);
      if (!number(child(msg, key), &v))
        continue;
      if (!begun)
        expo_family(w, p.name, expo_type::gauge, p.help);
      begun = true;
      expo_label d = {"direction", dir, expo_len_auto};
      expo_sample(w, p.name, &d, 1, v * p.scale);
    }
  }
  // Declared anew because all error kinds share one family, so its header must be written once for
  // the whole walk.
  bool begun = false;
  blob_attr *pos;
  size_t rem;
  metrics_for_each(pos, msg, rem) {
    const char *k = blobmsg_name(pos);
    uint64_t c;
    // The kinds are not listed in the code but taken from the keys: errors_crc_p gives the kind
    // "crc_p". A bare "errors_" is skipped, as its label would be empty.
    if (strncmp(k, "errors_", 7) != 0 || !k[7] || !counter(pos, &c))
      continue;
    if (!begun)
      expo_family(w, "kiv_dsl_errors_total", expo_type::counter,
                  "Error counters of the DSL line by kind (fecn, es, crc_p, ...).");
    begun = true;
    expo_label d = {"kind", k + 7, expo_len_auto};
    expo_sample_u64(w, "kiv_dsl_errors_total", &d, 1, c);
  }
}

}  // namespace

// Gives an empty string for metrics_method_count, so the "no such method" result of
// metrics_method_of can be passed in.
const char *metrics_method_name(metrics_method m) {
  return m < metrics_method_count ? method_names[m] : "";
}

// name need not end at len: in "getDSLStatus,getBoardJSON" the first name is passed with length
// 12. Comparing the lengths first keeps a mere beginning of a name from matching.
// metrics_method_count means that none did.
metrics_method metrics_method_of(const char *name, size_t len) {
  for (int m = 0; m < metrics_method_count; m++)
    if (strlen(method_names[m]) == len && strncmp(method_names[m], name, len) == 0)
      return static_cast<metrics_method>(m);
  return metrics_method_count;
}

// Appends one method's families and returns nothing; whether they fitted shows in the buffer's
// full flag. A null msg writes nothing, so a method without an answer leaves no series here.
void metrics_render(expo_writer *w, metrics_method m, const blob_attr *msg,
                    const metrics_options &opt) {
  if (!msg)
    return;
  switch (m) {
    case metrics_network_devices: render_network_devices(w, msg); break;
    case metrics_wireless_devices: render_wireless_devices(w, msg); break;
    case metrics_dhcp_leases: render_dhcp_leases(w, msg, opt); break;
    case metrics_host_hints: render_host_hints(w, msg, opt); break;
    case metrics_board_json: render_board_json(w, msg); break;
    case metrics_dsl_status: render_dsl_status(w, msg); break;
    default: break;
  }
}

// o must have metrics_method_count entries, indexed by method. The three loops are separate
// because a family's samples must follow its own header. Methods that were not called are left
// out, so a deselected method doesn't look like a failed one.
void metrics_render_outcomes(expo_writer *w, const metrics_outcome *o) {
  expo_family(w, "kiv_up", expo_type::gauge,
              "1 when the method answered in time and its series are in this answer.");
  for (int m = 0; m < metrics_method_count; m++) {
    if (!o[m].called)
      continue;
    expo_label l = {"method", method_names[m], expo_len_auto};
    // An answer that came in time but whose series did not fit also gives 0, so this can be 0
    // although the call itself succeeded; kiv_status helps to tell the two apart.
    expo_sample(w, "kiv_up", &l, 1, o[m].answered && o[m].fitted ? 1 : 0);
  }
  expo_family(w, "kiv_status", expo_type::gauge,
              "The ubus status the method ended with (7: past the deadline).");
  for (int m = 0; m < metrics_method_count; m++) {
    if (!o[m].called)
      continue;
    expo_label l = {"method", method_names[m], expo_len_auto};
    expo_sample(w, "kiv_status", &l, 1, o[m].status);
  }
  expo_family(w, "kiv_call_duration_seconds", expo_type::gauge,
              "Time from the call of the method to its end, or to the deadline.");
  for (int m = 0; m < metrics_method_count; m++) {
    if (!o[m].called)
      continue;
    expo_label l = {"method", method_names[m], expo_len_auto};
    expo_sample(w, "kiv_call_duration_seconds", &l, 1, o[m].seconds);
  }
}
