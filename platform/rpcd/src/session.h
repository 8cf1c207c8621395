// The host's "session" bus object: logins checked against the UCI package
// "rpcd", sessions holding the grants of access groups read from the
// access-rule folder, and the access checks that web gateways ask for.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct ubus_context;

// Registers "session" on ctx; acl_dir holds the access-rule files (*.json).
// Returns the bus status of the registration.
int rpcd_session_start(ubus_context *ctx, const std::string &acl_dir);

// --- access rules (session_acl.cc) ------------------------------------------

// scope ("ubus", "uci", ...) -> object pattern -> function patterns.
using AclTable = std::map<std::string, std::map<std::string, std::set<std::string>>>;

struct AclGroup {
  AclTable read, write;
};

// Every group of every *.json file of dir, files in name order; a group
// named in two files gets the rules of both. Unreadable or malformed files
// are reported (by path only) and skipped.
std::map<std::string, AclGroup> acl_load(const std::string &dir);
// Adds the rules of from to into.
void acl_merge(AclTable &into, const AclTable &from);
// Whether table grants function of object in scope; patterns are globs.
bool acl_allows(const AclTable &table, const std::string &scope, const std::string &object,
                const std::string &function);

// --- logins (session_login.cc) -----------------------------------------------

struct LoginUser {
  std::string username;
  std::vector<std::string> read, write;  // access group patterns
};

// Checks username and password against the "login" sections of the UCI
// package "rpcd". An unknown user costs the same hashing as a known one,
// and every comparison takes the same time wherever the texts differ.
bool login_check(const std::string &username, const std::string &password, LoginUser *user);
// Equal texts, in a time that depends only on their lengths.
bool login_equal(std::string_view a, std::string_view b);
// A fresh session id: 32 lower-case hexadecimal characters from the
// kernel's random source; empty if that cannot be read.
std::string session_new_id();
