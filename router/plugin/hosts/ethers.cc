// Source 4: "/etc/ethers", lines of a MAC address and an IPv4 address or a
// host name.
#include <stdio.h>
#include <string.h>

#include "core/addr_text.h"
#include "core/file.h"
#include "core/mac_parse.h"
#include "hosts/hints.h"

namespace {

constexpr const char *ethers_path = "/etc/ethers";
constexpr const char *ethers_separators = " \t\n";

void ethers_line(struct host_hints *hh, char *line) {
  char *save = nullptr;
  char *word = strtok_r(line, ethers_separators, &save);
  if (!word)
    return;
  // Comment lines fall out here: their first word is no MAC address.
  uint8_t mac[6];
  struct host_hint *hint = mac_parse(word, mac) ? host_hint_get(hh, mac) : nullptr;
  if (!hint)
    return;
  word = strtok_r(nullptr, ethers_separators, &save);
  if (!word)
    return;
  struct in_addr ipv4;
  if (addr_text_parse(AF_INET, word, &ipv4))
    host_hint_fill_ipv4(hint, &ipv4);
  else
    host_hint_fill_name(hint, word);
}

// Drops the word that runs into the end of a cut line: it is incomplete.
void ethers_drop_cut_word(char *line, size_t len) {
  while (len > 0 && !strchr(ethers_separators, line[len - 1]))
    len--;
  line[len] = '\0';
}

}  // namespace

void hints_from_ethers_file(struct host_hints *hh, const char *path) {
  FILE *fp = file_fopen_regular(path, file_max_ethers, &hh->rq.files_failed);
  if (!fp)
    return;
  hints_from_ethers_stream(hh, fp);
  fclose(fp);
}

void hints_from_ethers_stream(struct host_hints *hh, FILE *fp) {
  char line[512];
  bool in_long_line = false;  // the rest of a line longer than the buffer
  while (!hh->hints_full) {
    // fgets writes its terminator into the last byte only when it filled
    // the buffer; a full buffer without a newline is a line cut short.
    line[sizeof(line) - 1] = 1;
    if (!fgets(line, sizeof(line), fp))
      break;
    bool cut = line[sizeof(line) - 1] == '\0' && line[sizeof(line) - 2] != '\n';
    // The rest of a long line is no line of its own: a comment's tail or a
    // long name must not be taken for a MAC address.
    if (!in_long_line) {
      if (cut)
        ethers_drop_cut_word(line, sizeof(line) - 1);
      ethers_line(hh, line);
    }
    in_long_line = cut;
  }
}

void hints_from_ethers(struct host_hints *hh) {
  hints_from_ethers_file(hh, ethers_path);
}
