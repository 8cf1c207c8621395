/*
 * uloop: a single-threaded event loop on epoll with fd watchers,
 * millisecond timeouts and child process reaping.
 *
 * Callbacks may add or delete any watcher or timeout, their own included;
 * a deleted fd watcher gets no further events from the current round and
 * a cancelled or re-armed timeout never fires for its old expiry.
 */
#ifndef LIBUBOX_ULOOP_H
#define LIBUBOX_ULOOP_H

#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#include "list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct uloop_fd;
struct uloop_timeout;
struct uloop_process;

typedef void (*uloop_fd_handler)(struct uloop_fd *u, unsigned int events);
typedef void (*uloop_timeout_handler)(struct uloop_timeout *t);
typedef void (*uloop_process_handler)(struct uloop_process *c, int ret);

#define ULOOP_READ (1 << 0)
#define ULOOP_WRITE (1 << 1)
#define ULOOP_EDGE_TRIGGER (1 << 2)
/* leave the fd blocking (uloop_fd_add makes it non-blocking otherwise) */
#define ULOOP_BLOCKING (1 << 3)
#define ULOOP_EVENT_MASK (ULOOP_READ | ULOOP_WRITE)
/* keep the watcher after an error or hangup instead of deleting it */
#define ULOOP_ERROR_CB (1 << 6)

struct uloop_fd {
	uloop_fd_handler cb;
	int fd;
	/* the peer hung up / an error was reported on the fd */
	bool eof;
	bool error;
	bool registered;
	uint8_t flags;
};

struct uloop_timeout {
	struct list_head list;
	bool pending;
	uloop_timeout_handler cb;
	/* expiry on the monotonic clock */
	struct timeval time;
};

struct uloop_process {
	struct list_head list;
	bool pending;
	uloop_process_handler cb;
	pid_t pid;
};

/* Set by uloop_end (or SIGINT/SIGTERM): the running loop returns. */
extern bool uloop_cancelled;
/* Reap children on SIGCHLD (default true). */
extern bool uloop_handle_sigchld;

int uloop_fd_add(struct uloop_fd *sock, unsigned int flags);
int uloop_fd_delete(struct uloop_fd *sock);

/* Arms t at its stored time; -1 if already pending. */
int uloop_timeout_add(struct uloop_timeout *timeout);
/* (Re-)arms t to fire msecs from now. */
int uloop_timeout_set(struct uloop_timeout *timeout, int msecs);
/* Disarms t; -1 if it was not pending. */
int uloop_timeout_cancel(struct uloop_timeout *timeout);
/* Milliseconds until t fires (0 if due), -1 if not pending. */
int uloop_timeout_remaining(struct uloop_timeout *timeout);
int64_t uloop_timeout_remaining64(struct uloop_timeout *timeout);

/* Calls cb with the wait status when child pid exits. */
int uloop_process_add(struct uloop_process *p);
int uloop_process_delete(struct uloop_process *p);

bool uloop_cancelling(void);

static inline void uloop_end(void)
{
	uloop_cancelled = true;
}

/*
 * Opens the loop. Until uloop_done, SIGINT and SIGTERM end the running
 * loop and SIGCHLD marks children to reap (each unless the program has a
 * handler of its own; without SA_RESTART), and SIGPIPE is ignored.
 */
int uloop_init(void);
/*
 * With timeout < 0, runs until uloop_end, SIGINT or SIGTERM. With
 * timeout >= 0, runs one round: fires the timeouts that are due, then
 * waits at most timeout ms for events and handles them. Returns the
 * signal that ended the loop, or 0.
 */
int uloop_run_timeout(int timeout);

static inline int uloop_run(void)
{
	return uloop_run_timeout(-1);
}

/* Closes the loop and gives the signals back; pending timeouts and
 * processes are dropped. */
void uloop_done(void);

#ifdef __cplusplus
}
#endif

#endif
