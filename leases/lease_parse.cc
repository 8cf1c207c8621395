// The line parser of the lease stream: dnsmasq lease lines and odhcpd
// hosts-file lines into the one static lease record.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "leases/lease.h"
#include "leases/lease_addr.h"
#include "plugin/file.h"
#include "plugin/text.h"

namespace {

struct lease_entry lease_record;
constexpr uint32_t lease_max_addrs = sizeof(lease_record.addr) / sizeof(lease_record.addr[0]);
// fgets with a limit of lease_line_size: at most this many characters a line
constexpr size_t lease_line_max = lease_line_size - 1;

// ---- reading: lines as fgets cuts them, from a chunk of the file ----
//
// A file is read in large chunks straight into one buffer (its stream is
// made unbuffered). Each chunk's separators are marked once, as bits, when
// it is read: lines are then cut and split at those bits where they lie,
// without copying a line or looking at its bytes again. Files are read
// one after the other, so they share the buffer.

constexpr size_t lease_chunk_size = 32 * 1024;
constexpr size_t lease_chunk_words = lease_chunk_size / 64 + 1;
// marking reads whole words of 64 bytes, up to 63 past the chunk's data;
// a field has lease_field_slack readable bytes past its start
alignas(16) char lease_chunk[lease_chunk_size + 64];
static_assert(lease_field_slack <= 64);

// A bit per byte of the chunk, bit i of word w for byte 64 w + i. sep: a
// blank, tab or newline; newline: a newline alone; slash: a slash, marked
// in odhcpd files only; nul: a NUL, marked only when the chunk has one.
struct {
  uint64_t sep[lease_chunk_words];
  uint64_t newline[lease_chunk_words];
  uint64_t slash[lease_chunk_words];
  uint64_t nul[lease_chunk_words];
  bool has_nul;
} lease_marks;

struct {
  FILE *fp;         // the file whose bytes the chunk holds, or nullptr
  size_t pos, end;  // its bytes not yet handed out: lease_chunk[pos, end)
  bool eof;         // nothing more to read from fp
  bool failed;      // a read failed: as with fgets, the line it cut short is lost
  bool slashes;     // its slashes are marked
  // A line cut short is ended, like any other, by a NUL where the next
  // one starts: that byte, put back before the next line is cut.
  bool holding;
  size_t held_at;
  char held;
  // The word of sep marks that the last line set its end in, and its
  // marks before that.
  uint32_t patched;
  uint64_t patched_sep;
} lease_reader;

// Marks the chunk's words, from the first up to the end of its data.
template <bool slashes>
void lease_marks_set() {
  size_t words = (lease_reader.end + 63) / 64;
  // the rest of the last word holds what an earlier read left there: a
  // filler that is no separator and no NUL makes it mark nothing
  memset(lease_chunk + lease_reader.end, 'x', 64 * words - lease_reader.end);
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'),
                newline = _mm_set1_epi8('\n'), slash = _mm_set1_epi8('/');
  for (size_t w = 0; w < words; w++) {
    uint64_t sep = 0, nl = 0, sl = 0;
#pragma GCC unroll 4
    for (int q = 0; q < 4; q++) {
      __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(lease_chunk + 64 * w + 16 * q));
      __m128i n = _mm_cmpeq_epi8(v, newline);
      __m128i b = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, tab)), n);
      auto bits = [q](__m128i m) {
        return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * q);
      };
      sep |= bits(b);
      nl |= bits(n);
      if (slashes)
        sl |= bits(_mm_cmpeq_epi8(v, slash));
    }
    lease_marks.sep[w] = sep;
    lease_marks.newline[w] = nl;
    if (slashes)  // read only where slashes split fields: in odhcpd lines
      lease_marks.slash[w] = sl;
  }
