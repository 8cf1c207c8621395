// The exposition writer: Prometheus's text format 0.0.4 or OpenMetrics
// 1.0.0 into a buffer that never grows past its limit. Only whole lines go
// in; a line that would pass the limit is dropped and the buffer marked
// full, so that the caller can take back the section it was writing.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum class expo_format { text, openmetrics };
enum class expo_type { counter, gauge, info };

struct expo_buf {
  char *data;  // malloc'd; the caller may take it over (expo_buf_release)
  size_t len, cap, limit;
  bool full;  // a line was dropped since the last expo_rollback
};

struct expo_label {
  const char *name;
  const char *value;  // any bytes; escaped, and invalid UTF-8 replaced
  size_t len;         // of value; expo_len_auto: up to its NUL
};
inline constexpr size_t expo_len_auto = static_cast<size_t>(-1);

struct expo_writer {
  expo_buf *buf;
  expo_format format;
};

void expo_buf_init(expo_buf *b, size_t limit);
void expo_buf_free(expo_buf *b);
// The text, NUL-terminated, now the caller's to free(); b is empty after.
char *expo_buf_release(expo_buf *b, size_t *len);
// Where the text ends now, and cutting it back there (clearing full).
inline size_t expo_mark(const expo_buf *b) {
  return b->len;
}
void expo_rollback(expo_buf *b, size_t mark);

// The HELP and TYPE lines of a family. name is the name of its samples as
// Prometheus stores them: a counter's ends in "_total", an info's in
// "_info"; OpenMetrics's family line drops that suffix, 0.0.4 calls an
// info a gauge.
void expo_family(expo_writer *w, const char *name, expo_type type, const char *help);
// One sample of the family last begun.
void expo_sample(expo_writer *w, const char *name, const expo_label *labels, size_t n_labels,
                 double value);
// The same with an exact integer (64-bit counters pass 2^53).
void expo_sample_u64(expo_writer *w, const char *name, const expo_label *labels, size_t n_labels,
                     uint64_t value);
void expo_sample_i64(expo_writer *w, const char *name, const expo_label *labels, size_t n_labels,
                     int64_t value);
// The end of an answer ("# EOF" in OpenMetrics, nothing in 0.0.4).
void expo_finish(expo_writer *w);

// The HTTP content type of each format.
const char *expo_content_type(expo_format f);
// The format a scraper's Accept header asks for: OpenMetrics when it names
// application/openmetrics-text with a q above 0, else 0.0.4.
expo_format expo_negotiate(const char *accept);
