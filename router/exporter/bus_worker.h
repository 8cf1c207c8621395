// The bus worker: a child process that owns the exporter's bus connection.
// The platform's libubus waits without a limit in a connect (the hello)
// and in an object lookup, so everything that can wait on the bus runs in
// the worker, never on the HTTP loop: a stalled bus stalls only the
// worker. The loop sends it one byte per method to call and reads back one
// answer per method: the status and a copy of the first data reply.
#pragma once

#include <stddef.h>

#include "exporter/metrics.h"

struct blob_attr;

// Called from the loop with each method's answer; reply is malloc'd (or
// nullptr: no data) and now the callee's.
using bus_worker_answer_fn = void (*)(metrics_method m, int status, blob_attr *reply);

// A call the worker still holds after this long is given up (status 7);
// longer than any limit of the plugin's own (its DSL script's 5 s).
inline constexpr int bus_worker_call_limit_ms = 10000;
// A worker that has not answered a call this long after the call's own
// limit is stuck in the bus (a lookup that never ends): it is killed.
inline constexpr int bus_worker_stuck_ms = bus_worker_call_limit_ms + 2000;

void bus_worker_init(bus_worker_answer_fn on_answer);
// Asks the worker to call m on the bus at socket (nullptr: the platform's
// default), starting a worker if none runs. false when none could start.
bool bus_worker_call(metrics_method m, const char *socket);
// Whether m was asked and has not been answered yet, and since when
// (seconds, CLOCK_MONOTONIC).
bool bus_worker_busy(metrics_method m);
double bus_worker_busy_seconds(metrics_method m);
// Kills a worker stuck past bus_worker_stuck_ms; its calls end unanswered.
void bus_worker_check();
// Ends the worker (a new bus socket, shutdown): its calls end unanswered
// and the next call starts a new one.
void bus_worker_stop();
// The same at the exporter's end: workers not reaped yet are let go.
void bus_worker_shutdown();
