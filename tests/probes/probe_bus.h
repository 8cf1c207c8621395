/* The bus of a libubus probe: a ubusd of the probe's own side
 * (PROBE_UBUSD) on a socket of its own. */
#ifndef KIV_PROBE_BUS_H
#define KIV_PROBE_BUS_H

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libubus.h>

/* Starts ubusd on sock; returns once a client gets through (or after
 * five seconds without one: the cases then say what failed). */
static inline pid_t probe_ubusd_start(const char *sock)
{
	pid_t pid = fork();

	if (pid == 0) {
		execl(getenv("PROBE_UBUSD"), "ubusd", "-s", sock, (char *)NULL);
		_exit(127);
	}
	for (int i = 0; i < 500; i++) {
		struct ubus_context *c = ubus_connect(sock);

		if (c) {
			ubus_free(c);
			break;
		}
		usleep(10000);
	}
	return pid;
}

static inline void probe_ubusd_stop(pid_t pid, const char *sock)
{
	if (pid > 0) {
		kill(pid, SIGTERM);
		waitpid(pid, NULL, 0);
	}
	unlink(sock);
}

#endif
