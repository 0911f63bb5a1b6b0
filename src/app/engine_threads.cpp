/*
 * Runs one io_context on a fixed pool of threads, each calling run(), with a work guard so that
 * run() keeps waiting while no work is queued.
 */
#include "app/engine_threads.hpp"

namespace tansel::app {

EngineThreads::EngineThreads(unsigned threads)
    : io_(static_cast<int>(threads)), work_(boost::asio::make_work_guard(io_)) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

EngineThreads::~EngineThreads() {
  // Dropping the guard before stop() lets run() end, so each join returns.
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

}  // namespace tansel::app
