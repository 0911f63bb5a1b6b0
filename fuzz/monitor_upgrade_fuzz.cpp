// The live monitor's upgrade request. Beast reads the HTTP request and, once
// upgraded, the WebSocket frames (the monitor only echoes what a page sends,
// reading nothing in it); what is ours is the check of the upgrade headers
// and the Origin, over whatever request Beast accepts.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "fuzz_check.hpp"
#include "net/origin_rules.hpp"
#include "usage/monitor_upgrade.hpp"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = tansel::fuzz::AsText(data, size);
  (void)tansel::net::IsAllowedHost(bytes);
  (void)tansel::net::IsAllowedOrigin(bytes, tansel::net::ServerIdentity{8080, "192.168.1.20"});

  http::request_parser<http::string_body> parser;
  parser.eager(true);
  boost::system::error_code ec;
  (void)parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec || !parser.is_header_done()) return 0;
  (void)tansel::usage::monitor::CheckUpgrade(parser.get(), 8080);
  return 0;
}
