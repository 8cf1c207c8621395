// uloop: timers (order, cancel, re-arm), fd events and deletion from
// inside callbacks, child processes and signals. Times are relative and
// generous: the checks are about order, not speed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern "C" {
#include <libubox/uloop.h>
}

namespace {

struct UloopTest : ::testing::Test {
	void SetUp() override
	{
		ASSERT_EQ(uloop_init(), 0);
	}
	void TearDown() override
	{
		uloop_done();
	}
};

bool guard_fired;

// uloop_run, ended by the test's callbacks; a guard ends it (and fails
// the test) if they never do.
int run_guarded(int ms = 5000)
{
	struct uloop_timeout guard = {};
	guard.cb = [](struct uloop_timeout *) {
		guard_fired = true;
		uloop_end();
	};
	guard_fired = false;
	uloop_timeout_set(&guard, ms);
	int ret = uloop_run();
	uloop_timeout_cancel(&guard);
	EXPECT_FALSE(guard_fired) << "the loop was not ended in time";
	return ret;
}

std::vector<std::string> fired;

struct named_timer {
	struct uloop_timeout t;
	const char *name;
};

void record_cb(struct uloop_timeout *t)
{
	fired.push_back(container_of(t, struct named_timer, t)->name);
}

void end_cb(struct uloop_timeout *)
{
	fired.push_back("end");
	uloop_end();
}

named_timer make_timer(const char *name, uloop_timeout_handler cb = record_cb)
{
	named_timer n = {};
	n.t.cb = cb;
	n.name = name;
	return n;
}

}  // namespace

TEST_F(UloopTest, TimersFireInExpiryOrder)
{
	fired.clear();
	named_timer c = make_timer("c"), a = make_timer("a"), b = make_timer("b"),
		    z = make_timer("z");
	named_timer z2 = make_timer("z2"), end = make_timer("end", end_cb);
	uloop_timeout_set(&c.t, 90);
	uloop_timeout_set(&a.t, 30);
	uloop_timeout_set(&b.t, 60);
	uloop_timeout_set(&z.t, 0);
	uloop_timeout_set(&z2.t, 0);
	uloop_timeout_set(&end.t, 120);
	EXPECT_EQ(run_guarded(), 0);
	EXPECT_EQ(fired, (std::vector<std::string>{"z", "z2", "a", "b", "c", "end"}));
	EXPECT_FALSE(a.t.pending);
}

named_timer *victim;

void cancel_victim_cb(struct uloop_timeout *t)
{
	record_cb(t);
	EXPECT_EQ(uloop_timeout_cancel(&victim->t), 0);
}

// A cancelled timer never fires, also when it is due in the same round
// as the timer that cancels it; a re-armed one fires once, at its new time.
TEST_F(UloopTest, CancelAndRearm)
{
	fired.clear();
	named_timer killer = make_timer("killer", cancel_victim_cb);
	named_timer due = make_timer("due"), early = make_timer("early");
	named_timer rearmed = make_timer("rearmed"), mid = make_timer("mid");
	named_timer never = make_timer("never"), end = make_timer("end", end_cb);
	victim = &due;

	uloop_timeout_set(&killer.t, 20);
	uloop_timeout_set(&due.t, 20);
	uloop_timeout_set(&never.t, 10);
	EXPECT_EQ(uloop_timeout_cancel(&never.t), 0);
	EXPECT_EQ(uloop_timeout_cancel(&never.t), -1);
	uloop_timeout_set(&early.t, 40);
	uloop_timeout_set(&rearmed.t, 10);
	uloop_timeout_set(&rearmed.t, 150);
	uloop_timeout_set(&mid.t, 80);
	uloop_timeout_set(&end.t, 200);
	EXPECT_EQ(uloop_timeout_add(&end.t), -1);
	run_guarded();
	EXPECT_EQ(fired, (std::vector<std::string>{"killer", "early", "mid", "rearmed", "end"}));
}

int periodic_runs;

void periodic_cb(struct uloop_timeout *t)
{
	if (++periodic_runs < 5)
		uloop_timeout_set(t, 1);
	else
		uloop_end();
}

