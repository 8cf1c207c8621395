/*
 * ustream: buffered streams on the event loop. The stand-in implements
 * none of it; the type is here for the headers that name it (the host's
 * rpcd/exec.h) and for code that passes it through.
 */
#ifndef LIBUBOX_USTREAM_H
#define LIBUBOX_USTREAM_H

#include <libubox/uloop.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ustream;

#ifdef __cplusplus
}
#endif

#endif
