// The line cutting of the DSL reader against the plain reader of
// dsl_reference.cc over a generated corpus of script outputs: every field
// form the parser knows, good and bad, lines around the 127-character cut
// and far past it, NULs, carriage returns, outputs without a newline at
// the end, each fed whole, byte by byte and in pieces cut at random.
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsl/dsl.h"
#include "dsl_cases.h"
#include "dsl_reference.h"

using namespace std::string_literals;

namespace {

const std::vector<std::string> prefixes = {"dsl.", "dsl.",  "dsl.",  "dsl.", "DSL.",
                                           "dsl",  " dsl.", "xdsl.", ""};
const std::vector<std::string> keys = {"a",           "line_state", "snr_down", "key with space",
                                       "line 1.rate", "",           "k=9",      "x"};
const std::vector<std::string> values = {"0",
                                         "123",
                                         "4294967295",
                                         "4294967296",
                                         "99999999999999999999",
                                         "0x1f",
                                         "0X",
                                         "08",
                                         "010",
                                         "12.5dB",
                                         "1024 kbit/s",
                                         "\"Showtime\"",
                                         "\"open",
                                         "\"",
                                         "\"\"",
                                         "\"a \"b\" c\"",
                                         "\"x=y\"",
                                         "nil",
                                         "\"nil\"",
                                         " 5",
                                         "-5",
                                         "+5",
                                         "Showtime",
                                         ""};
const std::vector<std::string> tails = {"", "", "", "  ", "\t", "\r", " \t\r", "  \r"};

struct corpus {
  std::mt19937 rng;

  const std::string &pick(const std::vector<std::string> &v) { return v[rng() % v.size()]; }

  std::string line() {
    std::string key = rng() % 8 ? pick(keys) : std::string(60 + rng() % 120, 'k');
    std::string eq = rng() % 10 ? "=" : rng() % 2 ? "" : "==";
    std::string l = pick(prefixes) + key + eq + pick(values) + pick(tails);
    switch (rng() % 12) {
      case 0:  // about the size of one piece: the cut falls near its end
        l.resize(124 + rng() % 8, rng() % 2 ? ' ' : 'v');
        break;
      case 1:  // pieces after the first, one of them may begin a field
        l += std::string(rng() % 300, 'p') + (rng() % 2 ? "dsl.tail=7" : "");
        break;
      case 2: l.insert(rng() % (l.size() + 1), 1, '\0'); break;
      case 3: l = rng() % 2 ? "" : " \t "; break;
      case 4: l = "Line State: UP"; break;
      default: break;
    }
    return l;
  }

  std::string output(int lines) {
    std::string out;
    for (int i = 0; i < lines; i++)
      out += line() + "\n";
    if (rng() % 2)  // the last line without its newline
      out += line();
    return out;
  }
};

std::string fields_by_reference(const std::string &output) {
  struct blob_buf buf = {};
  blob_buf_init(&buf, 0);
  dsl_reference_fields(output.data(), output.size(), &buf);
  std::string bytes(reinterpret_cast<const char *>(buf.head), blob_raw_len(buf.head));
  blob_buf_free(&buf);
  return bytes;
}

// The reader's fields of output, fed in the pieces that cuts (ascending
// offsets) make.
std::string fields_by_reader(const std::string &output, const std::vector<size_t> &cuts) {
  struct blob_buf buf = {};
  blob_buf_init(&buf, 0);
  struct dsl_lines lines = {};
  size_t at = 0;
  bool fits = true;
  for (size_t cut : cuts) {
    fits = fits && dsl_feed(&lines, output.data() + at, cut - at, &buf);
    at = cut;
  }
  fits = fits && dsl_feed(&lines, output.data() + at, output.size() - at, &buf) &&
         dsl_feed_end(&lines, &buf);
  EXPECT_TRUE(fits) << "a short output fits one message";
  std::string bytes(reinterpret_cast<const char *>(buf.head), blob_raw_len(buf.head));
  blob_buf_free(&buf);
  return bytes;
}

// The ways an output is fed: whole, byte by byte, and at random cuts.
std::vector<std::vector<size_t>> feeds(const std::string &output, std::mt19937 &rng) {
  std::vector<size_t> bytes, random;
  for (size_t i = 1; i < output.size(); i++)
    bytes.push_back(i);
  for (size_t at = 0; output.size() > 1 && (at += 1 + rng() % 200) < output.size();)
    random.push_back(at);
  return {{}, bytes, random};
}

size_t field_count(const std::string &fields) {
  const auto *head = reinterpret_cast<const struct blob_attr *>(fields.data());
  size_t n = 0;
  const struct blob_attr *cur;
  size_t rem;
  blob_for_each_attr(cur, head, rem)
    n++;
  return n;
}

std::string shown(const std::string &output) {
  std::string s;
  for (unsigned char c : output)
    s += c >= ' ' && c < 0x7f ? std::string(1, static_cast<char>(c))
         : c == '\n'          ? "\\n\n"s
                              : "\\x" + std::to_string(c);
  return s;
}

TEST(DslCorpus, ReaderCutsLinesAsFgetsDoes) {
  corpus c{std::mt19937(47)};
  std::vector<std::string> outputs;
  for (const auto &dc : kiv::test::dsl_cases())
    outputs.push_back(dc.output);
  for (int i = 0; i < 600; i++)
    outputs.push_back(c.output(static_cast<int>(c.rng() % 40)));

  size_t fields = 0;
  for (const std::string &output : outputs) {
    std::string want = fields_by_reference(output);
    fields += field_count(want);
    for (const auto &cuts : feeds(output, c.rng))
      ASSERT_EQ(fields_by_reader(output, cuts), want) << cuts.size() << " cuts of the output:\n"
                                                      << shown(output);
  }
  // the corpus is no corpus of lines without a field
  EXPECT_GT(fields, 2000u);
}

}  // namespace