TEST_F(UloopTest, TimerRearmsItselfFromItsCallback)
{
	struct uloop_timeout t = {};
	t.cb = periodic_cb;
	periodic_runs = 0;
	uloop_timeout_set(&t, 0);
	run_guarded();
	EXPECT_EQ(periodic_runs, 5);
	EXPECT_FALSE(t.pending);
}

TEST_F(UloopTest, RemainingTime)
{
	struct uloop_timeout t = {};
	EXPECT_EQ(uloop_timeout_remaining(&t), -1);
	uloop_timeout_set(&t, 5000);
	int left = uloop_timeout_remaining(&t);
	EXPECT_GT(left, 4000);
	EXPECT_LE(left, 5000);
	EXPECT_EQ(uloop_timeout_remaining64(&t), uloop_timeout_remaining(&t));
	uloop_timeout_cancel(&t);
	EXPECT_EQ(uloop_timeout_remaining(&t), -1);
}

// uloop_run_timeout runs one round: with nothing to do it returns after
// its time; with an event ready it handles it and returns.
TEST_F(UloopTest, RunTimeoutRunsOneRound)
{
	struct uloop_timeout later = {};
	later.cb = [](struct uloop_timeout *) { FAIL() << "fired too early"; };
	uloop_timeout_set(&later, 10000);
	EXPECT_EQ(uloop_run_timeout(20), 0);
	EXPECT_TRUE(later.pending);

	int p[2];
	ASSERT_EQ(pipe(p), 0);
	static int reads;
	reads = 0;
	struct uloop_fd u = {};
	u.fd = p[0];
	u.cb = [](struct uloop_fd *, unsigned int) { reads++; };
	ASSERT_EQ(uloop_fd_add(&u, ULOOP_READ), 0);
	ASSERT_EQ(write(p[1], "x", 1), 1);
	EXPECT_EQ(uloop_run_timeout(10000), 0);
	EXPECT_EQ(reads, 1);
	EXPECT_TRUE(later.pending);

	uloop_fd_delete(&u);
	uloop_timeout_cancel(&later);
	close(p[0]);
	close(p[1]);
}

namespace {

struct pipe_watch {
	struct uloop_fd fd;
	int wfd;
	std::string got;
	int calls;
	bool saw_eof;
};

void pipe_read_cb(struct uloop_fd *u, unsigned int events)
{
	pipe_watch *w = container_of(u, pipe_watch, fd);
	char buf[64];
	ssize_t n;

	w->calls++;
	EXPECT_TRUE(events & ULOOP_READ);
	while ((n = read(u->fd, buf, sizeof(buf))) > 0)
		w->got.append(buf, static_cast<size_t>(n));
	if (n == 0 || u->eof) {
		w->saw_eof = true;
		uloop_fd_delete(u);
		uloop_end();
	}
}

pipe_watch *writer_target;

void write_cb(struct uloop_timeout *)
{
	ASSERT_EQ(write(writer_target->wfd, "hello", 5), 5);
	close(writer_target->wfd);
	writer_target->wfd = -1;
}

}  // namespace

// Data written from a timer reaches the read watcher; the writer closing
// its end is a hang-up, which uloop reports as an error (eof stays for a
// peer's shutdown, EPOLLRDHUP) and which unregisters the watcher, as on
// the platform. The watcher made the fd non-blocking.
TEST_F(UloopTest, FdReadAndEof)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	pipe_watch w = {};
	w.fd.fd = p[0];
	w.fd.cb = pipe_read_cb;
	w.wfd = p[1];
	writer_target = &w;
	ASSERT_EQ(uloop_fd_add(&w.fd, ULOOP_READ), 0);
	EXPECT_TRUE(w.fd.registered);
	EXPECT_TRUE(fcntl(p[0], F_GETFL) & O_NONBLOCK);

	struct uloop_timeout t = {};
	t.cb = write_cb;
	uloop_timeout_set(&t, 10);
	run_guarded();
	EXPECT_EQ(w.got, "hello");
	EXPECT_TRUE(w.saw_eof);
	EXPECT_FALSE(w.fd.eof);
	EXPECT_TRUE(w.fd.error);
	EXPECT_FALSE(w.fd.registered);
	close(p[0]);
}