#else
  for (size_t w = 0; w < words; w++) {
    uint64_t sep = 0, nl = 0, sl = 0;
    for (size_t i = 0; i < 64; i++) {
      char c = lease_chunk[64 * w + i];
      uint64_t bit = 1ull << i;
      if (c == ' ' || c == '\t' || c == '\n')
        sep |= bit;
      if (c == '\n')
        nl |= bit;
      if (slashes && c == '/')
        sl |= bit;
    }
    lease_marks.sep[w] = sep;
    lease_marks.newline[w] = nl;
    if (slashes)  // read only where slashes split fields: in odhcpd lines
      lease_marks.slash[w] = sl;
  }
#endif
  // NULs are rare: their marks are made only for a chunk that has one
  // (the data never passes the chunk; said so for the compiler's check of
  // the bound)
  size_t data = lease_reader.end < lease_chunk_size ? lease_reader.end : lease_chunk_size;
  bool any_nul = memchr(lease_chunk, '\0', data) != nullptr;
  lease_marks.has_nul = any_nul;
  if (any_nul) {
    for (size_t w = 0; w < words; w++) {
      uint64_t nul = 0;
      for (size_t i = 0; i < 64; i++)
        nul |= static_cast<uint64_t>(lease_chunk[64 * w + i] == '\0') << i;
      lease_marks.nul[w] = nul;
    }
  }
}

// Moves the bytes not handed out yet to the front, fills the rest and
// marks it.
void lease_reader_fill() {
  size_t left = lease_reader.end - lease_reader.pos;
  memmove(lease_chunk, lease_chunk + lease_reader.pos, left);
  lease_reader.pos = 0;
  lease_reader.end = left;
  // an unbuffered stream reads as much as asked for straight into the
  // chunk; less only at the end of the file or on an error
  size_t n = file_fread(lease_chunk + left, lease_chunk_size - left, lease_reader.fp);
  lease_reader.end += n;
  if (n < lease_chunk_size - left) {
    lease_reader.eof = true;
    lease_reader.failed = ferror_unlocked(lease_reader.fp);
  }
  // the moved bytes are marked again: their words have moved
  if (lease_reader.slashes)
    lease_marks_set<true>();
  else
    lease_marks_set<false>();
}

// The line just cut: its text is lease_chunk[start, len), len where the
// first NUL or the end of what fgets would read stands. The sep marks of
// word last hold every position from len on.
struct lease_cut {
  uint32_t start, len;
  uint32_t last;  // the word that holds position len
};
struct lease_cut lease_cut;

// Where the parse of a line stands. A field starts at a position that is
// no separator after one that is (or at the line's start), and ends at the
// next separator: s and e hold those positions of the words sw and ew as
// bits not taken yet, so that the fields are taken in order by clearing
// the lowest bit of each, instead of scanning for them position by
// position; a word's bits are worked out when the parse reaches it. Kept
// by the parse itself, so that it stays in registers.
struct lease_fields {
  uint32_t sw, ew;
  uint64_t s, e;
  uint32_t last;  // lease_cut.last, which a store to the line could not change here
  bool slash;     // slashes split fields too
};

inline __attribute__((always_inline)) uint64_t lease_cut_sep(uint32_t w, bool slash) {
  return lease_marks.sep[w] | (slash ? lease_marks.slash[w] : 0);
}

// Separators of word w shifted up a position, the last of the word
// before coming in at the bottom.
inline __attribute__((always_inline)) uint64_t lease_cut_before(uint32_t w, bool slash) {
  return lease_cut_sep(w, slash) << 1 | lease_cut_sep(w - 1, slash) >> 63;
}

inline __attribute__((always_inline)) uint64_t lease_cut_starts(uint32_t w, bool slash) {
  return ~lease_cut_sep(w, slash) & lease_cut_before(w, slash);
}

inline __attribute__((always_inline)) uint64_t lease_cut_ends(uint32_t w, bool slash) {
  return lease_cut_sep(w, slash) & ~lease_cut_before(w, slash);
}

