#pragma once
// The proxy engine's event loop and the threads that run it, in one owner.
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace tansel::app {

// The start sequence makes one when the listeners start and keeps it for the
// life of the process. The work guard keeps the threads running while no
// listener is open yet. Quit ends the process with _Exit after the final
// save, so in the running program the destructor never runs and no thread is
// joined at exit; it stops and joins only for an owner that ends earlier.
class EngineThreads {
 public:
  explicit EngineThreads(unsigned threads);
  ~EngineThreads();
  EngineThreads(const EngineThreads&) = delete;
  EngineThreads& operator=(const EngineThreads&) = delete;

  boost::asio::io_context& io() { return io_; }
  unsigned thread_count() const { return static_cast<unsigned>(threads_.size()); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace tansel::app
