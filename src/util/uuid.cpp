#include "util/uuid.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace tansel::util {

std::string GetUuid() {
  // One generator per thread: seeding is costly and the generator is not
  // thread-safe. Seeded once from the system's randomness, it draws the
  // following identifiers itself: one system call per process and thread,
  // not one per recorded entry. The identifiers name log entries; nothing
  // relies on them being unguessable.
  thread_local boost::uuids::random_generator_mt19937 generator;
  return boost::uuids::to_string(generator());
}

}  // namespace tansel::util
