// Stands in for render.cc while this build has no libubox yet.
#include <stdexcept>

#include "harness.h"

namespace kiv::test {

std::string compact_json(const blob_attr *) {
  throw std::runtime_error("the harness was built without libubox");
}

std::string typed_json(const blob_attr *) {
  throw std::runtime_error("the harness was built without libubox");
}

}  // namespace kiv::test
