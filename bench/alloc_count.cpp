// A counting allocator for the benchmark: preloaded into the manager
// (LD_PRELOAD), it counts every heap allocation the process makes and, on
// SIGUSR2, writes "<allocations> <bytes>" to the file named by
// TANSEL_ALLOC_COUNT_FILE. It links nothing of the product, so the same
// library measures any build of it, older ones included.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cerrno>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<unsigned long long> allocations{0};
std::atomic<unsigned long long> allocated_bytes{0};
char report_path[512];

void Count(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  allocated_bytes.fetch_add(size, std::memory_order_relaxed);
}

// Async-signal-safe: formats by hand and writes with plain system calls.
char* Decimal(char* end, unsigned long long v) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}

void Report(int) {
  if (report_path[0] == '\0') return;
  char text[64];
  char* end = text + sizeof text;
  *--end = '\n';
  end = Decimal(end, allocated_bytes.load(std::memory_order_relaxed));
  *--end = ' ';
  end = Decimal(end, allocations.load(std::memory_order_relaxed));
  const int fd = ::open(report_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(fd, end, static_cast<std::size_t>(text + sizeof text - end));
  ::close(fd);
}

__attribute__((constructor)) void Install() {
  const char* path = std::getenv("TANSEL_ALLOC_COUNT_FILE");
  if (!path || std::strlen(path) >= sizeof report_path) return;
  std::strcpy(report_path, path);
  struct sigaction action {};
  action.sa_handler = Report;
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGUSR2, &action, nullptr);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  Count(size);
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  Count(count * size);
  return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) {
  Count(size);
  return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  Count(size);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  Count(size);
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  Count(size);
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
