#include "engine/listener.hpp"

namespace tansel::engine {

void InitSocks(boost::asio::io_context& /*io*/) {}

boost::asio::awaitable<void> HttpToSocks5(std::string /*listen_address*/, int /*port*/) { co_return; }

}  // namespace tansel::engine
