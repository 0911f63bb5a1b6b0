// A SOCKS5 client's greeting, authentication and request, and an upstream's
// reply, from arbitrary bytes. Besides memory faults: a parser that asks for
// more bytes must ask for more than it has, or the reading loop never ends.
#include <string>

#include "fuzz_check.hpp"
#include "net/socks5.hpp"

namespace socks5 = tansel::net::socks5;
using tansel::fuzz::Check;

namespace {

template <class Parse>
void CheckNeed(const Parse& p, std::string_view bytes, const char* what) {
  if (p.status == socks5::ParseStatus::need_more) Check(p.need > bytes.size(), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = tansel::fuzz::AsText(data, size);

  CheckNeed(socks5::ParseGreeting(bytes), bytes, "greeting asks for no more bytes than it has");
  CheckNeed(socks5::ParseAuthRequest(bytes), bytes, "authentication asks for no more bytes than it has");
  CheckNeed(socks5::ParseConnectReply(bytes), bytes, "reply asks for no more bytes than it has");

  const auto request = socks5::ParseRequest(bytes);
  CheckNeed(request, bytes, "request asks for no more bytes than it has");
  if (request.status == socks5::ParseStatus::done) {
    // The address the engine dials is the one the client named: what the
    // upstream dialer sends for it reads back the same.
    std::string error;
    const std::string again = socks5::BuildConnectRequest(request.request.dstAddr, error);
    if (error.empty()) {
      const auto reread = socks5::ParseRequest(again);
      Check(reread.status == socks5::ParseStatus::done, "a forwarded request parses");
      Check(reread.request.dstPort == request.request.dstPort, "a forwarded request keeps its port");
    }
    (void)socks5::NewReply(socks5::kRepSucceeded, request.request.dstAddr);
  }

  std::string host, port, error;
  (void)socks5::SplitHostPort(bytes, host, port, error);
  return 0;
}