// Fields from position from of the chunk on, split at sep, and at slash
// too when asked; the position before from counts as a separator.
inline __attribute__((always_inline)) struct lease_fields lease_cut_fields(uint32_t from,
                                                                           bool slash) {
  const struct lease_cut &c = lease_cut;
  if (from >= c.len)  // nothing left
    return {c.last, c.last, 0, 0, c.last, slash};
  uint32_t first = from >> 6;
  uint64_t at = 1ull << (from & 63), keep = 0 - at;
  uint64_t sep = lease_cut_sep(first, slash), before = sep << 1 | at;
  return {first, first, ~sep & before & keep, sep & ~before & keep, c.last, slash};
}

// Puts back what the last line changed in the chunk and its marks.
void lease_reader_restore() {
  lease_marks.sep[lease_reader.patched] = lease_reader.patched_sep;
  if (lease_reader.holding) {
    lease_chunk[lease_reader.held_at] = lease_reader.held;
    lease_reader.holding = false;
  }
}

// Cuts the line at pos (avail bytes there, more than 0) as
// fgets(line, 512, fp) would read it into lease_cut and returns the
// number of bytes it takes.
size_t lease_line_cut(size_t pos, size_t avail) {
  const size_t limit = pos + (avail < lease_line_max ? avail : lease_line_max);
  // up to and with the newline, if one comes before the limit
  size_t raw = limit;
  bool newline = false;
  size_t w = pos >> 6;
  uint64_t nl = lease_marks.newline[w] & (~0ull << (pos & 63));
  for (;;) {
    if (nl) {
      size_t at = 64 * w + static_cast<size_t>(__builtin_ctzll(nl));
      if (at < limit) {
        raw = at + 1;
        newline = true;
      }
      break;
    }
    if (64 * ++w >= limit)
      break;
    nl = lease_marks.newline[w];
  }
  size_t len = raw;
  if (lease_marks.has_nul) {
    for (size_t v = pos >> 6; 64 * v < raw; v++) {
      uint64_t z = lease_marks.nul[v] & (v == pos >> 6 ? ~0ull << (pos & 63) : ~0ull);
      if (z) {
        size_t at = 64 * v + static_cast<size_t>(__builtin_ctzll(z));
        len = at < raw ? at : raw;
        break;
      }
    }
  }
  // A field that ends at len may be ended with a NUL there. Before a
  // newline or a NUL no field does; else that is the first byte of the
  // next line, and it is held.
  if (!newline && len == raw) {
    lease_reader.holding = true;
    lease_reader.held_at = len;
    lease_reader.held = lease_chunk[len];
  }
  // positions from len on are separators, until the next line is cut
  uint32_t last = static_cast<uint32_t>(len >> 6);
  lease_reader.patched = last;
  lease_reader.patched_sep = lease_marks.sep[last];
  lease_marks.sep[last] |= ~0ull << (len & 63);
  lease_cut = {static_cast<uint32_t>(pos), static_cast<uint32_t>(len), last};
  return raw - pos;
}

// The next line of fp, as fgets(line, 512, fp) reads it: up to and with
// the newline, or 511 characters, or what is left at the end of the file,
// cut into lease_cut. False, as fgets's NULL, when nothing is left or the
// line was cut short by a failed read. slashes: its slashes split fields.
bool lease_read_line(FILE *fp, bool slashes) {
  if (lease_reader.fp != fp) {
    lease_reader = {};
    lease_reader.fp = fp;
    lease_reader.slashes = slashes;
    lease_reader.patched_sep = lease_marks.sep[0];
    setvbuf(fp, nullptr, _IONBF, 0);
  }
  lease_reader_restore();
  if (lease_reader.end - lease_reader.pos < lease_line_max && !lease_reader.eof)
    lease_reader_fill();
  size_t avail = lease_reader.end - lease_reader.pos;
  if (!avail)
    return false;
  const char *s = lease_chunk + lease_reader.pos;
  if (avail < lease_line_max && lease_reader.failed && !memchr(s, '\n', avail))
    return false;
  lease_reader.pos += lease_line_cut(lease_reader.pos, avail);
  return true;
}

