/*
 * Writes exposition text line by line into an expo_buf. A line struct carries the position of the
 * unfinished line and a failure that sticks, so the put functions can be called in a row without
 * checks, and commit alone moves the buffer's length. A family's samples must follow its
 * expo_family call, and expo_finish comes last. A caller takes expo_mark before a section and
 * passes it to expo_rollback if full was set meanwhile.
 */
#include "exporter/expo.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// Room for n more bytes within the limit, growing the allocation.
bool reserve(expo_buf *b, size_t n) {
  // The limit counts text without the terminating NUL, which is why the allocation may reach limit
  // + 1: a limit of 65536 allows 65537 bytes.
  if (b->len + n > b->limit) {
    b->full = true;
    return false;
  }
  if (b->len + n + 1 <= b->cap)
    return true;
  size_t cap = b->cap ? b->cap : 4096;
  // Doubling keeps the number of reallocations low: a need of 5000 bytes takes 4096 to 8192.
  while (cap < b->len + n + 1)
    cap *= 2;
  if (cap > b->limit + 1)
    cap = b->limit + 1;
  // When realloc fails the old block is still b's, so the lines committed so far survive. The
  // caller sees the same full flag as for a passed limit.
  char *p = static_cast<char *>(realloc(b->data, cap));
  if (!p) {
    b->full = true;
    return false;
  }
  b->data = p;
  b->cap = cap;
  return true;
}

// A line is built in a scratch area past len and kept only when complete.
struct line {
  expo_buf *b;
  size_t at;  // bytes written past b->len
  bool ok;
};

// The bytes already written for this line are not yet in b->len, so the room asked for is at + n.
// After one failure later pieces are ignored, which keeps a line with a hole from being committed.
void put(line *l, const char *s, size_t n) {
  if (!l->ok)
    return;
  if (!reserve(l->b, l->at + n)) {
    l->ok = false;
    return;
  }
  memcpy(l->b->data + l->b->len + l->at, s, n);
  l->at += n;
}

void puts_(line *l, const char *s) {
  put(l, s, strlen(s));
}

// reserve has kept a byte for the NUL. A dropped line may have overwritten the previous NUL;
// expo_rollback and expo_buf_release write it again.
void commit(line *l) {
  if (!l->ok)
    return;
  l->b->len += l->at;
  l->b->data[l->b->len] = '\0';
}

// Length of the valid UTF-8 sequence at s (at most n bytes), 0 if none.
size_t utf8_seq(const unsigned char *s, size_t n) {
  unsigned char c = s[0];
  if (c < 0x80)
    return 1;
  size_t len;
  unsigned min;
  unsigned cp;
  // The lead byte gives the length, its own payload bits and the smallest code point that needs
  // that length. 0xC3 0xA9 gives 3 << 6 | 0x29 = 0xE9, which is at least 0x80; 0xC0 0x80 gives 0
  // and is refused as overlong.
  if ((c & 0xe0) == 0xc0) {
    len = 2, min = 0x80, cp = c & 0x1f;
  } else if ((c & 0xf0) == 0xe0) {
    len = 3, min = 0x800, cp = c & 0x0f;
  } else if ((c & 0xf8) == 0xf0) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the value is invalid, and its missing bytes must not be read.
  if (n < len)
    return 0;
  for (size_t i = 1; i < len; i++) {
    if ((s[i] & 0xc0) != 0x80)
      return 0;
    cp = (cp << 6) | (s[i] & 0x3f);
  }
  // Overlong forms, surrogates and code points past Unicode are invalid.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
    return 0;
  return len;
}

// Plain bytes are gathered in a run and written together when an escape or the end comes. For a"b
// the quote flushes the run "a", then the escaped quote goes out, and "b" follows at the end.
void put_label_value(line *l, const char *v, size_t n) {
  const auto *s = reinterpret_cast<const unsigned char *>(v);
  size_t run = 0;  // bytes that go out as they are
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    const char *esc = nullptr;
    size_t seq = 1;
    if (c == '\\') {
      esc = "\\\\";
    } else if (c == '"') {
      esc = "\\\"";
    } else if (c == '\n') {
      esc = "\\n";
    } else if (c >= 0x80) {
      seq = utf8_seq(s + i, n - i);
      // Just one byte is replaced, so reading resumes at the next: 0xFF followed by A gives U+FFFD
      // and then A.
      if (seq == 0) {
        esc = "\xef\xbf\xbd";  // U+FFFD for a byte that is not UTF-8
        seq = 1;
      }
    }
    if (esc) {
      put(l, v + i - run, run);
      run = 0;
      puts_(l, esc);
    } else {
      run += seq;
    }
    i += seq;
  }
  put(l, v + n - run, run);
}

void put_labels(line *l, const expo_label *labels, size_t n) {
  if (n == 0)
    return;
  put(l, "{", 1);
  for (size_t i = 0; i < n; i++) {
    if (i)
      put(l, ",", 1);
    puts_(l, labels[i].name);
    put(l, "=\"", 2);
    size_t len = labels[i].len == expo_len_auto ? strlen(labels[i].value) : labels[i].len;
    put_label_value(l, labels[i].value, len);
    put(l, "\"", 1);
  }
  put(l, "}", 1);
}

// The family name: the sample name without the suffix its type adds.
void put_family_name(line *l, const char *name, expo_type type, expo_format f) {
  size_t n = strlen(name);
  // A counter x_total gets the family name x here, while in the text format the name stays whole.
  // n > sl keeps a name that is nothing but the suffix from becoming empty.
  if (f == expo_format::openmetrics) {
    const char *suffix = type == expo_type::counter ? "_total"
                         : type == expo_type::info  ? "_info"
                                                    : nullptr;
    size_t sl = suffix ? strlen(suffix) : 0;
    if (suffix && n > sl && strcmp(name + n - sl, suffix) == 0)
      n -= sl;
  }
  put(l, name, n);
}

