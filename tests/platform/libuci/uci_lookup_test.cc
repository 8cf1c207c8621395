// Loading by name from the configuration directory, and the lookups the
// plugin uses: by element name and by package.section.option path.
#include <gtest/gtest.h>

#include "uci_util.h"

using namespace uci_test;

namespace {

// Three dnsmasq sections are spread among other types, so an index must count matching sections
// only: 0 is anonymous, 1 is 'second', 2 is anonymous again. In 'second' leasefile is a list, in
// the other two a string.
const char dhcp_config_text[] =
    "config dnsmasq\n"
    "\toption domainneeded '1'\n"
    "\toption leasefile '/tmp/dhcp.leases'\n"
    "config dnsmasq 'second'\n"
    "\tlist leasefile '/tmp/a'\n"
    "config dhcp 'lan'\n"
    "\toption interface 'lan'\n"
    "config dnsmasq\n"
    "\toption leasefile '/tmp/third.leases'\n"
    "config odhcpd 'odhcpd'\n"
    "\toption leasefile '/tmp/hosts/odhcpd'\n";

// Each test gets a new context pointed at a folder with one good and one malformed package.
// Nothing is loaded yet, so a test either calls uci_load or lets a path lookup do it.
class UciLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir("lookup");
    write(dir_ + "/dhcp", dhcp_config_text);
    // The option line has no name, which makes loading this package a parse error rather than a
    // missing file.
    write(dir_ + "/broken", "config t s\n option\n");
    ctx_ = uci_alloc_context();
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(uci_set_confdir(ctx_, dir_.c_str()), UCI_OK);
  }
  void TearDown() override { uci_free_context(ctx_); }

  std::string dir_;
  uci_context *ctx_ = nullptr;
};

TEST(UciContext, DefaultsToEtcConfig) {
  uci_context *ctx = uci_alloc_context();
  ASSERT_NE(ctx, nullptr);
  EXPECT_STREQ(ctx->confdir, "/etc/config");
  EXPECT_TRUE(uci_list_empty(&ctx->root));
  uci_free_context(ctx);
}

