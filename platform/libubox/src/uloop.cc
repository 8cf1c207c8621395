// uloop: epoll event loop, timeouts on the monotonic clock, child reaping.
//
// Re-entrancy: events of one epoll round are kept in a table; deleting an
// fd watcher clears its entries there, so a callback may delete any
// watcher (its own included) and the loop never touches it again.
// Timeouts are taken one at a time from the head of a sorted list, so a
// callback may cancel or re-arm any of them.
//
// Signals: the handlers are taken in uloop_init and given back in
// uloop_done, not per run, so that a child that exits between its fork
// and the next uloop_run is still reaped there (a SIGCHLD at the default
// disposition is lost). Without SA_RESTART, as the platform's: a slow
// call may see EINTR. SIGPIPE is ignored for as long.
#include <libubox/uloop.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern "C" {
bool uloop_cancelled;
bool uloop_handle_sigchld = true;
}

namespace {

constexpr int max_events = 64;

struct pending_event {
	struct uloop_fd *fd;
	unsigned int events;
};

// The events of one epoll round not yet dispatched. A callback may run a
// nested loop, so rounds form a stack; deletion clears all of them.
struct event_round {
	pending_event ev[max_events];
	int count;
	event_round *outer;
};

int poll_fd = -1;
int waker_pipe[2] = {-1, -1};
struct uloop_fd waker_fd;
LIST_HEAD(timeouts);
LIST_HEAD(processes);
event_round *active_round;
int run_depth;
int run_status;
volatile sig_atomic_t got_sigchld;

int64_t now_us()
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t timeval_us(const struct timeval *tv)
{
	return static_cast<int64_t>(tv->tv_sec) * 1000000 + tv->tv_usec;
}

void set_cloexec_nonblock(int fd, bool nonblock)
{
	fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
	if (nonblock)
		fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Signal handlers only record and wake the loop.
void waker_kick()
{
	int saved = errno;

	if (waker_pipe[1] >= 0) {
		char c = 'w';
		ssize_t n = write(waker_pipe[1], &c, 1);
		(void)n;
	}
	errno = saved;
}

void waker_cb(struct uloop_fd *fd, unsigned int)
{
	char buf[64];

	while (read(fd->fd, buf, sizeof(buf)) > 0)
		;
}

void signal_end(int signo)
{
	run_status = signo;
	uloop_cancelled = true;
	waker_kick();
}

void signal_child(int)
{
	got_sigchld = 1;
	waker_kick();
}

void waker_init()
{
	if (waker_pipe[0] >= 0)
		return;
	if (pipe(waker_pipe) < 0) {
		waker_pipe[0] = waker_pipe[1] = -1;
		return;
	}
	set_cloexec_nonblock(waker_pipe[0], true);
	set_cloexec_nonblock(waker_pipe[1], true);
	waker_fd.fd = waker_pipe[0];
	waker_fd.cb = waker_cb;
	uloop_fd_add(&waker_fd, ULOOP_READ);
}

// Installs handler for signo unless the program has one of its own.
void signal_take(int signo, void (*handler)(int), struct sigaction *old)
{
	struct sigaction sa;

	if (sigaction(signo, NULL, &sa) < 0 || sa.sa_handler != SIG_DFL)
		return;
	*old = sa;
	sa.sa_handler = handler;
	sa.sa_flags = 0;
	sigaction(signo, &sa, NULL);
}

// Gives signo back unless the program has changed it since.
void signal_give_back(int signo, void (*handler)(int), const struct sigaction *old)
{
	struct sigaction sa;

	if (sigaction(signo, NULL, &sa) == 0 && sa.sa_handler == handler)
		sigaction(signo, old, NULL);
}

struct sigaction old_int, old_term, old_chld;

void signals_setup(bool take)
{
	struct sigaction sa;

	if (take) {
		signal_take(SIGINT, signal_end, &old_int);
		signal_take(SIGTERM, signal_end, &old_term);
		if (uloop_handle_sigchld)
			signal_take(SIGCHLD, signal_child, &old_chld);
	} else {
		signal_give_back(SIGINT, signal_end, &old_int);
		signal_give_back(SIGTERM, signal_end, &old_term);
		if (uloop_handle_sigchld)
			signal_give_back(SIGCHLD, signal_child, &old_chld);
	}
	// SIGPIPE: ignored unless the program handles it, and back to the
	// default only if still ignored.
	if (sigaction(SIGPIPE, NULL, &sa) < 0)
		return;
	if (sa.sa_handler == (take ? SIG_DFL : SIG_IGN)) {
		sa.sa_handler = take ? SIG_IGN : SIG_DFL;
		sa.sa_flags = 0;
		sigaction(SIGPIPE, &sa, NULL);
	}
}

void timeouts_run()
{
	int64_t now = now_us();

	while (!list_empty(&timeouts) && !uloop_cancelled) {
		struct uloop_timeout *t = list_first_entry(&timeouts, struct uloop_timeout, list);
		if (timeval_us(&t->time) > now)
			break;
		uloop_timeout_cancel(t);
		if (t->cb)
			t->cb(t);
	}
}

// Milliseconds until the next timeout (rounded up), or -1 for none.
int timeouts_next_ms()
{
	if (list_empty(&timeouts))
		return -1;

	struct uloop_timeout *t = list_first_entry(&timeouts, struct uloop_timeout, list);
	int64_t diff = timeval_us(&t->time) - now_us();
	if (diff <= 0)
		return 0;
	int64_t ms = (diff + 999) / 1000;
	return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

void processes_reap()
{
	int status;
	pid_t pid;

	if (!got_sigchld)
		return;
	got_sigchld = 0;
	while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
		struct uloop_process *p, *tmp;
		list_for_each_entry_safe(p, tmp, &processes, list) {
			if (p->pid != pid)
				continue;
			uloop_process_delete(p);
			if (p->cb)
				p->cb(p, status);
			break;
		}
	}
}

void events_dispatch(event_round *round)
{
	for (int i = 0; i < round->count && !uloop_cancelled; i++) {
		struct uloop_fd *fd = round->ev[i].fd;
		unsigned int ev = round->ev[i].events;
		unsigned int uev = 0;

		if (!fd)
			continue;
		round->ev[i].fd = NULL;
		if (ev & (EPOLLERR | EPOLLHUP)) {
			fd->error = true;
			if (!(fd->flags & ULOOP_ERROR_CB))
				uloop_fd_delete(fd);
		}
		// Only the peer's shutdown is an end of file; a hang-up alone (a
		// pipe whose writer closed) is an error.
		if (ev & EPOLLRDHUP)
			fd->eof = true;
		if (ev & EPOLLIN)
			uev |= ULOOP_READ;
		if (ev & EPOLLOUT)
			uev |= ULOOP_WRITE;
		if (fd->cb)
			fd->cb(fd, uev);
	}
}

void events_poll(int timeout_ms)
{
	struct epoll_event ev[max_events];
	event_round round;
	int n = epoll_wait(poll_fd, ev, max_events, timeout_ms);

	round.count = 0;
	for (int i = 0; i < n; i++) {
		round.ev[round.count].fd = static_cast<struct uloop_fd *>(ev[i].data.ptr);
		round.ev[round.count].events = ev[i].events;
		round.count++;
	}
	round.outer = active_round;
	active_round = &round;
	events_dispatch(&round);
	active_round = round.outer;
}

}  // namespace

extern "C" {

int uloop_init(void)
{
	if (poll_fd >= 0)
		return 0;
	poll_fd = epoll_create1(EPOLL_CLOEXEC);
	if (poll_fd < 0)
		return -1;
	waker_init();
	signals_setup(true);
	return 0;
}

int uloop_fd_add(struct uloop_fd *sock, unsigned int flags)
{
	struct epoll_event ev;

	if (!(flags & (ULOOP_READ | ULOOP_WRITE)))
		return uloop_fd_delete(sock);
	// There is no loop to watch it in before uloop_init.
	if (poll_fd < 0)
		return -1;
	if (!sock->registered && !(flags & ULOOP_BLOCKING))
		fcntl(sock->fd, F_SETFL, fcntl(sock->fd, F_GETFL) | O_NONBLOCK);

	memset(&ev, 0, sizeof(ev));
	if (flags & ULOOP_READ)
		ev.events |= EPOLLIN | EPOLLRDHUP;
	if (flags & ULOOP_WRITE)
		ev.events |= EPOLLOUT;
	if (flags & ULOOP_EDGE_TRIGGER)
		ev.events |= EPOLLET;
	ev.data.ptr = sock;

	int op = sock->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
	int ret = epoll_ctl(poll_fd, op, sock->fd, &ev);
	// Still marked registered from before uloop_done closed the old loop.
	if (ret < 0 && op == EPOLL_CTL_MOD && errno == ENOENT)
		ret = epoll_ctl(poll_fd, EPOLL_CTL_ADD, sock->fd, &ev);
	if (ret < 0)
		return -1;
	sock->flags = static_cast<uint8_t>(flags);
	if (!sock->registered) {
		sock->registered = true;
		sock->eof = false;
		sock->error = false;
	}
	return 0;
}

int uloop_fd_delete(struct uloop_fd *sock)
{
	for (event_round *r = active_round; r; r = r->outer)
		for (int i = 0; i < r->count; i++)
			if (r->ev[i].fd == sock)
				r->ev[i].fd = NULL;
	if (!sock->registered)
		return 0;
	sock->registered = false;
	sock->flags = 0;
	if (poll_fd >= 0)
		epoll_ctl(poll_fd, EPOLL_CTL_DEL, sock->fd, NULL);
	return 0;
}

int uloop_timeout_add(struct uloop_timeout *timeout)
{
	struct list_head *h = &timeouts;
	struct uloop_timeout *t;

	if (timeout->pending)
		return -1;
	// After every timeout of the same expiry: equal ones fire in arming order.
	list_for_each_entry(t, &timeouts, list) {
		if (timeval_us(&t->time) > timeval_us(&timeout->time)) {
			h = &t->list;
			break;
		}
	}
	list_add_tail(&timeout->list, h);
	timeout->pending = true;
	return 0;
}

int uloop_timeout_set(struct uloop_timeout *timeout, int msecs)
{
	if (timeout->pending)
		uloop_timeout_cancel(timeout);
	if (msecs < 0)
		msecs = 0;

	int64_t at = now_us() + static_cast<int64_t>(msecs) * 1000;
	timeout->time.tv_sec = static_cast<time_t>(at / 1000000);
	timeout->time.tv_usec = static_cast<suseconds_t>(at % 1000000);
	return uloop_timeout_add(timeout);
}

int uloop_timeout_cancel(struct uloop_timeout *timeout)
{
	if (!timeout->pending)
		return -1;
	list_del(&timeout->list);
	timeout->pending = false;
	return 0;
}

int64_t uloop_timeout_remaining64(struct uloop_timeout *timeout)
{
	if (!timeout->pending)
		return -1;

	// Negative once overdue, whole milliseconds towards zero.
	int64_t now = now_us();
	return (timeout->time.tv_sec - now / 1000000) * 1000 +
	       (timeout->time.tv_usec - now % 1000000) / 1000;
}

int uloop_timeout_remaining(struct uloop_timeout *timeout)
{
	int64_t ms = uloop_timeout_remaining64(timeout);

	return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

int uloop_process_add(struct uloop_process *p)
{
	struct uloop_process *cur;

	if (p->pending)
		return -1;
	// Kept sorted by pid.
	list_for_each_entry(cur, &processes, list) {
		if (cur->pid > p->pid)
			break;
	}
	list_add_tail(&p->list, &cur->list);
	p->pending = true;
	return 0;
}

int uloop_process_delete(struct uloop_process *p)
{
	if (!p->pending)
		return -1;
	list_del(&p->list);
	p->pending = false;
	return 0;
}

bool uloop_cancelling(void)
{
	return run_depth > 0 && uloop_cancelled;
}

int uloop_run_timeout(int timeout)
{
	if (uloop_init() < 0)
		return -1;
	run_depth++;
	uloop_cancelled = false;
	run_status = 0;

	// With a timeout: one round, waiting at most that long for events.
	do {
		timeouts_run();
		processes_reap();
		if (uloop_cancelled)
			break;

		int wait = timeouts_next_ms();
		if (timeout >= 0 && (wait < 0 || timeout < wait))
			wait = timeout;
		events_poll(wait);
	} while (!uloop_cancelled && timeout < 0);

	run_depth--;
	return run_status;
}

void uloop_done(void)
{
	signals_setup(false);
	if (waker_pipe[0] >= 0) {
		uloop_fd_delete(&waker_fd);
		close(waker_pipe[0]);
		close(waker_pipe[1]);
		waker_pipe[0] = waker_pipe[1] = -1;
	}
	if (poll_fd >= 0) {
		close(poll_fd);
		poll_fd = -1;
	}
	while (!list_empty(&timeouts))
		uloop_timeout_cancel(list_first_entry(&timeouts, struct uloop_timeout, list));
	while (!list_empty(&processes))
		uloop_process_delete(list_first_entry(&processes, struct uloop_process, list));
}

}  // extern "C"
