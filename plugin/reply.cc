// The reply buffer of the synchronous handlers: reset by each, never
// released, so its memory is reused from request to request.
#include "plugin/rpc.h"

struct blob_buf reply_buf;