TEST_F(UciLookup, LoadFailures) {
  // A non-null marker that is never dereferenced: finding nullptr afterwards proves that the
  // failed load itself cleared the output pointer.
  uci_package *p = reinterpret_cast<uci_package *>(1);
  EXPECT_EQ(uci_load(ctx_, "missing", &p), UCI_ERR_NOTFOUND);
  EXPECT_EQ(p, nullptr);
  p = reinterpret_cast<uci_package *>(1);
  EXPECT_EQ(uci_load(ctx_, "broken", &p), UCI_ERR_PARSE);
  EXPECT_EQ(p, nullptr);
  // A package name must be a plain file name here: parent paths, an empty name, slashes and a
  // dotted section path are refused before anything joins the context's list.
  for (const char *bad : {"../dhcp", "", "a/b", "dhcp.lan"}) {
    EXPECT_EQ(uci_load(ctx_, bad, &p), UCI_ERR_INVAL) << bad;
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(uci_load(ctx_, nullptr, &p), UCI_ERR_INVAL);
  EXPECT_TRUE(uci_list_empty(&ctx_->root));

  ASSERT_EQ(uci_load(ctx_, "dhcp", &p), UCI_OK);
  uci_package *again = nullptr;
  // Loading a package that is already in the context is refused and yields no second copy; the
  // first stays valid and can still be unloaded.
  EXPECT_EQ(uci_load(ctx_, "dhcp", &again), UCI_ERR_DUPLICATE);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(uci_unload(ctx_, p), UCI_OK);
  EXPECT_TRUE(uci_list_empty(&ctx_->root));
}

TEST_F(UciLookup, LookupNextOnPackagesAndSections) {
  uci_element *e = nullptr;
  EXPECT_EQ(uci_lookup_next(ctx_, &e, &ctx_->root, "dhcp"), UCI_ERR_NOTFOUND);
  EXPECT_EQ(e, nullptr);
  uci_package *p = nullptr;
  ASSERT_EQ(uci_load(ctx_, "dhcp", &p), UCI_OK);
  ASSERT_EQ(uci_lookup_next(ctx_, &e, &ctx_->root, "dhcp"), UCI_OK);
  EXPECT_EQ(uci_to_package(e), p);
  EXPECT_EQ(e->type, UCI_TYPE_PACKAGE);
  // e still points at the package here, yet the section is found: the list passed in decides where
  // the search runs. It matches the section's name, lan, not its type, dhcp.
  ASSERT_EQ(uci_lookup_next(ctx_, &e, &p->sections, "lan"), UCI_OK);
  EXPECT_STREQ(uci_to_section(e)->type, "dhcp");
  EXPECT_FALSE(uci_to_section(e)->anonymous);
  EXPECT_EQ(uci_lookup_next(ctx_, &e, &p->sections, "wan"), UCI_ERR_NOTFOUND);
  EXPECT_EQ(ctx_->err, UCI_ERR_NOTFOUND);
}

// One path and its expected outcome. The field complete is checked only when status is UCI_OK, and
// a null value skips the checks on what was found.
struct PathCase {
  const char *path;
  bool extended;
  int status;
  bool complete;
  const char *value;  // string option value, or the section type, or nullptr
};

// With three dnsmasq sections, [-1] means index 2 and [-3] index 0, while [3] and [-4] fall
// outside. A well-formed path to something absent in a loaded package still returns UCI_OK, only
// without the complete flag; malformed paths give UCI_ERR_INVAL, as does the @ syntax when
// extended is false.
const PathCase paths[] = {
    {"dhcp.lan.interface", false, UCI_OK, true, "lan"},
    {"dhcp.lan", false, UCI_OK, true, "dhcp"},
    {"dhcp.@dnsmasq[0].leasefile", true, UCI_OK, true, "/tmp/dhcp.leases"},
    {"dhcp.@dnsmasq[1]", true, UCI_OK, true, "dnsmasq"},
    {"dhcp.@dnsmasq[-1].leasefile", true, UCI_OK, true, "/tmp/third.leases"},
    {"dhcp.@dnsmasq[-3].domainneeded", true, UCI_OK, true, "1"},
    {"dhcp.@dnsmasq[3]", true, UCI_OK, false, nullptr},
    {"dhcp.@dnsmasq[-4]", true, UCI_OK, false, nullptr},
    {"dhcp.@host[0]", true, UCI_OK, false, nullptr},
    {"dhcp.@dnsmasq[0].missing", true, UCI_OK, false, nullptr},
    {"dhcp.wan.interface", false, UCI_OK, false, nullptr},
    {"dhcp.@dnsmasq[0]", false, UCI_ERR_INVAL, false, nullptr},
    {"dhcp.@dnsmasq", true, UCI_ERR_INVAL, false, nullptr},
    {"dhcp.@dnsmasq[x]", true, UCI_ERR_INVAL, false, nullptr},
    {"dhcp.@dnsmasq[]", true, UCI_ERR_INVAL, false, nullptr},
    {"dhcp.@dnsmasq[0]x", true, UCI_ERR_INVAL, false, nullptr},
    {"dhcp..interface", false, UCI_ERR_INVAL, false, nullptr},
    {"dhcp.lan.interface.more", false, UCI_ERR_INVAL, false, nullptr},
    {"", false, UCI_ERR_INVAL, false, nullptr},
    {"missing.lan", false, UCI_ERR_NOTFOUND, false, nullptr},
    {"broken.s", false, UCI_ERR_PARSE, false, nullptr},
};

TEST_F(UciLookup, PathsLoadAndResolve) {
  for (const auto &c : paths) {
    // The lookup takes a mutable char pointer, so each path is copied out of its literal, and the
    // copy outlives all uses of ptr.
    std::string text = c.path;
    uci_ptr ptr{};
    int status = uci_lookup_ptr(ctx_, &ptr, text.data(), c.extended);
    EXPECT_EQ(status, c.status) << c.path;
    if (status != UCI_OK)
      continue;
    EXPECT_EQ((ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE) != 0, c.complete) << c.path;
    if (!c.value)
      continue;
    // A path with an option is compared by the option's string; one that stops at a section by the
    // section's type, so "dhcp.lan" expects "dhcp".
    if (ptr.o) {
      ASSERT_EQ(ptr.o->type, UCI_TYPE_STRING) << c.path;
      EXPECT_STREQ(ptr.o->v.string, c.value) << c.path;
      EXPECT_EQ(ptr.last, &ptr.o->e) << c.path;
    } else {
      ASSERT_NE(ptr.s, nullptr) << c.path;
      EXPECT_STREQ(ptr.s->type, c.value) << c.path;
      EXPECT_EQ(ptr.target, UCI_TYPE_SECTION) << c.path;
    }
  }
}

// The plugin's way: fields filled in, no string, the package loaded on demand
// and found loaded the second time.
TEST_F(UciLookup, FieldsWithoutString) {
  uci_package *p = nullptr;
  uci_element *e;
  ASSERT_EQ(uci_load(ctx_, "dhcp", &p), UCI_OK);
  int seen = 0;
  uci_foreach_element(&p->sections, e) {
    uci_section *s = uci_to_section(e);
    if (strcmp(s->type, "dnsmasq"))
      continue;
    uci_ptr ptr{};
    ptr.package = "dhcp";
    // The element name serves for anonymous sections too, so all three resolve without an index.
    ptr.section = e->name;
    ptr.option = "leasefile";
    ASSERT_EQ(uci_lookup_ptr(ctx_, &ptr, nullptr, true), UCI_OK);
    ASSERT_EQ(ptr.p, p);
    ASSERT_EQ(ptr.s, s);
    ASSERT_NE(ptr.o, nullptr);
    // seen is still the index of the current section: 1 is 'second', the one with the list.
    EXPECT_EQ(ptr.o->type, seen == 1 ? UCI_TYPE_LIST : UCI_TYPE_STRING);
    seen++;
  }
  EXPECT_EQ(seen, 3);

  // This context has loaded nothing, so the lookup must read the package from the folder itself;
  // finding dhcp under root afterwards shows that it stays loaded.
  uci_context *fresh = uci_alloc_context();
  uci_set_confdir(fresh, dir_.c_str());
  uci_ptr ptr{};
  ptr.package = "dhcp";
  ptr.section = "odhcpd";
  ptr.option = "leasefile";
  ASSERT_EQ(uci_lookup_ptr(fresh, &ptr, nullptr, true), UCI_OK);
  EXPECT_TRUE(ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE);
  EXPECT_STREQ(ptr.o->v.string, "/tmp/hosts/odhcpd");
  ASSERT_EQ(uci_lookup_next(fresh, &e, &fresh->root, "dhcp"), UCI_OK);
  uci_free_context(fresh);
}

TEST_F(UciLookup, ExtendedLookupNamesTheSection) {
  std::string text = "dhcp.@dnsmasq[-1]";
  uci_ptr ptr{};
  ASSERT_EQ(uci_lookup_ptr(ctx_, &ptr, text.data(), true), UCI_OK);
  ASSERT_NE(ptr.s, nullptr);
  EXPECT_TRUE(ptr.s->anonymous);
  // The index expression in ptr.section has been replaced by the name of the section it resolved
  // to, here the last, anonymous dnsmasq.
  EXPECT_STREQ(ptr.section, ptr.s->e.name);
  EXPECT_TRUE(ptr.flags & uci_ptr::UCI_LOOKUP_EXTENDED);
}

}  // namespace