// ---- fields ----

// The next field of the line at f, as strtok would give it with the
// separators blank, tab and newline (and slash, after lease_field_slash),
// its length to *len; not ended with a NUL. nullptr at the end of the line.
inline __attribute__((always_inline)) char *lease_field(struct lease_fields &f, size_t *len) {
  while (!f.s) {
    if (f.sw == f.last)
      return nullptr;
    f.s = lease_cut_starts(++f.sw, f.slash);
  }
  uint32_t from = f.sw * 64 + static_cast<uint32_t>(__builtin_ctzll(f.s));
  f.s &= f.s - 1;
  while (!f.e)  // a field ends at len at the latest
    f.e = lease_cut_ends(++f.ew, f.slash);
  uint32_t to = f.ew * 64 + static_cast<uint32_t>(__builtin_ctzll(f.e));
  f.e &= f.e - 1;
  *len = to - from;
  return lease_chunk + from;
}

// Passes over the next field; false at the end of the line.
inline __attribute__((always_inline)) bool lease_field_skip(struct lease_fields &f) {
  while (!f.s) {
    if (f.sw == f.last)
      return false;
    f.s = lease_cut_starts(++f.sw, f.slash);
  }
  f.s &= f.s - 1;
  while (!f.e)
    f.e = lease_cut_ends(++f.ew, f.slash);
  f.e &= f.e - 1;
  return true;
}

// Ends a text of the line that the record keeps with a NUL, as strtok
// would have. Only these are ended: every other field is read by length.
void lease_text_end(char *text, size_t len) {
  if (text)
    text[len] = '\0';
}

// The fields after field (of length len, the one lease_field gave last)
// split at slashes too.
struct lease_fields lease_field_slash(const char *field, size_t len) {
  return lease_cut_fields(static_cast<uint32_t>(field + len + 1 - lease_chunk), true);
}

// Whether a field of length len is exactly the one character ch ("*" or "-").
bool lease_field_is(const char *s, size_t len, char ch) {
  return len == 1 && s[0] == ch;
}

// The eight bytes at s as a number whose lowest byte is s[0].
inline uint64_t lease_load_le64(const char *s) {
  uint64_t v;
  memcpy(&v, s, sizeof(v));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Whether all eight bytes of v (as lease_load_le64 gives them) are
// decimal digits.
inline bool lease_all_digits(uint64_t v) {
  return ((v & 0xf0f0f0f0f0f0f0f0ull) |
          ((v + 0x0606060606060606ull) & 0xf0f0f0f0f0f0f0f0ull) >> 4) == 0x3333333333333333ull;
}

// The value of eight decimal digits (as lease_load_le64 gives them, the
// first one lowest).
inline uint64_t lease_eight_digits(uint64_t v) {
  v -= 0x3030303030303030ull;
  v = (v * 10 + (v >> 8)) & 0x00ff00ff00ff00ffull;
  v = (v * 100 + (v >> 16)) & 0x0000ffff0000ffffull;
  return (v * 10000 + (v >> 32)) & 0xffffffffull;
}

// strtoll(s, nullptr, 10) on the len characters at s: leading white
// space, a sign, then digits as far as they go, saturating at the limits
// of long long. Fields hold no blank, tab or newline, but may hold the
// other white-space characters.
inline __attribute__((always_inline)) long long lease_decimal(const char *s, size_t len) {
  // the usual field: 8 to 16 digits, in two wide steps; these cannot overflow
  if (len >= 8 && len <= 16) {
    uint64_t head = lease_load_le64(s), tail = lease_load_le64(s + len - 8);
    if (lease_all_digits(head) && lease_all_digits(tail)) {
      // tail's digits cover the last 8; head's first len - 8 come before
      uint64_t hi = 0;
      if (len == 10)  // every time from 2001 to 2286
        hi = (head & 0x0f) * 10 + (head >> 8 & 0x0f);
      else
        for (size_t i = 0; i < len - 8; i++)
          hi = hi * 10 + static_cast<unsigned>(s[i] - '0');
      return static_cast<long long>(hi * 100000000ull + lease_eight_digits(tail));
    }
  }

  const char *end = s + len;
  while (s < end && text_is_space(*s))
    s++;
  bool neg = s < end && *s == '-';
  if (s < end && (*s == '-' || *s == '+'))
    s++;
  // the limit is 9223372036854775807, or ...808 below zero
  constexpr unsigned long long decimal_cut = LLONG_MAX / 10;
  const unsigned last = neg ? 8 : 7;
  unsigned long long v = 0;
  for (; s < end && *s >= '0' && *s <= '9'; s++) {
    unsigned d = static_cast<unsigned>(*s - '0');
    if (v > decimal_cut || (v == decimal_cut && d > last))
      return neg ? LLONG_MIN : LLONG_MAX;
    v = v * 10 + d;
  }
  return neg ? static_cast<long long>(0ull - v) : static_cast<long long>(v);
}

// Seconds left of a lease ending at the absolute time v. Only a lease that
// has not ended yet counts down; otherwise 0, or -1 for "no end", whose
// marker differs by format. Far-off ends saturate instead of wrapping.
int32_t lease_expiry(long long v, bool odhcpd) {
  long long now = lease_stream.now;
  if (v > now)
    return v - now > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v - now);
  if (odhcpd)
    return v < 0 ? -1 : 0;
  return v <= 0 ? -1 : 0;
}

