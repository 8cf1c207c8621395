// ubus: the bus from the command line.
//   ubus [-s socket] [-t timeout] [-S] [-v] list [path]
//   ubus [-s socket] [-t timeout] [-S] call <path> <method> [<message>]
//   ubus [-s socket] [-t timeout] [-S] listen [<pattern>...]
//   ubus [-s socket] [-t timeout] [-S] send <type> [<message>]
//   ubus [-s socket] [-t timeout] [-S] wait_for <object>...
//   ubus [-s socket] [-m type]... [-M r|t] monitor
// listen runs until -t passes (without it, until killed); monitor until
// SIGINT or SIGTERM.
// The exit status is the platform's: the ubus status of the command; for a
// failed call, 256 minus it; 255 when the bus cannot be reached, 254 (after
// the usage) for a command or arguments it does not know; -t 0 waits
// without a timeout.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>
#include <libubus.h>
}

namespace {

constexpr int default_timeout_s = 30;
int timeout_s = default_timeout_s;
int listen_timeout_s = 0;  // only an explicit -t ends listening
bool simple_output = false;
int verbose = 0;
int monitor_dir = -1;   // -M: 0 received, 1 sent; -1 both
uint32_t monitor_mask;  // -m: the types shown, by bit; 0 all

// The message types a monitor's copy names, by number (the platform's).
constexpr const char *monitor_types[] = {
    "hello",      "status",        "data",      "ping",        "lookup", "invoke",
    "add_object", "remove_object", "subscribe", "unsubscribe", "notify",
};

int usage(const char *prog) {
  fprintf(stderr,
          "Usage: %s [<options>] <command> [arguments...]\n"
          "Options:\n"
          " -s <socket>:\t\tSet the unix domain socket to connect to\n"
          " -t <timeout>:\t\tSet the timeout (in seconds) for a command to complete\n"
          " -S:\t\t\tUse simplified output (for scripts)\n"
          " -v:\t\t\tMore verbose output\n"
          " -m <type>:\t\t(for monitor): include a specific message type\n"
          "\t\t\t(can be used more than once)\n"
          " -M <r|t>\t\t(for monitor): only capture received or transmitted traffic\n"
          "\n"
          "Commands:\n"
          " - list [<path>]\t\t\tList objects\n"
          " - call <path> <method> [<message>]\tCall an object method\n"
          " - listen [<path>...]\t\t\tListen for events\n"
          " - send <type> [<message>]\t\tSend an event\n"
          " - wait_for <object> [<object>...]\tWait for multiple objects to appear on ubus\n"
          " - monitor\t\t\t\tMonitor ubus traffic\n"
          "\n",
          prog);
  return 1;
}

// The platform's client names the types it knows; the others (int16,
// int64, double among them) are "(unknown)".
const char *cli_type_name(uint32_t type) {
  switch (type) {
    case BLOBMSG_TYPE_INT8: return "Boolean";
    case BLOBMSG_TYPE_INT32: return "Integer";
    case BLOBMSG_TYPE_STRING: return "String";
    case BLOBMSG_TYPE_TABLE: return "Table";
    case BLOBMSG_TYPE_ARRAY: return "Array";
    default: return "(unknown)";
  }
}

void cli_list_cb(struct ubus_context *ctx, struct ubus_object_data *obj, void *) {
  (void)ctx;
  if (simple_output || !verbose) {
    printf("%s\n", obj->path);
    return;
  }
  printf("'%s' @%08x\n", obj->path, obj->id);
  if (!obj->signature)
    return;
  struct blob_attr *method;
  size_t rem;
  blob_for_each_attr(method, obj->signature, rem) {
    if (!blobmsg_check_attr(method, true) || blobmsg_type(method) != BLOBMSG_TYPE_TABLE)
      continue;
    printf("\t\"%s\":{", blobmsg_name(method));
    struct blob_attr *arg;
    size_t arem;
    bool first = true;
    blobmsg_for_each_attr(arg, method, arem) {
      if (!blobmsg_check_attr(arg, true) || blobmsg_type(arg) != BLOBMSG_TYPE_INT32)
        continue;
      printf("%s\"%s\":\"%s\"", first ? "" : ",", blobmsg_name(arg),
             cli_type_name(blobmsg_get_u32(arg)));
      first = false;
    }
    printf("}\n");
  }
}

void cli_data_cb(struct ubus_request *req, int type, struct blob_attr *msg) {
  (void)req;
  (void)type;
  if (!msg)
    return;
  char *json = blobmsg_format_json_indent(msg, true, simple_output ? -1 : 0);
  if (!json)
    return;
  printf("%s\n", json);
  free(json);
}

int cli_list(struct ubus_context *ctx, int argc, char **argv) {
  if (argc > 1)
    return -2;
  return ubus_lookup(ctx, argc == 1 ? argv[0] : nullptr, cli_list_cb, nullptr);
}

// A call that failed, or whose arguments did not parse, is reported with
// its command line and ends the program with 256 minus its status, as the
// platform's client does; scripts test for these. -S reports nothing and
// exits with the status itself.
int cli_call_failed(int argc, char **argv, int status) {
  if (simple_output)
    return status;
  fprintf(stderr, "Command failed: ubus call %s %s%s%s (%s)\n", argv[0], argv[1],
          argc == 3 ? " " : "", argc == 3 ? argv[2] : "", ubus_strerror(status));
  return -status;
}

int cli_call(struct ubus_context *ctx, int argc, char **argv) {
  if (argc < 2 || argc > 3)
    return -2;
  struct blob_buf b = {};
  blob_buf_init(&b, 0);
  if (argc == 3 && !blobmsg_add_json_from_string(&b, argv[2])) {
    blob_buf_free(&b);
    return cli_call_failed(argc, argv, UBUS_STATUS_PARSE_ERROR);
  }
  uint32_t id = 0;  // a lookup may succeed without an entry (a hidden object)
  int ret = ubus_lookup_id(ctx, argv[0], &id);
  if (ret == UBUS_STATUS_OK) {
    ret = ubus_invoke(ctx, id, argv[1], b.head, cli_data_cb, nullptr, timeout_s * 1000);
    if (ret != UBUS_STATUS_OK)
      ret = cli_call_failed(argc, argv, ret);
  }
  blob_buf_free(&b);
  return ret;
}

void cli_event_print(struct ubus_context *ctx, struct ubus_event_handler *ev, const char *type,
                     struct blob_attr *msg) {
  (void)ctx;
  (void)ev;
  char *json = blobmsg_format_json(msg, true);
  printf("{ \"%s\": %s }\n", type, json ? json : "");
  fflush(stdout);
  free(json);
}

void cli_loop_end(struct uloop_timeout *t) {
  (void)t;
  uloop_end();
}

// Prints every event matching a pattern ("*" without one) until -t passes.
int cli_listen(struct ubus_context *ctx, int argc, char **argv) {
  struct ubus_event_handler ev = {};
  ev.cb = cli_event_print;
  const char *all[] = {"*"};
  char **patterns = argc ? argv : const_cast<char **>(all);
  int n = argc ? argc : 1;
  for (int i = 0; i < n; i++) {
    int ret = ubus_register_event_handler(ctx, &ev, patterns[i]);
    if (ret != UBUS_STATUS_OK) {
      if (!simple_output)
        fprintf(stderr, "Error while registering for event '%s': %s\n", patterns[i],
                ubus_strerror(ret));
      return -1;
    }
  }
  struct uloop_timeout timer = {};
  timer.cb = cli_loop_end;
  uloop_init();
  ubus_add_uloop(ctx);
  if (listen_timeout_s)
    uloop_timeout_set(&timer, listen_timeout_s * 1000);
  uloop_run();
  uloop_done();
  return 0;
}

int cli_send(struct ubus_context *ctx, int argc, char **argv) {
  if (argc < 1 || argc > 2)
    return -2;
  struct blob_buf b = {};
  blob_buf_init(&b, 0);
  int ret = UBUS_STATUS_PARSE_ERROR;
  if (argc == 1 || blobmsg_add_json_from_string(&b, argv[1]))
    ret = ubus_send_event(ctx, argv[0], b.head);
  blob_buf_free(&b);
  return ret;
}

// wait_for: the objects still missing, struck off as they are listed or
// announced ("ubus.object.add").
struct cli_wait {
  struct ubus_event_handler ev;
  char **pending;
  int n_pending;
};

void cli_wait_strike(struct cli_wait *w, const char *path) {
  for (int i = 0; i < w->n_pending;) {
    if (strcmp(path, w->pending[i])) {
      i++;
      continue;
    }
    w->pending[i] = w->pending[--w->n_pending];
  }
  if (!w->n_pending)
    uloop_end();
}

void cli_wait_event(struct ubus_context *ctx, struct ubus_event_handler *ev, const char *type,
                    struct blob_attr *msg) {
  (void)ctx;
  static const struct blobmsg_policy path_policy = {"path", BLOBMSG_TYPE_STRING};
  if (strcmp(type, "ubus.object.add"))
    return;
  struct blob_attr *path = nullptr;
  blobmsg_parse(&path_policy, 1, &path, blob_data(msg), blob_len(msg));
  if (path)
    cli_wait_strike(reinterpret_cast<struct cli_wait *>(ev), blobmsg_get_string(path));
}

void cli_wait_listed(struct ubus_context *ctx, struct ubus_object_data *obj, void *priv) {
  (void)ctx;
  cli_wait_strike(static_cast<struct cli_wait *>(priv), obj->path);
}

// As the platform's client does, -t 0 gives up at once.
int cli_wait_for(struct ubus_context *ctx, int argc, char **argv) {
  if (argc < 1)
    return -2;
  struct cli_wait w = {};
  w.ev.cb = cli_wait_event;
  w.pending = argv;
  w.n_pending = argc;
  uloop_init();
  ubus_add_uloop(ctx);
  int ret = ubus_register_event_handler(ctx, &w.ev, "ubus.object.add");
  if (ret == UBUS_STATUS_OK)
    ret = ubus_lookup(ctx, nullptr, cli_wait_listed, &w);
  if (ret != UBUS_STATUS_OK || !w.n_pending)
    return ret;
  struct uloop_timeout timer = {};
  timer.cb = cli_loop_end;
  uloop_timeout_set(&timer, timeout_s * 1000);
  uloop_run();
  uloop_done();
  return w.n_pending ? UBUS_STATUS_TIMEOUT : UBUS_STATUS_OK;
}

// A copy's type by name, its number where the name is unknown.
const char *cli_monitor_type(uint32_t type) {
  static char unknown[16];
  if (type < ARRAY_SIZE(monitor_types))
    return monitor_types[type];
  snprintf(unknown, sizeof(unknown), "%d", static_cast<int>(type));
  return unknown;
}

// The copied message's attributes (numbered as on the platform's wire)
// as a JSON table of their names.
char *cli_monitor_data(struct blob_attr *data) {
  enum {
    status = 1,
    objpath,
    objid,
    method,
    objtype,
    signature,
    msgdata,
    target,
    active,
    no_reply,
    subscribers,
    user,
    group,
    n_attrs
  };
  static struct blob_attr_info policy[n_attrs];
  policy[status].type = policy[objid].type = policy[objtype].type = BLOB_ATTR_INT32;
  policy[objpath].type = policy[method].type = BLOB_ATTR_STRING;
  policy[user].type = policy[group].type = BLOB_ATTR_STRING;
  policy[signature].type = policy[msgdata].type = BLOB_ATTR_NESTED;
  policy[active].type = policy[no_reply].type = BLOB_ATTR_INT8;
  static const char *const names[n_attrs] = {
      nullptr, "status", "objpath", "objid",    "method", "objtype", "signature",
      "data",  nullptr,  "active",  "no_reply", nullptr,  "user",    "group",
  };
  static struct blob_buf b;
  struct blob_attr *tb[n_attrs];
  blob_buf_init(&b, 0);
  blob_parse(data, tb, policy, n_attrs);
  for (int i = 0; i < n_attrs; i++) {
    struct blob_attr *v = tb[i];
    const char *n = names[i];
    if (!v || !n)
      continue;
    switch (policy[i].type) {
      case BLOB_ATTR_INT32: blobmsg_add_u32(&b, n, blob_get_int32(v)); break;
      case BLOB_ATTR_STRING:
        blobmsg_add_string(&b, n, static_cast<const char *>(blob_data(v)));
        break;
      case BLOB_ATTR_INT8: blobmsg_add_u8(&b, n, !!blob_get_int8(v)); break;
      case BLOB_ATTR_NESTED:
        blobmsg_add_field(&b, BLOBMSG_TYPE_TABLE, n, blobmsg_data(v),
                          static_cast<unsigned int>(blobmsg_data_len(v)));
        break;
      default: break;
    }
  }
  return blobmsg_format_json(b.head, true);
}

// One line per copy: direction, client, peer, type and attributes.
void cli_monitor_print(struct ubus_context *ctx, uint32_t seq, struct blob_attr *msg) {
  (void)ctx;
  (void)seq;
  static struct blob_attr_info policy[UBUS_MONITOR_MAX];
  policy[UBUS_MONITOR_CLIENT].type = policy[UBUS_MONITOR_PEER].type = BLOB_ATTR_INT32;
  policy[UBUS_MONITOR_TYPE].type = BLOB_ATTR_INT32;
  policy[UBUS_MONITOR_SEND].type = BLOB_ATTR_INT8;
  policy[UBUS_MONITOR_DATA].type = BLOB_ATTR_NESTED;
  struct blob_attr *tb[UBUS_MONITOR_MAX];
  blob_parse_untrusted(msg, blob_raw_len(msg), tb, policy, UBUS_MONITOR_MAX);
  if (!tb[UBUS_MONITOR_CLIENT] || !tb[UBUS_MONITOR_PEER] || !tb[UBUS_MONITOR_SEND] ||
      !tb[UBUS_MONITOR_TYPE] || !tb[UBUS_MONITOR_DATA]) {
    printf("Invalid monitor msg\n");
    return;
  }
  bool sent = blob_get_int8(tb[UBUS_MONITOR_SEND]) != 0;
  uint32_t client = blob_get_u32(tb[UBUS_MONITOR_CLIENT]);
  uint32_t peer = blob_get_u32(tb[UBUS_MONITOR_PEER]);
  uint32_t type = blob_get_u32(tb[UBUS_MONITOR_TYPE]);
  if (monitor_mask && type < 32 && !(monitor_mask & (1u << type)))
    return;
  if (monitor_dir >= 0 && sent != (monitor_dir == 1))
    return;
  char *data = cli_monitor_data(tb[UBUS_MONITOR_DATA]);
  printf("%s %08x #%08x %14s: %s\n", sent ? "->" : "<-", client, peer, cli_monitor_type(type),
         data ? data : "");
  free(data);
  fflush(stdout);
}

// Until SIGINT or SIGTERM end the loop; then it stops monitoring.
int cli_monitor(struct ubus_context *ctx, int argc, char **argv) {
  (void)argc;
  (void)argv;
  uloop_init();
  ubus_add_uloop(ctx);
  ctx->monitor_cb = cli_monitor_print;
  int ret = ubus_monitor_start(ctx);
  if (ret != UBUS_STATUS_OK)
    return ret;
  uloop_run();
  uloop_done();
  ubus_monitor_stop(ctx);
  return 0;
}

bool cli_monitor_type_add(const char *name) {
  for (size_t i = 0; i < ARRAY_SIZE(monitor_types); i++)
    if (!strcmp(monitor_types[i], name)) {
      monitor_mask |= 1u << i;
      return true;
    }
  return false;
}

struct cli_command {
  const char *name;
  int (*run)(struct ubus_context *ctx, int argc, char **argv);
};

constexpr cli_command cli_commands[] = {
    {"list", cli_list}, {"call", cli_call},         {"listen", cli_listen},
    {"send", cli_send}, {"wait_for", cli_wait_for}, {"monitor", cli_monitor},
};

}  // namespace

