// The exposition writer: escaping, family lines in both formats, values,
// the limit, and the choice of format by Accept.
#include <stdlib.h>

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "exporter/expo.h"

namespace {

// Pairs a buffer with a writer that points into it, so a copy would still write to the first one's
// buffer and free the same memory twice. The default limit of 1 MiB is far above what these cases
// write; the limit test passes its own.
struct Writer {
  explicit Writer(expo_format f, size_t limit = 1 << 20) {
    expo_buf_init(&buf, limit);
    w = {&buf, f};
  }
  ~Writer() { expo_buf_free(&buf); }
  // The data pointer can be null while nothing has been written, which reads as an empty string.
  std::string text() const { return buf.data ? std::string(buf.data, buf.len) : ""; }
  expo_buf buf;
  expo_writer w;
};

// Quote, backslash and newline are escaped, and other control characters stay. Invalid UTF-8 is
// replaced byte by byte with U+FFFD (ef bf bd), not once per sequence: the cut e2 82 gives two
// replacements, the surrogate ed a0 80 three.
TEST(Expo, LabelValuesAreEscapedAndMadeUtf8) {
  struct {
    const char *name;
    std::string value, written;
  } cases[] = {
      {"plain", "kiv-home", "kiv-home"},
      {"quote", "a\"b", "a\\\"b"},
      {"backslash", "a\\b", "a\\\\b"},
      {"newline", "a\nb", "a\\nb"},
      {"all three at the ends", "\"\\\n", "\\\"\\\\\\n"},
      {"tab and CR stay", "a\tb\rc", "a\tb\rc"},
      {"UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb6",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb6"},
      {"a lone continuation byte", "a\x80z", "a\xef\xbf\xbdz"},
      {"a cut sequence at the end", "ab\xe2\x82", "ab\xef\xbf\xbd\xef\xbf\xbd"},
      {"an overlong slash", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"a surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"latin-1 SSID", "Caf\xe9", "Caf\xef\xbf\xbd"},
      {"empty", "", ""},
  };
  for (const auto &c : cases) {
    Writer w(expo_format::text);
    expo_label l = {"ssid", c.value.data(), c.value.size()};
    expo_sample(&w.w, "kiv_x", &l, 1, 1);
    EXPECT_EQ(w.text(), "kiv_x{ssid=\"" + c.written + "\"} 1\n") << c.name;
  }
}

// OpenMetrics names the family without the suffix its samples carry, so x_total and x_info both
// become x. The text format keeps the full name and, having no info type, declares x_info a gauge.
// A gauge's _bytes is a unit, not such a suffix, and stays in both.
TEST(Expo, FamilyLinesByTypeAndFormat) {
  struct {
    const char *name;
    expo_type type;
    expo_format format;
    const char *lines;
  } cases[] = {
      {"x_total", expo_type::counter, expo_format::text,
       "# HELP x_total Help.\n# TYPE x_total counter\n"},
      {"x_total", expo_type::counter, expo_format::openmetrics,
       "# HELP x Help.\n# TYPE x counter\n"},
      {"x_info", expo_type::info, expo_format::text, "# HELP x_info Help.\n# TYPE x_info gauge\n"},
      {"x_info", expo_type::info, expo_format::openmetrics, "# HELP x Help.\n# TYPE x info\n"},
      {"x_bytes", expo_type::gauge, expo_format::text,
       "# HELP x_bytes Help.\n# TYPE x_bytes gauge\n"},
      {"x_bytes", expo_type::gauge, expo_format::openmetrics,
       "# HELP x_bytes Help.\n# TYPE x_bytes gauge\n"},
  };
  for (const auto &c : cases) {
    Writer w(c.format);
    expo_family(&w.w, c.name, c.type, "Help.");
    EXPECT_EQ(w.text(), c.lines) << c.name;
  }
}

// The # EOF line lets an OpenMetrics reader tell a whole answer from a cut one. The text format
// has no such mark, so finishing an unused writer must leave it empty.
TEST(Expo, OpenMetricsEndsWithEofAndTextWithNothing) {
  Writer om(expo_format::openmetrics), text(expo_format::text);
  expo_finish(&om.w);
  expo_finish(&text.w);
  EXPECT_EQ(om.text(), "# EOF\n");
  EXPECT_EQ(text.text(), "");
  EXPECT_EQ(std::string(expo_content_type(expo_format::text)),
            "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(std::string(expo_content_type(expo_format::openmetrics)),
            "application/openmetrics-text; version=1.0.0; charset=utf-8");
}

// Doubles take only the digits needed to read back the same value: 0.1 stays 0.1, while a third
// needs sixteen digits. Whole numbers such as 1e15 are written out without an exponent.
TEST(Expo, ValuesReadBackExactly) {
  struct {
    double v;
    const char *text;
  } doubles[] = {
      {0, "0"},
      {-41, "-41"},
      {1e15, "1000000000000000"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {NAN, "NaN"},
      {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"},
      {1e300, "1e+300"},
      {0.001358006, "0.001358006"},
  };
  for (const auto &c : doubles) {
    Writer w(expo_format::text);
    expo_sample(&w.w, "x", nullptr, 0, c.v);
    EXPECT_EQ(w.text(), std::string("x ") + c.text + "\n") << c.text;
  }
  Writer w(expo_format::text);
  // Integers have calls of their own because a double holds them exactly only up to 2^53;
  // 9007199254740993 passed as a double would come out ending in 992.
  expo_sample_u64(&w.w, "c_total", nullptr, 0, 18446744073709551615ull);
  expo_sample_u64(&w.w, "c_total", nullptr, 0, 9007199254740993ull);  // 2^53 + 1
  expo_sample_i64(&w.w, "g", nullptr, 0, -9007199254740993ll);
  EXPECT_EQ(w.text(),
            "c_total 18446744073709551615\nc_total 9007199254740993\ng -9007199254740993\n");
}

TEST(Expo, SeveralLabelsInOrder) {
  Writer w(expo_format::text);
  expo_label l[] = {{"device", "wlan0", expo_len_auto}, {"radio", "radio0", expo_len_auto}};
  expo_sample(&w.w, "kiv_wireless_signal_dbm", l, 2, -41);
  EXPECT_EQ(w.text(), "kiv_wireless_signal_dbm{device=\"wlan0\",radio=\"radio0\"} -41\n");
}

// Only whole lines go in; past the limit the buffer says it is full, and
// a rollback takes back what was written since a mark.
TEST(Expo, TheLimitKeepsWholeLines) {
  Writer w(expo_format::text, 40);
  expo_sample(&w.w, "a_long_metric_name", nullptr, 0, 1);  // 21 bytes
  EXPECT_FALSE(w.buf.full);
  // The mark stands at 21 bytes, after the first line.
  size_t mark = expo_mark(&w.buf);
  expo_sample(&w.w, "a_long_metric_name", nullptr, 0, 2);  // 42 in all
  EXPECT_TRUE(w.buf.full);
  EXPECT_EQ(w.text(), "a_long_metric_name 1\n");
  // The refused line left nothing behind, so there is still room: 21 + 4 = 25 bytes, within 40.
  // Being marked full does not shut out a shorter line.
  expo_sample(&w.w, "b", nullptr, 0, 3);  // still fits
  EXPECT_EQ(w.text(), "a_long_metric_name 1\nb 3\n");
  // Going back to 21 bytes drops the b line and also clears the full flag.
  expo_rollback(&w.buf, mark);
  EXPECT_FALSE(w.buf.full);
  EXPECT_EQ(w.text(), "a_long_metric_name 1\n");
  // With this 40-byte value the line comes to 50 bytes, over the limit even in an empty buffer.
  // Neither its name nor its opening brace may remain.
  expo_label big = {"l", "0123456789012345678901234567890123456789", expo_len_auto};
  expo_sample(&w.w, "c", &big, 1, 1);
  EXPECT_TRUE(w.buf.full);
  EXPECT_EQ(w.text(), "a_long_metric_name 1\n");
  EXPECT_LE(w.buf.len, 40u);
  size_t len = 0;
  // The memory now belongs to the test, which frees it. Writer's destructor still calls
  // expo_buf_free afterwards, so the release must leave the buffer fit for that.
  char *text = expo_buf_release(&w.buf, &len);
  EXPECT_EQ(std::string(text, len), "a_long_metric_name 1\n");
  free(text);
}

// OpenMetrics is chosen only when its media type is named in full, in upper or lower case, with a
// q above 0. A wildcard, an empty header or none gives text, and so does a longer name that merely
// starts the same way.
TEST(Expo, AcceptChoosesTheFormat) {
  struct {
    const char *accept;
    expo_format f;
  } cases[] = {
      {nullptr, expo_format::text},
      {"", expo_format::text},
      {"*/*", expo_format::text},
      {"text/plain;version=0.0.4", expo_format::text},
      // What Prometheus 2.x sends.
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
       "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       expo_format::openmetrics},
      {"text/plain;q=0.5, application/openmetrics-text; version=1.0.0", expo_format::openmetrics},
      {"Application/OpenMetrics-Text", expo_format::openmetrics},
      {"application/openmetrics-text;q=0", expo_format::text},
      {"application/openmetrics-text;q=0.0, text/plain", expo_format::text},
      {"application/openmetrics-textual", expo_format::text},
  };
  for (const auto &c : cases)
    EXPECT_EQ(expo_negotiate(c.accept), c.f) << (c.accept ? c.accept : "(none)");
}

}  // namespace
