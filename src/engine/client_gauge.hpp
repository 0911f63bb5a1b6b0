#pragma once
// The proxy clients open at this moment, and how many the ports may hold. Each
// client costs two descriptors (its own and its upstream's); the listeners stop
// accepting at the capacity so that the descriptors past it stay free for the
// management server, the live monitor and the process's files: the user can
// still see and close ports while the proxy ports are saturated.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tansel::engine {

class ClientGauge {
 public:
  // Held by one accepted client for as long as it is served.
  class Slot {
   public:
    explicit Slot(ClientGauge& gauge) : gauge_(&gauge) { gauge_->open_.fetch_add(1, std::memory_order_relaxed); }
    Slot(Slot&& other) noexcept : gauge_(other.gauge_) { other.gauge_ = nullptr; }
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    ~Slot() {
      if (gauge_) gauge_->open_.fetch_sub(1, std::memory_order_relaxed);
    }

   private:
    ClientGauge* gauge_;
  };

  std::size_t Open() const { return open_.load(std::memory_order_relaxed); }
  std::size_t Capacity() const { return capacity_.load(std::memory_order_relaxed); }
  void SetCapacity(std::size_t capacity) { capacity_.store(capacity, std::memory_order_relaxed); }
  // No room for another client. The listeners check before they accept, so
  // together they may pass the capacity by at most one client each.
  bool Full() const { return Open() >= Capacity(); }

 private:
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> capacity_{SIZE_MAX};
};

// The process's gauge, read by every listener.
ClientGauge& Clients();

// Descriptors kept free for everything but proxy clients: the 61 listening
// sockets, the management server's connections (TANSEL_API_MAX_CONNECTIONS),
// monitor pages, log and data files, the event loop's own.
inline constexpr std::uint64_t kDefaultDescriptorReserve = 256;

// TANSEL_FD_RESERVE, or the default when unset or not a number.
std::uint64_t DescriptorReserve();

// The clients a descriptor limit leaves room for after the reserve: two
// descriptors each, and at least one.
std::size_t ClientCapacity(std::uint64_t descriptor_limit, std::uint64_t reserve);

}  // namespace tansel::engine
