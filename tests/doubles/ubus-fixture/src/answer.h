// Answering a call as its fixture entry says: at once, after a delay
// (the request deferred and completed from a timer), or never.
#pragma once

#include "fixture.h"

extern "C" {
#include <libubus.h>
}

// Returns the status for the handler to return (ignored once deferred).
int answer_call(ubus_context *ctx, ubus_request_data *req, fixture_answer &&a);

// Drops the held and pending requests (at exit).
void answer_drop_all();
