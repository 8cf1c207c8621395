/* Shared by the probes: one line per case, "area.case: result". */
#ifndef KIV_PROBE_H
#define KIV_PROBE_H

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static inline void probe_out(const char *name, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));

static inline void probe_out(const char *name, const char *fmt, ...)
{
	va_list ap;

	printf("%s: ", name);
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	putchar('\n');
	fflush(stdout);
}

/* A text with its control bytes shown as \xNN, so a case stays one line. */
static inline const char *probe_shown(const char *s)
{
	static char out[8192];
	size_t n = 0;

	if (!s)
		return "(null)";
	for (; *s && n + 5 < sizeof(out); s++) {
		unsigned char c = (unsigned char)*s;

		if (c < 0x20 || c == 0x7f)
			n += (size_t)snprintf(out + n, sizeof(out) - n, "\\x%02x", c);
		else
			out[n++] = (char)c;
	}
	out[n] = 0;
	return out;
}

#endif