// Whether each of the eight bytes of v (as lease_load_le64 gives them)
// is a hex digit of either case. Exact for every byte value: a byte's
// range test cannot carry into the next one below 0x80, and bytes from
// 0x80 up are turned down first.
inline bool lease_all_hex(uint64_t v) {
  constexpr uint64_t ones = 0x0101010101010101ull, high = ones * 0x80;
  if (v & high)
    return false;
  // b in [lo, hi]: b + 0x80 - lo sets the top bit, b + 0x7f - hi does not
  uint64_t digit = (v + ones * (0x80 - '0')) & ~(v + ones * (0x7f - '9'));
  uint64_t l = v | ones * 0x20;  // 'A'-'F' to 'a'-'f'; nothing else lands there
  uint64_t letter = (l + ones * (0x80 - 'a')) & ~(l + ones * (0x7f - 'f'));
  return ((digit | letter) & high) == high;
}

// The four bytes of the eight hex digits of v (as lease_all_hex took
// them), first digit highest in the first byte, in memory order.
inline uint32_t lease_hex_bytes(uint64_t v) {
  uint64_t nib = (v & 0x0f0f0f0f0f0f0f0full) + (v >> 6 & 0x0101010101010101ull) * 9;
  uint64_t b = (nib << 4 | nib >> 8) & 0x00ff00ff00ff00ffull;  // each pair in its first byte
  b = (b | b >> 8) & 0x0000ffff0000ffffull;
  b = (b | b >> 16) & 0xffffffffull;
  return static_cast<uint32_t>(b);
}

#if defined(__SSE2__)
// Which of the 16 bytes of v are hex digits of either case.
inline unsigned lease_hex_mask(__m128i v) {
  __m128i l = _mm_or_si128(v, _mm_set1_epi8(0x20));  // 'A'-'F' to 'a'-'f'; nothing else lands there
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(lease_addr_in_range(v, '0', '9'), lease_addr_in_range(l, 'a', 'f'))));
}