int main(int argc, char **argv) {
  const char *prog = argv[0];
  const char *socket = nullptr;
  int ch;
  while ((ch = getopt(argc, argv, "m:M:vs:t:S")) != -1) {
    switch (ch) {
      case 'm':
        if (!cli_monitor_type_add(optarg))
          return usage(prog);
        break;
      case 'M':
        if (optarg[0] == 'r')
          monitor_dir = 0;
        else if (optarg[0] == 't')
          monitor_dir = 1;
        else
          return usage(prog);
        break;
      case 's': socket = optarg; break;
      case 't': timeout_s = listen_timeout_s = atoi(optarg); break;
      case 'S': simple_output = true; break;
      case 'v': verbose++; break;
      default: return usage(prog);
    }
  }
  argc -= optind;
  argv += optind;
  if (argc < 1)
    return usage(prog);
  const char *cmd = argv[0];

  struct ubus_context *ctx = ubus_connect(socket);
  if (!ctx) {
    if (!simple_output)
      fprintf(stderr, "Failed to connect to ubus\n");
    return -1;
  }
  int ret = -2;
  for (const cli_command &c : cli_commands)
    if (!strcmp(c.name, cmd)) {
      ret = c.run(ctx, argc - 1, argv + 1);
      break;
    }
  if (ret > 0 && !simple_output)
    fprintf(stderr, "Command failed: %s\n", ubus_strerror(ret));
  else if (ret == -2)
    usage(prog);
  ubus_free(ctx);
  return ret;
}
