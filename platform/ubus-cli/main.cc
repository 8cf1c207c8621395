// ubus: the bus from the command line.
//   ubus [-s socket] [-t timeout] list [-v] [path]
//   ubus [-s socket] [-t timeout] call <path> <method> [<message>]
// The exit status is the ubus status of the command; for a failed call,
// 256 minus it.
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

// Runs one bus command and turns its outcome into an exit status. main parses the options,
// connects and passes the remaining words to cli_list or cli_call, whose callbacks print what
// arrives. Their result tells main what is left to do: a negative one means wrong arguments and
// prints the usage, a plain ubus status is reported by main, and a larger one was reported by
// cli_call_failed.
constexpr int default_timeout_s = 30;

int usage() {
  fprintf(stderr,
          "Usage: ubus [<options>] <command> [arguments...]\n"
          "Options:\n"
          " -s <socket>:   Set the unix domain socket to connect to\n"
          " -t <timeout>:  Set the timeout (in seconds) for a command to complete\n"
          "\n"
          "Commands:\n"
          " - list [-v] [<path>]                List objects\n"
          " - call <path> <method> [<message>]  Call an object method\n");
  return 1;
}

const char *cli_type_name(int type) {
  switch (type) {
    case BLOBMSG_TYPE_INT32:
    case BLOBMSG_TYPE_INT64:
    case BLOBMSG_TYPE_INT16: return "Integer";
    case BLOBMSG_TYPE_INT8: return "Boolean";
    case BLOBMSG_TYPE_STRING: return "String";
    case BLOBMSG_TYPE_TABLE: return "Table";
    case BLOBMSG_TYPE_ARRAY: return "Array";
    case BLOBMSG_TYPE_DOUBLE: return "Double";
    default: return "(unknown)";
  }
}

void cli_list_cb(struct ubus_context *ctx, struct ubus_object_data *obj, void *priv) {
  (void)ctx;
  // Points at the local variable of cli_list, which is still waiting in ubus_lookup while this
  // runs.
  bool verbose = *static_cast<bool *>(priv);
  // The short format leaves the id unused, which printf permits.
  printf(verbose ? "'%s' @%08x\n" : "%s\n", obj->path, obj->id);
  if (!verbose || !obj->signature)
    return;
  struct blob_attr *method;
  size_t rem;
  // The signature holds one table per method; a method "get" with a string argument "path" prints
  // as "get":{"path":"String"}.
  blob_for_each_attr(method, obj->signature, rem) {
    // The check comes first because the name and type are read from data that another client
    // supplied.
    if (!blobmsg_check_attr(method, true) || blobmsg_type(method) != BLOBMSG_TYPE_TABLE)
      continue;
    printf("\t\"%s\":{", blobmsg_name(method));
    struct blob_attr *arg;
    size_t arem;
    bool first = true;
    blobmsg_for_each_attr(arg, method, arem) {
      if (!blobmsg_check_attr(arg, true) || blobmsg_type(arg) != BLOBMSG_TYPE_INT32)
        continue;
      // The type shown is the number stored as the argument's value; the attribute itself is an
      // INT32.
      printf("%s\"%s\":\"%s\"", first ? "" : ",", blobmsg_name(arg),
             cli_type_name(blobmsg_get_u32(arg)));
      // Set only after printing, so a skipped argument leaves no stray comma.
      first = false;
    }
    printf("}\n");
  }
}

void cli_data_cb(struct ubus_request *req, int type, struct blob_attr *msg) {
  (void)req;
  (void)type;
  // The returned string is allocated for the caller, hence the free below.
  char *json = blobmsg_format_json_indent(msg, true, 0);
  if (!json)
    return;
  printf("%s\n", json);
  free(json);
}

int cli_list(struct ubus_context *ctx, int argc, char **argv) {
  bool verbose = false;
  const char *path = nullptr;
  for (int i = 0; i < argc; i++) {
    if (!strcmp(argv[i], "-v"))
      verbose = true;
    else if (!path)
      path = argv[i];
    else
      return -1;
  }
  // With no path given, path is still null and the lookup is not narrowed.
  return ubus_lookup(ctx, path, cli_list_cb, &verbose);
}

// A call that failed, or whose arguments did not parse, is reported with
// its command line and ends the program with 256 minus its status, as the
// platform's client does; scripts test for these.
int cli_call_failed(int argc, char **argv, int status) {
  fprintf(stderr, "Command failed: ubus call %s %s%s%s (%s)\n", argv[0], argv[1],
          argc == 3 ? " " : "", argc == 3 ? argv[2] : "", ubus_strerror(status));
  // Not found is status 4 and gives 252, which lies above __UBUS_STATUS_LAST and so keeps main
  // from printing a second message.
  return 256 - status;
}

int cli_call(struct ubus_context *ctx, int argc, char **argv, int timeout_s) {
  if (argc < 2 || argc > 3)
    return -1;
  struct blob_buf b = {};
  blob_buf_init(&b, 0);
  // Parsed before the lookup, so a malformed message is a parse error even when the object does
  // not exist. Without a message the empty table is sent.
  if (argc == 3 && !blobmsg_add_json_from_string(&b, argv[2])) {
    blob_buf_free(&b);
    return cli_call_failed(argc, argv, UBUS_STATUS_PARSE_ERROR);
  }
  uint32_t id;
  int ret = ubus_lookup_id(ctx, argv[0], &id);
  if (ret == UBUS_STATUS_OK) {
    // The timeout is in milliseconds here: the default 30 becomes 30000. Data is printed by the
    // callback before the final status is known.
    ret = ubus_invoke(ctx, id, argv[1], b.head, cli_data_cb, nullptr, timeout_s * 1000);
    if (ret != UBUS_STATUS_OK)
      ret = cli_call_failed(argc, argv, ret);
  }
  blob_buf_free(&b);
  return ret;
}

}  // namespace

int main(int argc, char **argv) {
  const char *socket = nullptr;
  int timeout_s = default_timeout_s;
  int ch;
  // The leading "+" stops getopt at the command word, so the "-v" of "list -v" is left for
  // cli_list.
  while ((ch = getopt(argc, argv, "+s:t:h")) != -1) {
    switch (ch) {
      case 's': socket = optarg; break;
      case 't':
        timeout_s = atoi(optarg);
        // atoi gives 0 for text without a number, so this refuses that too.
        if (timeout_s <= 0)
          return usage();
        break;
      default: return usage();
    }
  }
  argc -= optind;
  argv += optind;
  if (argc < 1)
    return usage();
  const char *cmd = argv[0];
  // Checked before connecting, so a mistyped command shows the usage even with no daemon running.
  if (strcmp(cmd, "list") && strcmp(cmd, "call"))
    return usage();

  struct ubus_context *ctx = ubus_connect(socket);
  if (!ctx) {
    fprintf(stderr, "Failed to connect to ubus at %s\n", socket ? socket : UBUS_DEFAULT_SOCKET);
    return UBUS_STATUS_CONNECTION_FAILED;
  }
  int ret = !strcmp(cmd, "list") ? cli_list(ctx, argc - 1, argv + 1)
                                 : cli_call(ctx, argc - 1, argv + 1, timeout_s);
  ubus_free(ctx);
  if (ret < 0)
    return usage();
  if (ret > 0 && ret < __UBUS_STATUS_LAST)  // beyond: reported already
    fprintf(stderr, "Command failed: %s\n", ubus_strerror(ret));
  return ret;
}