// The MAC of a DUID-LLT (len 28) or DUID-LL (len 20) whose type prefix
// matched, its last twelve digits in bytes 4 to 15 of one load: every
// digit checked and turned to its value at once, then paired.
bool lease_duid_mac_wide(const char *text, size_t len, uint8_t mac[6]) {
  const char *last = text + len - 16;
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(last));
  // the load covers the digits after the prefix of a DUID-LL; those of a
  // DUID-LLT's time before it take one more
  unsigned want = len == 20 ? 0xfff0u : 0xffffu;
  if ((lease_hex_mask(v) & want) != want ||
      (len == 28 &&
       lease_hex_mask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + 8))) != 0xffffu))
    return false;
  // a digit's value is its low nibble, a letter's that + 9
  __m128i nine = _mm_and_si128(_mm_srli_epi16(v, 6), _mm_set1_epi8(1));
  nine = _mm_add_epi8(_mm_slli_epi16(nine, 3), nine);
  __m128i nib = _mm_add_epi8(_mm_and_si128(v, _mm_set1_epi8(0x0f)), nine);
  // each 16-bit lane: its first digit high, its second low
  __m128i pair = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(nib, 4), _mm_set1_epi16(0x00f0)),
                              _mm_srli_epi16(nib, 8));
  uint64_t bytes;
  _mm_storel_epi64(reinterpret_cast<__m128i *>(&bytes), _mm_packus_epi16(pair, pair));
  bytes >>= 16;  // lanes 2 to 7 hold the MAC
  memcpy(mac, &bytes, 6);
  return true;
}
#endif

