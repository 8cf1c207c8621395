// ubus-fixture: registers one object whose methods answer from a JSON
// fixture, read again at every call so that a test may change it.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "answer.h"
#include "fixture.h"
#include "record.h"

namespace {

// main fills both in before the loop starts. The handler reads them from here because its libubus
// signature carries no pointer of the program's own. An empty record_path turns recording off; an
// empty fixture_path is refused at start.
std::string fixture_path, record_path;

// The call is recorded before the lookup, so one that the fixture cannot answer still leaves its
// line. A nonzero lookup result goes back to libubus as the call's status; otherwise the answer is
// moved into answer_call, whose result is returned.
int fixture_handler(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *method,
                    blob_attr *msg) {
  if (!record_path.empty())
    record_call(record_path, method, msg);
  fixture_answer a;
  int rc = fixture_lookup(fixture_path, method, a);
  if (rc != 0)
    return rc;
  return answer_call(ctx, req, std::move(a));
}

// The platform's libubus has no name for its default socket: its build
// sets the path.
constexpr const char *default_socket = "/var/run/ubus/ubus.sock";

void usage(FILE *out) {
  std::fprintf(out,
               "usage: ubus-fixture [-s SOCKET] -o OBJECT -f FIXTURE.json [-r RECORD.jsonl]\n"
               "  -s SOCKET          the bus socket (default %s)\n"
               "  -o OBJECT          the object to register\n"
               "  -f FIXTURE.json    what its methods answer, read again at every call\n"
               "  -r RECORD.jsonl    append each call's method and arguments there\n"
               "  -h, --help         show this help\n",
               default_socket);
}

// One line on what was wrong, then the usage; exit status 2.
[[noreturn]] void bad_usage(const std::string &what) {
  std::fprintf(stderr, "ubus-fixture: %s\n", what.c_str());
  usage(stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  // The zeroed second entry ends the table for getopt_long.
  static const option longopts[] = {{"help", no_argument, nullptr, 'h'}, {}};
  std::string socket, object;
  char opt[3] = "-?";
  int ch;
  opterr = 0;
  // The leading colon makes a missing argument come back as ':' instead of '?', and opterr = 0
  // silences getopt's own text, so bad_usage alone reports.
  while ((ch = getopt_long(argc, argv, ":s:o:f:r:h", longopts, nullptr)) != -1) {
    opt[1] = static_cast<char>(optopt);
    switch (ch) {
      case 's': socket = optarg; break;
      case 'o': object = optarg; break;
      case 'f': fixture_path = optarg; break;
      case 'r': record_path = optarg; break;
      case 'h': usage(stdout); return 0;
      case ':': bad_usage(std::string("no argument for '") + opt + "'");
      // An unknown short option leaves its letter in optopt, so -x is named through opt. An
      // unknown long one leaves 0, and the word just consumed is named instead.
      default: bad_usage(std::string("unknown option '") + (optopt ? opt : argv[optind - 1]) + "'");
    }
  }
  if (optind != argc)
    bad_usage(std::string("unexpected argument '") + argv[optind] + "'");
  if (object.empty())
    bad_usage("no object to register (-o OBJECT)");
  if (fixture_path.empty())
    bad_usage("no fixture to answer from (-f FIXTURE.json)");
  setvbuf(stderr, nullptr, _IOLBF, 0);

  // The method names are fixed at start; what each answers is not.
  std::vector<std::string> names;
  if (!fixture_methods(fixture_path, names))
    return 1;
  std::vector<ubus_method> methods;
  for (const auto &n : names) {
    ubus_method m = {};
    // Only the pointer is kept, so names must stay alive and unchanged as long as the object is
    // registered.
    m.name = n.c_str();
    m.handler = fixture_handler;
    methods.push_back(m);
  }
  ubus_object_type type = {};
  type.name = object.c_str();
  // Taken after the last push_back, since a growing vector would move its elements and leave this
  // pointer dangling.
  type.methods = methods.data();
  type.n_methods = static_cast<int>(methods.size());
  ubus_object obj = {};
  obj.name = object.c_str();
  obj.type = &type;
  obj.methods = methods.data();
  obj.n_methods = type.n_methods;

  uloop_init();
  ubus_context *ctx = ubus_connect(socket.empty() ? nullptr : socket.c_str());
  if (!ctx) {
    std::fprintf(stderr, "ubus-fixture: cannot connect to the bus\n");
    return 1;
  }
  ubus_add_uloop(ctx);
  int rc = ubus_add_object(ctx, &obj);
  if (rc != 0) {
    std::fprintf(stderr, "ubus-fixture: cannot add %s: %s\n", object.c_str(), ubus_strerror(rc));
    ubus_free(ctx);
    return 1;
  }
  // Blocks until uloop is ended, for instance by SIGINT or SIGTERM. The clean-up then runs
  // answer_drop_all first, while the context given to answer_call still exists.
  uloop_run();
  answer_drop_all();
  ubus_free(ctx);
  uloop_done();
  return 0;
}
