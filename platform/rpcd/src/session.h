// The host's "session" bus object: logins checked against the UCI package
// "rpcd", sessions holding the grants of access groups read from the
// access-rule folder, the data a client keeps in its session, and the
// access checks that web gateways ask for.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

struct ubus_context;

// Registers "session" on ctx; acl_dir holds the access-rule files (*.json).
// Returns the bus status of the registration.
int rpcd_session_start(ubus_context *ctx, const std::string &acl_dir);

// --- access rules (session_acl.cc) ------------------------------------------

// One grant: an object pattern and a function pattern. key is the object
// up to its first wildcard, the order the rules of a scope are kept in.
struct AclRule {
  std::string key, object, function;
};
// scope ("ubus", "uci", "access-group", ...) -> its rules, ordered by key;
// rules of one key stay in the order they were granted.
using AclTable = std::map<std::string, std::vector<AclRule>>;

// Adds one rule; a rule granted already is not added twice.
void acl_grant(AclTable &table, const std::string &scope, const std::string &object,
               const std::string &function);
// Removes that rule; with no object (NULL) the whole scope. A scope left
// without rules goes.
void acl_revoke(AclTable &table, const std::string &scope, const char *object,
                const char *function);
// Whether table grants function of object in scope; patterns are globs.
bool acl_allows(const AclTable &table, const std::string &scope, const std::string &object,
                const std::string &function);

struct LoginUser;
// Grants into table what the *.json files of dir (in name order) give a
// login (NULL: the all-zero session, which has the group "unauthenticated"),
// and in the scope "access-group" each group granted, with "read" or
// "write" as its function. Unreadable or malformed files are reported (by
// path only) and skipped.
void acl_setup(AclTable &table, const std::string &dir, const LoginUser *user);

// --- logins (session_login.cc) -----------------------------------------------

struct LoginUser {
  std::string username;
  // The "list read" and "list write" entries: group patterns, "!pattern"
  // denying what it matches.
  std::vector<std::string> read, write;
};

// Whether user (NULL: the all-zero session) has perm ("read" or "write")
// in group. Who may write a group may read it, unless read denies it.
bool login_permits(const LoginUser *user, std::string_view perm, const std::string &group);
// Checks username and password against the "login" sections of the UCI
// package "rpcd". An unknown user costs the same hashing as a known one,
// and every comparison takes the same time wherever the texts differ.
bool login_check(const std::string &username, const std::string &password, LoginUser *user);
// Equal texts, in a time that depends only on their lengths.
bool login_equal(std::string_view a, std::string_view b);
// A fresh session id: 32 lower-case hexadecimal characters from the
// kernel's random source; empty if that cannot be read.
std::string session_new_id();
