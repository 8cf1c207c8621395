// One call of a method, from its handler to its answer.
//
// Every call has one record: the request, its answer's buffer and the
// outcome of the files it read. A method that keeps state across the
// loop embeds the record in its own and finds its own again with
// container_of; a method that answers before its handler returns keeps
// the record on its stack. Either way the answer goes out through
// rpc_request_finish, which also releases the record.
#pragma once

#include "core/platform.h"

struct rpc_request {
  struct ubus_context *ctx;
  struct ubus_request_data *req;      // the handler's request, until deferred
  struct ubus_request_data deferred;  // the request, once deferred
  struct blob_buf buf;                // the answer: an empty table at the start
  bool files_failed;                  // a file this call read failed (core/file.h)
  bool is_deferred;
  void (*release)(struct rpc_request *rq);  // frees the method's record, if any
};

// Starts the record of the call req: an empty answer, no file failed.
// release (or nullptr) runs last in rpc_request_finish.
void rpc_request_init(struct rpc_request *rq, struct ubus_context *ctx,
                      struct ubus_request_data *req, void (*release)(struct rpc_request *rq));

// Keeps the call open past its handler's return: the handler then returns
// UBUS_STATUS_OK and the answer goes out later, from the loop.
void rpc_request_defer(struct rpc_request *rq);

// Ends the call with status and returns it: with status UBUS_STATUS_OK the
// answer is sent, unless a file of the call failed or the answer does not
// fit one bus message (the call then fails with UBUS_STATUS_UNKNOWN_ERROR
// and no data); any other status sends no data. The buffer is freed and
// release runs. A handler whose call is not deferred returns the result.
int rpc_request_finish(struct rpc_request *rq, int status);
