/* libubox's uloop: descriptors, timers and processes. */
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libubox/uloop.h>

#include "probe.h"

/* Probes how uloop reports descriptor events, timer states and a child's exit, printing each
   observation under a label through probe_out. main first tries an add before uloop_init, then
   passes one prepared descriptor after another to run_fd, then works through one timer and one
   forked child. Callbacks hand control back by calling uloop_end, which makes the uloop_run in
   progress return. fd_case carries the current case's label to the callbacks, so run_fd sets it
   before the loop starts. */
static const char *fd_case;

static void fd_cb(struct uloop_fd *u, unsigned int events)
{
	char buf[16];
	/* One read of at most 16 bytes, so the printed count shows what was readable alongside the eof
	   and error flags. */
	ssize_t n = read(u->fd, buf, sizeof(buf));

	probe_out(fd_case, "events=%s%s%s read=%zd eof=%d error=%d", events & ULOOP_READ ? "R" : "",
		  events & ULOOP_WRITE ? "W" : "", events & ULOOP_EDGE_TRIGGER ? "E" : "", n,
		  u->eof, u->error);
	uloop_fd_delete(u);
	uloop_end();
}

/* Ends a case whose descriptor never reports, which would otherwise leave uloop_run waiting. */
static void stop_cb(struct uloop_timeout *t)
{
	(void)t;
	probe_out(fd_case, "no event");
	uloop_end();
}

static void run_fd(const char *name, int fd, unsigned int flags)
{
	struct uloop_fd u = {.cb = fd_cb, .fd = fd};
	struct uloop_timeout stop = {.cb = stop_cb};

	fd_case = name;
	probe_out("uloop.fd_add_ret", "%s %d", name, uloop_fd_add(&u, flags));
	uloop_timeout_set(&stop, 1000);
	uloop_run();
	/* Both structs live on this stack frame, so they are unregistered before returning, whichever
	   callback ended the loop. */
	uloop_timeout_cancel(&stop);
	uloop_fd_delete(&u);
	close(fd);
}

static int ticks;

static void tick_cb(struct uloop_timeout *t)
{
	/* The first and second expiry rearm the timer for 1 ms; the third ends the loop, leaving ticks
	   at 3. */
	if (++ticks < 3)
		uloop_timeout_set(t, 1);
	else
		uloop_end();
}

static void proc_cb(struct uloop_process *p, int ret)
{
	probe_out("uloop.process", "pid_match=%d status_exit=%d code=%d", p->pid > 0,
		  WIFEXITED(ret), WEXITSTATUS(ret));
	uloop_end();
}

int main(void)
{
	int p[2], sv[2];
	struct uloop_fd early = {.cb = fd_cb};
	struct uloop_timeout t = {.cb = tick_cb};
	struct uloop_process proc = {.cb = proc_cb};

	if (pipe(p))
		return 1;
	early.fd = p[0];
	probe_out("uloop.fd_add_before_init", "%d", uloop_fd_add(&early, ULOOP_READ));
	uloop_fd_delete(&early);
	close(p[0]);
	close(p[1]);

	probe_out("uloop.init", "%d", uloop_init());
	probe_out("uloop.cancelling_idle", "%d", uloop_cancelling());

	if (pipe(p))
		return 1;
	close(p[1]);
	run_fd("uloop.pipe_writer_closed", p[0], ULOOP_READ);
	if (pipe(p))
		return 1;
	if (write(p[1], "ab", 2) != 2)
		return 1;
	close(p[1]);
	/* Two bytes are queued and the writer is gone, so data and hangup are pending together at the
	   first event. */
	run_fd("uloop.pipe_data_then_closed", p[0], ULOOP_READ);
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv))
		return 1;
	close(sv[1]);
	run_fd("uloop.socket_peer_closed", sv[0], ULOOP_READ);
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv))
		return 1;
	close(sv[1]);
	run_fd("uloop.socket_peer_closed_edge", sv[0], ULOOP_READ | ULOOP_EDGE_TRIGGER);
	if (pipe(p))
		return 1;
	close(p[0]);
	signal(SIGPIPE, SIG_IGN);
	/* fd_cb still calls read, which fails with -1 on a pipe's write end. */
	run_fd("uloop.pipe_reader_closed_write", p[1], ULOOP_WRITE);

	probe_out("uloop.remaining_idle", "%d", uloop_timeout_remaining(&t));
	probe_out("uloop.remaining64_idle", "%lld", (long long)uloop_timeout_remaining64(&t));
	probe_out("uloop.cancel_idle", "%d", uloop_timeout_cancel(&t));
	uloop_timeout_set(&t, 5000);
	probe_out("uloop.remaining_set", "%d", uloop_timeout_remaining(&t) > 4000);
	probe_out("uloop.add_pending", "%d", uloop_timeout_add(&t));
	probe_out("uloop.set_pending", "%d", uloop_timeout_set(&t, 1));
	/* Sleeps well past the 1 ms deadline outside the loop, so the timer is overdue but its
	   callback has not run. */
	usleep(30000);
	probe_out("uloop.remaining64_overdue_sign", "%s",
		  uloop_timeout_remaining64(&t) < 0    ? "negative"
		  : uloop_timeout_remaining64(&t) == 0 ? "zero"
						       : "positive");
	probe_out("uloop.remaining_overdue_sign", "%s",
		  uloop_timeout_remaining(&t) < 0    ? "negative"
		  : uloop_timeout_remaining(&t) == 0 ? "zero"
						     : "positive");
	probe_out("uloop.set_negative", "%d", uloop_timeout_set(&t, -5));
	uloop_run();
	probe_out("uloop.ticks", "%d", ticks);
	probe_out("uloop.cancel_done", "%d", uloop_timeout_cancel(&t));

	proc.pid = fork();
	/* The child leaves through _exit, so it doesn't flush output buffers inherited from the
	   parent; proc_cb should see code 3. */
	if (proc.pid == 0)
		_exit(3);
	probe_out("uloop.process_add", "%d", uloop_process_add(&proc));
	uloop_run();
	probe_out("uloop.process_delete_done", "%d", uloop_process_delete(&proc));
	probe_out("uloop.run_timeout", "%d", uloop_run_timeout(10));
	uloop_done();
	return 0;
}
