// ubus-fixture: registers one object whose methods answer from a JSON
// fixture, read again at every call so that a test may change it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "answer.h"
#include "fixture.h"
#include "record.h"

namespace {

// Serves one bus object whose answers come from a file. main takes the method names from the
// fixture once, points each at fixture_handler and runs the loop. For each call the handler
// records the request if a record path is set, looks up the answer and passes it to answer_call.
// Both paths are globals because the handler's fixed signature has no place for them.
std::string fixture_path, record_path;

int fixture_handler(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *method,
                    blob_attr *msg) {
  if (!record_path.empty()) record_call(record_path, method, msg);
  fixture_answer a;
  int rc = fixture_lookup(fixture_path, method, a);
  // A nonzero result goes back to the bus as the status of the call.
  if (rc != 0) return rc;
  return answer_call(ctx, req, std::move(a));
}

[[noreturn]] void usage(const char *prog) {
  std::fprintf(stderr, "usage: %s -s socket -o object -f fixture.json [-r record.jsonl]\n", prog);
  std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  std::string socket, object;
  int opt;
  while ((opt = getopt(argc, argv, "s:o:f:r:")) != -1) {
    switch (opt) {
      case 's': socket = optarg; break;
      case 'o': object = optarg; break;
      case 'f': fixture_path = optarg; break;
      case 'r': record_path = optarg; break;
      default: usage(argv[0]);
    }
  }
  // The socket may stay empty, which later selects the default one; stray operands are refused.
  if (object.empty() || fixture_path.empty() || optind != argc) usage(argv[0]);
  setvbuf(stderr, nullptr, _IOLBF, 0);

  // The method names are fixed at start; what each answers is not.
  std::vector<std::string> names;
  if (!fixture_methods(fixture_path, names)) return 1;
  std::vector<ubus_method> methods;
  for (const auto &n : names) {
    ubus_method m = {};
    // Points into names, so the loop takes references and names must stay unchanged while the
    // object is registered.
    m.name = n.c_str();
    m.handler = fixture_handler;
    methods.push_back(m);
  }
  ubus_object_type type = {};
  type.name = object.c_str();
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
  // Blocks until the loop is ended, by SIGTERM for example; type, methods and obj live on main's
  // stack throughout.
  uloop_run();
  answer_drop_all();
  ubus_free(ctx);
  uloop_done();
  return 0;
}