// parse_duid on a text of length len (no NUL inside).
const uint8_t *lease_duid_mac(const char *text, size_t len) {
  static uint8_t mac[6];
  const char *hex;
  // every character must be a hex digit; the type prefixes are
  // the type and hardware type in one read: "0001" or "0003", then "0001"
  auto type = [text](char t) {
    const char want[8] = {'0', '0', '0', t, '0', '0', '0', '1'};
    return !memcmp(text, want, 8);
  };
  if (len == 28 && type('1'))
    hex = text + 16;  // after the type, hardware type and 4-byte time
  else if (len == 20 && type('3'))
    hex = text + 8;
  else if (len == 12)
    hex = text;
  else
    return nullptr;

#if defined(__SSE2__)
  if (len != 12)
    return lease_duid_mac_wide(text, len, mac) ? mac : nullptr;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // the MAC's twelve digits as two words of eight that overlap by four,
  // and the time field of a DUID-LLT as one more
  uint64_t first = lease_load_le64(hex), last = lease_load_le64(hex + 4);
  if (!lease_all_hex(first) || !lease_all_hex(last) ||
      (len == 28 && !lease_all_hex(lease_load_le64(text + 8))))
    return nullptr;
  uint64_t out = lease_hex_bytes(first) | static_cast<uint64_t>(lease_hex_bytes(last) >> 16) << 32;
  memcpy(mac, &out, sizeof(mac));
  return mac;
#else
  unsigned bad = 0;
  for (const char *p = text + (len == 12 ? 0 : 8); p < hex; p++)
    bad |= lease_hex_value(*p);  // the time field of a DUID-LLT
  uint8_t out[6];
  for (unsigned i = 0; i < 6; i++) {
    unsigned hi = lease_hex_value(hex[2 * i]), lo = lease_hex_value(hex[2 * i + 1]);
    bad |= hi | lo;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (bad & 0x80)
    return nullptr;
  memcpy(mac, out, sizeof(mac));
  return mac;
#endif
}

// Copied whole over a slot: an initializer of a union clears its first
// member only.
constexpr union lease_addr lease_addr_zero = {.bytes = {}};

// Address slots the parser may have written since they were last
// cleared; clearing only those keeps the reset per line cheap.
uint32_t lease_dirty_slots = lease_max_addrs;

// Everything a line fills in. Done before every line, not only once per
// call: a rejected line must leave nothing behind for the next one.
void lease_record_reset(struct lease_entry *e) {
  e->af = 0;
  e->n_addr = 0;
  e->expires = 0;
  memset(e->mac, 0, sizeof(e->mac));
  e->hostname = nullptr;
  e->duid = nullptr;
  e->hostname_len = e->duid_len = 0;
  // slot 0 always: it is reported even for a lease without addresses
  e->addr[0] = lease_addr_zero;
  // mostly one or two: slot by slot; the empty asm keeps the compiler
  // from making the loop a call to memset
#pragma GCC unroll 1
  for (uint32_t i = 1; i < lease_dirty_slots; i++) {
    e->addr[i] = lease_addr_zero;
    __asm__("" ::: "memory");
  }
  e->addr_text[0] = nullptr;  // the others count only below n_addr
  e->addr_later = 0;
  lease_dirty_slots = 0;
}

// "<end> <mac or IAID> <address> <host name or *> <client id or *> ..."
// A lease of another family than want (unless 0) is dropped as soon as
// its address shows the family.
bool lease_parse_dnsmasq(struct lease_entry *e, int want) {
  struct lease_fields f = lease_cut_fields(lease_cut.start, false);
  size_t end_len = 0, hw_len = 0, ip_len = 0, duid_len = 0;
  char *end = lease_field(f, &end_len);
  char *hw = end ? lease_field(f, &hw_len) : nullptr;
  char *ip = hw ? lease_field(f, &ip_len) : nullptr;
  if (!ip)
    return false;
  // the rest of the fields first: the cursor then need not outlive the
  // calls below
  size_t host_len = 0;
  char *host = lease_field(f, &host_len);
  char *duid = host ? lease_field(f, &duid_len) : nullptr;

  // IPv6 first, then IPv4. No text reads as both (IPv6 needs a colon,
  // IPv4 takes only digits and dots), so a reader of one family tries
  // that one alone.
  lease_dirty_slots = 1;
  bool same = true, later = false;  // later: its text is all a reply needs
  if (want != AF_INET && lease_addr_may_be_v6(ip, ip_len) &&
      ((later = lease_addr_v6_as_written(ip, ip_len)) ||
       lease_addr_parse_field(AF_INET6, ip, ip_len, &e->addr[0], &same))) {
    e->af = AF_INET6;
    e->addr_later = later;
  } else if (want != AF_INET6 && lease_addr_parse_field(AF_INET, ip, ip_len, &e->addr[0], &same)) {
    e->af = AF_INET;
  } else {
    return false;
  }
  e->addr_text[0] = same ? ip : nullptr;
  e->addr_len[0] = static_cast<uint8_t>(ip_len);

  uint8_t hw_addr[6];
  bool have_hw = lease_hw_parse_field(hw, hw_len, hw_addr);
  if (e->af == AF_INET && !have_hw)  // an IPv4 lease needs a hardware address
    return false;
  e->n_addr = 1;

  e->hostname = host;
  e->duid = duid;
  if (!e->duid)
    return false;
  e->expires = lease_expiry(lease_decimal(end, end_len), false);

  if (lease_field_is(e->hostname, host_len, '*'))
    e->hostname = nullptr;
  lease_text_end(e->hostname, host_len);
  lease_text_end(e->duid, duid_len);
  e->hostname_len = e->hostname ? static_cast<uint16_t>(host_len) : 0;
  e->duid_len = e->duid ? static_cast<uint16_t>(duid_len) : 0;
  if (lease_field_is(e->duid, duid_len, '*')) {
    e->duid = nullptr;
    if (have_hw)
      memcpy(e->mac, hw_addr, sizeof(e->mac));
  } else if (have_hw) {
    memcpy(e->mac, hw_addr, sizeof(e->mac));
  } else if (const uint8_t *mac = lease_duid_mac(e->duid, duid_len)) {
    memcpy(e->mac, mac, sizeof(e->mac));
  }
  return true;
}

// "# <interface> <DUID> <IAID or ipv4> <host name or -> <end> <id> <prefix
// length> <address>/<length> ..."; want as for dnsmasq lines, by the
// family word.
bool lease_parse_odhcpd(struct lease_entry *e, int want) {
  struct lease_fields f = lease_cut_fields(lease_cut.start, false);
  size_t len = 0, duid_len = 0, host_len = 0;
  bool skipped = lease_field_skip(f) && lease_field_skip(f);
  char *duid = skipped ? lease_field(f, &duid_len) : nullptr;
  char *family = duid ? lease_field(f, &len) : nullptr;
  if (!family)
    return false;
  bool ipv4 = len == 4 && !memcmp(family, "ipv4", 4);
  if (want && (ipv4 ? AF_INET : AF_INET6) != want)
    return false;
  char *hostname = lease_field(f, &host_len);
  size_t end_len = 0;
  char *end = hostname ? lease_field(f, &end_len) : nullptr;
  if (!end)
    return false;

  e->af = ipv4 ? AF_INET : AF_INET6;
  e->duid = duid;
  e->hostname = hostname;
  e->expires = lease_expiry(lease_decimal(end, end_len), true);

  // the id and the prefix length, unchecked; then the addresses
  char *prefix = lease_field_skip(f) ? lease_field(f, &len) : nullptr;
  if (prefix) {
    f = lease_field_slash(prefix, len);
    while (e->n_addr < lease_max_addrs) {
      char *piece = lease_field(f, &len);
      if (!piece)
        break;
      // a prefix length does not parse and is passed over
      bool same = true, later = false;
      bool v6 = e->af == AF_INET6;
      if (v6 && !lease_addr_may_be_v6(piece, len))
        continue;
      if ((later = v6 && lease_addr_v6_as_written(piece, len)) ||
          lease_addr_parse_field(e->af, piece, len, &e->addr[e->n_addr], &same)) {
        e->addr_later |= static_cast<uint16_t>(later << e->n_addr);
        e->addr_text[e->n_addr] = same ? piece : nullptr;
        e->addr_len[e->n_addr] = static_cast<uint8_t>(len);
        e->n_addr++;
      }
    }
    lease_dirty_slots = e->n_addr;
  }

  if (const uint8_t *mac = lease_duid_mac(e->duid, duid_len))
    memcpy(e->mac, mac, sizeof(e->mac));
  if (lease_field_is(e->hostname, host_len, '-'))
    e->hostname = nullptr;
  if (lease_field_is(e->duid, duid_len, '-'))
    e->duid = nullptr;
  lease_text_end(e->hostname, host_len);
  lease_text_end(e->duid, duid_len);
  e->hostname_len = e->hostname ? static_cast<uint16_t>(host_len) : 0;
  e->duid_len = e->duid ? static_cast<uint16_t>(duid_len) : 0;
  return true;
}

}  // namespace