// A watcher still registered when the loop was closed can be added to
// the next loop and gets its events there.
TEST_F(UloopTest, WatcherSurvivesLoopRestart)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	static int reads;
	reads = 0;
	struct uloop_fd u = {};
	u.fd = p[0];
	u.cb = [](struct uloop_fd *, unsigned int) {
		reads++;
		uloop_end();
	};
	ASSERT_EQ(uloop_fd_add(&u, ULOOP_READ), 0);
	uloop_done();
	ASSERT_EQ(uloop_init(), 0);
	ASSERT_EQ(uloop_fd_add(&u, ULOOP_READ), 0);
	ASSERT_EQ(write(p[1], "x", 1), 1);
	run_guarded();
	EXPECT_EQ(reads, 1);
	uloop_fd_delete(&u);
	close(p[0]);
	close(p[1]);
}

TEST_F(UloopTest, BlockingFlagLeavesFdBlocking)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	struct uloop_fd u = {};
	u.fd = p[0];
	u.cb = [](struct uloop_fd *, unsigned int) {};
	ASSERT_EQ(uloop_fd_add(&u, ULOOP_READ | ULOOP_BLOCKING), 0);
	EXPECT_FALSE(fcntl(p[0], F_GETFL) & O_NONBLOCK);
	EXPECT_EQ(uloop_fd_delete(&u), 0);
	close(p[0]);
	close(p[1]);
}

namespace {

struct pair_watch {
	struct uloop_fd fd;
	pair_watch *other;
	int calls;
	bool free_self;
};

int pair_calls;

// Deletes the other watcher and frees it; then deletes (and maybe frees)
// itself. Both pipes are readable in the same round.
void pair_cb(struct uloop_fd *u, unsigned int)
{
	pair_watch *w = container_of(u, pair_watch, fd);
	pair_calls++;
	if (w->other) {
		uloop_fd_delete(&w->other->fd);
		w->other->other = nullptr;
		delete w->other;
		w->other = nullptr;
	}
	uloop_fd_delete(u);
	delete w;
	uloop_end();
}

}  // namespace

TEST_F(UloopTest, DeletingWatchersFromCallbacks)
{
	int p1[2], p2[2];
	ASSERT_EQ(pipe(p1), 0);
	ASSERT_EQ(pipe(p2), 0);
	ASSERT_EQ(write(p1[1], "x", 1), 1);
	ASSERT_EQ(write(p2[1], "y", 1), 1);

	auto *a = new pair_watch{};
	auto *b = new pair_watch{};
	a->fd.fd = p1[0];
	b->fd.fd = p2[0];
	a->fd.cb = b->fd.cb = pair_cb;
	a->other = b;
	b->other = a;
	pair_calls = 0;
	ASSERT_EQ(uloop_fd_add(&a->fd, ULOOP_READ), 0);
	ASSERT_EQ(uloop_fd_add(&b->fd, ULOOP_READ), 0);
	run_guarded();
	// Only the first one ran: the other was deleted (and freed) before
	// its event of the same round was dispatched.
	EXPECT_EQ(pair_calls, 1);
	for (int fd : {p1[0], p1[1], p2[0], p2[1]})
		close(fd);
}

namespace {

struct write_watch {
	struct uloop_fd fd;
	int writes;
};

void writable_cb(struct uloop_fd *u, unsigned int events)
{
	write_watch *w = container_of(u, write_watch, fd);
	EXPECT_TRUE(events & ULOOP_WRITE);
	if (++w->writes == 3) {
		// Switching to read-only interest: no more write events.
		uloop_fd_add(u, ULOOP_READ);
		uloop_end();
	}
}

}  // namespace

TEST_F(UloopTest, WriteEventsAndChangingInterest)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	write_watch w = {};
	w.fd.fd = p[1];
	w.fd.cb = writable_cb;
	ASSERT_EQ(uloop_fd_add(&w.fd, ULOOP_WRITE), 0);
	run_guarded();
	EXPECT_EQ(w.writes, 3);
	uloop_run_timeout(30);
	EXPECT_EQ(w.writes, 3);
	uloop_fd_delete(&w.fd);
	close(p[0]);
	close(p[1]);
}

