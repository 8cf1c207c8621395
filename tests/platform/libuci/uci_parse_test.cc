// The package file reader: what a file turns into, and which files are
// refused as a whole.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "uci_util.h"

using namespace uci_test;

namespace {

// One accepted file and the whole tree it must turn into. The tree is in the format of dump(): a
// "name=type" line per section, then its options indented by two blanks, so a lost, extra or
// reordered entry shows up as a text difference.
struct ParseCase {
  const char *what;
  std::string_view text;
  const char *tree;
};

// Order counts in the trees. In the repeated section row, a='3' stays in the place of the first a,
// and c lands after b although section other stands between the two blocks. In the empty option
// row, a and the list l are both removed again, while e comes back through its later value 3,
// which leaves d and e.
const ParseCase parsed[] = {
    {"bare, single and double quoted words",
     "config dnsmasq main\n option a bare\n option b 'single quoted'\n option c \"double "
     "quoted\"\n",
     "main=dnsmasq\n  a='bare'\n  b='single quoted'\n  c='double quoted'\n"},
    {"escapes: kept in single quotes, taken in double quotes and bare words",
     "config t s\n option a 'x\\ny'\n option b \"q\\\"\\\\z\"\n option c two\\ words\n",
     "s=t\n  a='x\\ny'\n  b='q\"\\z'\n  c='two words'\n"},
    {"adjacent pieces join into one word", "config t s\n option a 'x'\"y\"z\n", "s=t\n  a='xyz'\n"},
    {"an empty option is not made, and removes an earlier one of its name, list or not",
     "config t s\n option a 1\n option b ''\n option c \"\"\n option a ''\n list l x\n option l "
     "''\n"
     " option d 2\n option e ''\n option e 3\n",
     "s=t\n  d='2'\n  e='3'\n"},
    {"comments, blank lines, tabs and CRLF endings",
     "# leading comment\n\n\tconfig t 's' # after\r\n\t\toption a '1'\t# trailing\r\n   \n#option "
     "b 2\n",
     "s=t\n  a='1'\n"},
    {"lists, a list after an option, an option after a list",
     "config t s\n list l 'a'\n list l \"b\"\n option o 'x'\n list o 'y'\n list r 'p'\n option r "
     "'q'\n",
     "s=t\n  l=['a','b']\n  o=['x','y']\n  r='q'\n"},
    {"a repeated section name of the same type fills the first; a repeated option replaces in "
     "place",
     "config t s\n option a 1\n option b 2\nconfig u other\nconfig t s\n option a 3\n option c "
     "4\n",
     "s=t\n  a='3'\n  b='2'\n  c='4'\nother=u\n"},
    {"anonymous sections keep their order",
     "config dnsmasq\n option n 1\nconfig odhcpd 'odhcpd'\nconfig dnsmasq\n option n 2\n",
     "@dnsmasq=dnsmasq\n  n='1'\nodhcpd=odhcpd\n@dnsmasq=dnsmasq\n  n='2'\n"},
    {"a quoted value may span lines; a backslash continues a line",
     "config t s\n option a 'one\ntwo'\n option b \\\n  'cont'\n option c \"x\\\ny\"\n",
     "s=t\n  a='one\ntwo'\n  b='cont'\n  c='xy'\n"},
    {"package statement, no final newline", "package test\nconfig t s\n option a 1",
     "s=t\n  a='1'\n"},
    {"an empty file is an empty package", "", ""},
    {"an option without a value is left out, a list entry without one is empty",
     "config t s\n option a\n list l\n option b 1\n", "s=t\n  l=['']\n  b='1'\n"},
};

// Each case gets its own Loaded, whose destructor frees the context, so no package carries over to
// the next. The two ASSERTs come first because dump() needs a loaded package; they end the whole
// loop, while a wrong tree lets the remaining cases run.
TEST(UciParse, FilesBecomeTrees) {
  for (const auto &c : parsed) {
    Loaded l;
    load_text(l, c.text);
    ASSERT_EQ(l.err, UCI_OK) << c.what << " (line " << l.line << ")";
    ASSERT_NE(l.p, nullptr) << c.what;
    EXPECT_EQ(dump(l.p), c.tree) << c.what;
  }
}

// One refused file and the line the reader must report for it, counted from 1.
struct BadCase {
  const char *what;
  std::string_view text;
  int line;
};

using namespace std::string_view_literals;
const BadCase malformed[] = {
    {"option before any section", "option a 1\n", 1},
    {"option name with a dash", "config t s\n option a-b 1\n", 2},
    {"section name with a dot", "config t 'a.b'\n", 1},
    {"section name with a blank", "config t 'a b'\n", 1},
    {"empty section name", "config t ''\n", 1},
    {"empty option name", "config t s\n option '' 1\n", 2},
    {"unterminated single quote", "config t s\n option a 'open\n", 3},
    {"unterminated double quote", "config t s\n\n option a \"open", 3},
    {"NUL byte inside a value", "config t s\n option a 'x\0y'\n"sv, 2},
    {"NUL byte in a bare word", "config t s\n op\0tion a 1\n"sv, 2},
    {"unknown statement", "config t s\n optoin a 1\n", 2},
    {"option with two values", "config t s\n option a 1 2\n", 2},
    {"config without a type", "config\n", 1},
    {"config with too many words", "config t s x\n", 1},
    {"a section name declared again with another type", "config host h1\nconfig domain h1\n", 2},
    {"package without a name", "package\n", 1},
    {"backslash at the end of the file", "config t s\n option a x\\", 2},
};

// A refusal must leave nothing behind: besides the error and the null package, the context's own
// package list has to be empty, so that a half-read package cannot be found there later.
TEST(UciParse, MalformedFilesLoadNothing) {
  for (const auto &c : malformed) {
    Loaded l;
    load_text(l, c.text);
    EXPECT_EQ(l.err, UCI_ERR_PARSE) << c.what;
    EXPECT_EQ(l.p, nullptr) << c.what;
    EXPECT_EQ(l.line, c.line) << c.what;
    EXPECT_TRUE(uci_list_empty(&l.ctx->root)) << c.what;
  }
}

// The sections differ only in the value of i, which runs from 0 to 599 in file order. That lets
// the walk check order, separate options and names in one pass.
TEST(UciParse, AnonymousNamesAreUniqueAndFlagged) {
  std::string text;
  for (int i = 0; i < 600; i++)
    text += "config dnsmasq\n option i '" + std::to_string(i) + "'\n";
  Loaded l;
  load_text(l, text);
  ASSERT_EQ(l.err, UCI_OK);
  std::set<std::string> names;
  uci_element *e;
  int n = 0;
  // The counter n doubles as the expected value: the section met at position n must hold i equal
  // to n, so a merged, dropped or moved section fails here.
  uci_foreach_element(&l.p->sections, e) {
    uci_section *s = uci_to_section(e);
    EXPECT_TRUE(s->anonymous);
    EXPECT_STREQ(s->type, "dnsmasq");
    // each section kept its own options: none merged into another
    uci_option *o = uci_lookup_option(l.ctx, s, "i");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(std::string(o->v.string), std::to_string(n));
    names.insert(e->name);
    n++;
  }
  EXPECT_EQ(n, 600);
  // A set drops duplicates, so 600 entries for 600 sections means that no generated name occurs
  // twice.
  EXPECT_EQ(names.size(), 600u);
}

TEST(UciParse, LargeFileLoads) {
  std::string text;
  // Runs until both limits are met, at least 1 MiB of text and 10000 rounds. The text is past 1
  // MiB before round 10000, so the round count decides. The numbered host names keep the named
  // sections from merging.
  for (int i = 0; text.size() < (1u << 20) || i < 10000; i++) {
    text += "config host 'h" + std::to_string(i) + "'\n\toption name 'host-" + std::to_string(i) +
            "'\n\toption mac '00:11:22:33:44:55'\n\toption ip '192.168.1.1'\n\tlist tag 'a'\n";
    if (i % 7 == 0)
      text += "config dnsmasq\n\toption leasefile '/tmp/dhcp.leases'\n";
  }
  Loaded l;
  load_text(l, text);
  ASSERT_EQ(l.err, UCI_OK);
  size_t n = 0;
  uci_element *e;
  uci_foreach_element(&l.p->sections, e)
    n++;
  // The 10000 hosts alone would not pass this: every seventh round adds an anonymous section, 1429
  // in all, which makes 11429 sections when nothing is lost.
  EXPECT_GT(n, 10000u);
}

// Random bytes and mangled real files: refused or loaded, never a crash or
// an out-of-bounds read (the sanitizer build checks the latter).
TEST(UciParse, GarbageNeverCrashes) {
  const std::string good =
      "config dnsmasq\n\toption leasefile '/tmp/dhcp.leases'\n\tlist server \"/lan/\\\"\"\n"
      "config host 'h1'\n\toption mac 'aa:bb:cc:dd:ee:ff' # c\n";
  // A fixed seed makes each run produce the same 400 texts, so a failing round can be repeated.
  std::mt19937 rng(42);
  for (int round = 0; round < 400; round++) {
    std::string text = good;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < edits; i++) {
      // The position may equal the size, which makes an insertion append and leaves an erase
      // nothing to remove. The added one also keeps the modulus above zero once a cut at 0 has
      // emptied the text.
      size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(at, 1, static_cast<char>(rng() & 0xff)); break;
        case 1:
          if (at < text.size())
            text.erase(at, 1);
          break;
        default: text.resize(at); break;
      }
    }
    Loaded l;
    load_text(l, text);
    EXPECT_TRUE(l.err == UCI_OK || l.err == UCI_ERR_PARSE);
    // A package must exist exactly when the load succeeded; an error together with a package, or
    // success without one, fails.
    EXPECT_EQ(l.err == UCI_OK, l.p != nullptr);
  }
}

}  // namespace
