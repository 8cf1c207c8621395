// Stands in for bus_client.cc while this build has no libubus yet: every
// bus question fails loudly instead of the harness not linking.
#include <stdexcept>

#include "bus_client.h"

namespace kiv::test::detail {

bool client_args(const std::string &, std::string &) {
  throw std::runtime_error("the harness was built without libubus");
}

void client_lookup(const std::string &, const std::string &, int) {
  throw std::runtime_error("the harness was built without libubus");
}

void client_call(const std::string &, const std::string &, const std::string &,
                 const std::string &, int, int) {
  throw std::runtime_error("the harness was built without libubus");
}

}  // namespace kiv::test::detail
