/*
 * Raises the soft open-file limit toward the hard one, capped by the kernel's per-process maximum,
 * and reports both values. Example: soft 1024, hard unlimited and nr_open 1048576 give now
 * 1048576.
 */
#include "platform/descriptors.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tansel::platform {

namespace {

// The kernel refuses a soft limit above fs.nr_open even when the hard limit is
// "unlimited".
std::uint64_t SystemCap() {
  std::ifstream in("/proc/sys/fs/nr_open");
  std::uint64_t cap = 0;
  if (in >> cap && cap > 0) return cap;
  // Used when nr_open cannot be read or reads as zero.
  return 1024 * 1024;
}

}  // namespace

DescriptorLimit RaiseDescriptorLimit() {
  DescriptorLimit out;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    out.error = std::strerror(errno);
    return out;
  }
  out.before = out.now = limit.rlim_cur;
  rlim_t wanted = limit.rlim_max;
  if (wanted == RLIM_INFINITY || wanted > SystemCap()) wanted = SystemCap();
  // Already at or above the target: no call is made and there is no error.
  if (wanted <= limit.rlim_cur) return out;
  limit.rlim_cur = wanted;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    out.error = std::strerror(errno);
    return out;
  }
  out.now = wanted;
  return out;
}

}  // namespace tansel::platform