void lease_reader_forget() {
  lease_reader = {};
}

struct lease_entry *lease_next_family(int af) {
  struct lease_entry *e = &lease_record;
  // the record is cleared before each line below, which covers the start
  // of the call as well
  while (lease_stream.current < lease_stream.count) {
    const struct lease_file *f = &lease_stream.files[lease_stream.current];
    // a line longer than 511 characters arrives in pieces, each parsed alone
    if (!lease_read_line(f->fp, f->odhcpd)) {
      lease_stream.current++;  // the file stays open until lease_close
      lease_reader_forget();
      continue;
    }
    lease_record_reset(e);
    if (f->odhcpd ? lease_parse_odhcpd(e, af) : lease_parse_dnsmasq(e, af))
      return e;
  }
  return nullptr;
}

union lease_addr lease_addr_of(const struct lease_entry *e, uint32_t i) {
  union lease_addr a = lease_addr_zero;
  if (i < lease_max_addrs && (e->addr_later >> i & 1))
    lease_addr_parse(e->af, e->addr_text[i], e->addr_len[i], &a);
  else if (i < lease_max_addrs)
    a = e->addr[i];
  return a;
}

struct lease_entry *lease_next() {
  return lease_next_family(0);
}

// The hardware address inside a DUID written as plain hex digits:
// DUID-LLT (type 1) and DUID-LL (type 3) over Ethernet, or a bare MAC.
const uint8_t *parse_duid(const char *text) {
  return text ? lease_duid_mac(text, strlen(text)) : nullptr;
}