namespace {

int child_status = -1;

void child_cb(struct uloop_process *, int ret)
{
	child_status = ret;
	uloop_end();
}

int child_release_fd = -1;

void child_release_cb(struct uloop_timeout *)
{
	close(child_release_fd);
	child_release_fd = -1;
}

}  // namespace

// A child is reaped with its exit status whether it exits while the loop
// runs or before: a SIGCHLD that came between fork and uloop_run is not
// lost, as the handler is in place from uloop_init on. No sleeps: the
// child waits on a pipe that the loop closes, or is a zombie already.
TEST_F(UloopTest, ChildProcessExit)
{
	for (bool before_run : {false, true}) {
		SCOPED_TRACE(before_run ? "exits before the run" : "exits during the run");
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		struct uloop_process proc = {};
		proc.cb = child_cb;
		proc.pid = fork();
		ASSERT_GE(proc.pid, 0);
		if (proc.pid == 0) {
			char c;
			close(p[1]);
			_exit(read(p[0], &c, 1) == 0 ? 3 : 4);
		}
		close(p[0]);
		child_status = -1;
		child_release_fd = p[1];
		struct uloop_timeout release = {};
		release.cb = child_release_cb;
		if (before_run) {
			child_release_cb(&release);
			siginfo_t info;
			ASSERT_EQ(waitid(P_PID, static_cast<id_t>(proc.pid), &info,
					 WEXITED | WNOWAIT),
				  0);
		} else {
			uloop_timeout_set(&release, 0);
		}
		ASSERT_EQ(uloop_process_add(&proc), 0);
		run_guarded();
		// Nothing of this frame may stay on the loop's lists.
		uloop_timeout_cancel(&release);
		if (uloop_process_delete(&proc) == 0)
			waitpid(proc.pid, nullptr, 0);
		if (child_release_fd >= 0)
			close(child_release_fd);
		ASSERT_TRUE(WIFEXITED(child_status)) << child_status;
		EXPECT_EQ(WEXITSTATUS(child_status), 3);
		EXPECT_FALSE(proc.pending);
	}
}

// SIGTERM ends the loop, which returns the signal number. The handler
// stays until uloop_done (a SIGTERM between runs only marks the loop
// cancelled); then the program's own disposition is back, and one the
// program set itself is never replaced. SIGPIPE is ignored meanwhile.
TEST_F(UloopTest, SigtermEndsRun)
{
	struct uloop_timeout t = {};
	t.cb = [](struct uloop_timeout *) { raise(SIGTERM); };
	uloop_timeout_set(&t, 5);
	EXPECT_EQ(uloop_run(), SIGTERM);
	EXPECT_TRUE(uloop_cancelled);

	struct sigaction sa;
	sigaction(SIGTERM, nullptr, &sa);
	ASSERT_NE(sa.sa_handler, SIG_DFL);
	EXPECT_EQ(sa.sa_flags & SA_RESTART, 0);
	sigaction(SIGPIPE, nullptr, &sa);
	EXPECT_EQ(sa.sa_handler, SIG_IGN);
	uloop_cancelled = false;
	raise(SIGTERM);
	EXPECT_TRUE(uloop_cancelled);

	uloop_done();
	for (int signo : {SIGTERM, SIGINT, SIGCHLD, SIGPIPE}) {
		sigaction(signo, nullptr, &sa);
		EXPECT_EQ(sa.sa_handler, SIG_DFL) << signo;
	}

	auto own = [](int) {};
	signal(SIGINT, own);
	ASSERT_EQ(uloop_init(), 0);
	sigaction(SIGINT, nullptr, &sa);
	EXPECT_EQ(sa.sa_handler, own);
	uloop_done();
	sigaction(SIGINT, nullptr, &sa);
	EXPECT_EQ(sa.sa_handler, own);
	signal(SIGINT, SIG_DFL);
	ASSERT_EQ(uloop_init(), 0);
}
