/*
 * The libiwinfo interface the plugin compiles against, checked in C as the
 * library's own users see it: the operations table slot by slot, each
 * member's type, both records field by field, the constants and the entry
 * points. Built against every header the wireless tests use.
 */
#include <stddef.h>
#include <stdint.h>

#include <iwinfo.h>
#include <iwinfo/utils.h>

/* A null pointer is enough here: offsetof aside, it appears only inside _Generic and sizeof, which
   do not evaluate their operand, so nothing is dereferenced. */
#define OPS ((struct iwinfo_ops *)0)
/* Gives 1 only when the expression's type is compatible with the one named, and 0 otherwise,
   without any implicit conversion. Parameter names and typedefs make no difference. */
#define SAME(expr, type) _Generic((expr), type : 1, default : 0)

typedef int (*number_op)(const char *, int *);
typedef int (*text_op)(const char *, char *);
typedef int (*list_op)(const char *, char *, int *);

/* Both checks are needed. Swapping signal and noise would keep every signature right and show only
   in the position, while a changed signature would leave the position as it is. SLOT(channel, 3,
   number_op) asks for offset 24 where pointers take 8 bytes and 12 where they take 4. */
#define SLOT(member, pos, type)                                                 \
  _Static_assert(offsetof(struct iwinfo_ops, member) == (pos) * sizeof(void *), \
                 #member " sits at slot " #pos);                                \
  _Static_assert(SAME(OPS->member, type), #member " has its signature")

SLOT(name, 0, const char *);
SLOT(probe, 1, int (*)(const char *));
SLOT(mode, 2, number_op);
SLOT(channel, 3, number_op);
SLOT(center_chan1, 4, number_op);
SLOT(center_chan2, 5, number_op);
SLOT(frequency, 6, number_op);
SLOT(frequency_offset, 7, number_op);
SLOT(txpower, 8, number_op);
SLOT(txpower_offset, 9, number_op);
SLOT(bitrate, 10, number_op);
SLOT(signal, 11, number_op);
SLOT(noise, 12, number_op);
SLOT(quality, 13, number_op);
SLOT(quality_max, 14, number_op);
SLOT(mbssid_support, 15, number_op);
SLOT(hwmodelist, 16, number_op);
SLOT(htmodelist, 17, number_op);
SLOT(htmode, 18, number_op);
SLOT(ssid, 19, text_op);
SLOT(bssid, 20, text_op);
SLOT(country, 21, text_op);
SLOT(hardware_id, 22, text_op);
SLOT(hardware_name, 23, text_op);
SLOT(encryption, 24, text_op);
SLOT(phyname, 25, text_op);
SLOT(assoclist, 26, list_op);
SLOT(txpwrlist, 27, list_op);
SLOT(scanlist, 28, list_op);
SLOT(freqlist, 29, list_op);
SLOT(countrylist, 30, list_op);
SLOT(survey, 31, list_op);
SLOT(lookup_phy, 32, text_op);
SLOT(phy_path, 33, int (*)(const char *, const char **));
SLOT(close, 34, void (*)(void));
/* The last member sits at slot 34, so 35 pointers leave no room for another one. */
_Static_assert(sizeof(struct iwinfo_ops) == 35 * sizeof(void *), "nothing after close");

/* Offsets are in bytes here, not in slots as for the operations table. */
#define FIELD(record, member, offset, type)                                       \
  _Static_assert(offsetof(struct record, member) == (offset), #member " offset"); \
  _Static_assert(SAME(((struct record *)0)->member, type), #member " type")

FIELD(iwinfo_hardware_id, vendor_id, 0, uint16_t);
FIELD(iwinfo_hardware_id, device_id, 2, uint16_t);
FIELD(iwinfo_hardware_id, subsystem_vendor_id, 4, uint16_t);
FIELD(iwinfo_hardware_id, subsystem_device_id, 6, uint16_t);
_Static_assert(offsetof(struct iwinfo_hardware_id, compatible) == 8, "compatible offset");
_Static_assert(sizeof(((struct iwinfo_hardware_id *)0)->compatible) == 128, "compatible size");
/* An array given to _Generic decays to char * and loses its length, so its address is compared
   instead, which keeps the 128 in the type. */
_Static_assert(SAME(&((struct iwinfo_hardware_id *)0)->compatible, char (*)[128]),
               "compatible type");
/* Four 2-byte ids and 128 characters make 136, with no padding and no further field. */
_Static_assert(sizeof(struct iwinfo_hardware_id) == 136, "hardware record size");

FIELD(iwinfo_crypto_entry, enabled, 0, uint8_t);
FIELD(iwinfo_crypto_entry, wpa_version, 1, uint8_t);
FIELD(iwinfo_crypto_entry, group_ciphers, 2, uint16_t);
FIELD(iwinfo_crypto_entry, pair_ciphers, 4, uint16_t);
FIELD(iwinfo_crypto_entry, auth_suites, 6, uint8_t);
FIELD(iwinfo_crypto_entry, auth_algs, 7, uint8_t);
/* 1 + 1 + 2 + 2 + 1 + 1 bytes: the fields fill the record without gaps. */
_Static_assert(sizeof(struct iwinfo_crypto_entry) == 8, "crypto record size");

/* Compared by value, so a header may define these constants as macros or as enumerators. */
_Static_assert(IWINFO_BUFSIZE == 24 * 1024, "text buffer size");
_Static_assert(IWINFO_OPMODE_COUNT == 10, "opmode count");
/* Taking sizeof requires the header to declare the table with its length; a declaration with empty
   brackets would not compile. */
_Static_assert(sizeof(IWINFO_OPMODE_NAMES) == IWINFO_OPMODE_COUNT * sizeof(const char *),
               "one opmode text per mode");
_Static_assert(SAME(&IWINFO_OPMODE_NAMES, const char *const (*)[IWINFO_OPMODE_COUNT]),
               "opmode table type");
/* The functions are named but not evaluated, so these checks need no library to link against. */
_Static_assert(SAME(&iwinfo_backend, const struct iwinfo_ops *(*)(const char *)), "iwinfo_backend");
_Static_assert(SAME(&iwinfo_finish, void (*)(void)), "iwinfo_finish");
_Static_assert(SAME(&iwinfo_close, void (*)(void)), "iwinfo_close");

/* Something to link: the test calls it to show the check was built in. */
int wireless_header_shape_checked(void) {
  return 1;
}