void sample_line(expo_writer *w, const char *name, const expo_label *labels, size_t n_labels,
                 const char *value) {
  line l = {w->buf, 0, true};
  puts_(&l, name);
  put_labels(&l, labels, n_labels);
  put(&l, " ", 1);
  puts_(&l, value);
  put(&l, "\n", 1);
  commit(&l);
}

}  // namespace

void expo_buf_init(expo_buf *b, size_t limit) {
  *b = expo_buf{nullptr, 0, 0, limit, false};
}

void expo_buf_free(expo_buf *b) {
  free(b->data);
  expo_buf_init(b, b->limit);
}

char *expo_buf_release(expo_buf *b, size_t *len) {
  // Gives an empty buffer an allocation, so that null is returned only when memory ran out.
  if (!b->data)
    reserve(b, 0);
  char *d = b->data;
  if (d)
    d[b->len] = '\0';
  *len = b->len;
  b->data = nullptr;
  b->len = b->cap = 0;
  b->full = false;
  return d;
}

// mark must come from expo_mark on this buffer, with no release in between; otherwise it could lie
// beyond the text.
void expo_rollback(expo_buf *b, size_t mark) {
  b->len = mark;
  if (b->data)
    b->data[mark] = '\0';
  b->full = false;
}

// help goes out unescaped, so it must hold no newline or backslash.
void expo_family(expo_writer *w, const char *name, expo_type type, const char *help) {
  const char *t = type == expo_type::counter                                         ? "counter"
                  : type == expo_type::info && w->format == expo_format::openmetrics ? "info"
                                                                                     : "gauge";
  line l = {w->buf, 0, true};
  put(&l, "# HELP ", 7);
  put_family_name(&l, name, type, w->format);
  put(&l, " ", 1);
  puts_(&l, help);
  put(&l, "\n# TYPE ", 8);
  put_family_name(&l, name, type, w->format);
  put(&l, " ", 1);
  puts_(&l, t);
  put(&l, "\n", 1);
  commit(&l);
}

void expo_sample(expo_writer *w, const char *name, const expo_label *labels, size_t n_labels,
                 double value) {
  char v[40];
  if (isnan(value)) {
    strcpy(v, "NaN");
  } else if (isinf(value)) {
    strcpy(v, value > 0 ? "+Inf" : "-Inf");
  } else if (value == floor(value) && fabs(value) < 9007199254740992.0) {
    snprintf(v, sizeof v, "%lld", static_cast<long long>(value));
  } else {
    // 17 digits always read back to the same double, so this stands if no shorter form does. 0.1
    // already succeeds with 6 digits.
    snprintf(v, sizeof v, "%.17g", value);
    // The shortest text that reads back as the same value.
    for (int p = 6; p < 17; p++) {
      char t[40];
      snprintf(t, sizeof t, "%.*g", p, value);
      if (strtod(t, nullptr) == value) {
        memcpy(v, t, sizeof t);
        break;
      }
    }
  }
  sample_line(w, name, labels, n_labels, v);
}

void expo_sample_u64(expo_writer *w, const char *name, const expo_label *labels, size_t n_labels,
                     uint64_t value) {
  char v[24];
  snprintf(v, sizeof v, "%llu", static_cast<unsigned long long>(value));
  sample_line(w, name, labels, n_labels, v);
}

void expo_sample_i64(expo_writer *w, const char *name, const expo_label *labels, size_t n_labels,
                     int64_t value) {
  char v[24];
  snprintf(v, sizeof v, "%lld", static_cast<long long>(value));
  sample_line(w, name, labels, n_labels, v);
}

void expo_finish(expo_writer *w) {
  if (w->format != expo_format::openmetrics)
    return;
  line l = {w->buf, 0, true};
  put(&l, "# EOF\n", 6);
  commit(&l);
}

const char *expo_content_type(expo_format f) {
  return f == expo_format::openmetrics
             ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
             : "text/plain; version=0.0.4; charset=utf-8";
}

// Entries are taken in order and the first OpenMetrics one not refused decides; its q is not
// weighed against other types.
expo_format expo_negotiate(const char *accept) {
  if (!accept)
    return expo_format::text;
  const char *p = accept;
  while (*p) {
    const char *end = strchr(p, ',');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    while (n && (*p == ' ' || *p == '\t'))
      p++, n--;
    static const char om[] = "application/openmetrics-text";
    // The character after the name must end it, or a longer type that merely begins with these
    // letters would match.
    if (n >= sizeof om - 1 && strncasecmp(p, om, sizeof om - 1) == 0 &&
        (n == sizeof om - 1 || p[sizeof om - 1] == ';' || p[sizeof om - 1] == ' ')) {
      // A q of 0 refuses the type.
      bool refused = false;
      // i + 2 < n makes sure that a character of this entry follows "q=". strtod stops by itself
      // at the comma: q=0.0 refuses, q=0.5 doesn't.
      for (size_t i = sizeof om - 1; i + 2 < n; i++) {
        if ((p[i] == 'q' || p[i] == 'Q') && p[i + 1] == '=' &&
            (i == 0 || p[i - 1] == ';' || p[i - 1] == ' ')) {
          refused = strtod(p + i + 2, nullptr) <= 0;
          break;
        }
      }
      if (!refused)
        return expo_format::openmetrics;
    }
    if (!end)
      break;
    p = end + 1;
  }
  return expo_format::text;
}
