#pragma once
// The usage log: one JSON line per handled proxy request in logs/use.log.
#include <cstdint>
#include <string>

#include <boost/json/value.hpp>

namespace tansel::usage {

// Records one entry and hands it to the live monitor. Never fails and never
// waits for the web interface.
void SendMsg(int code, std::int64_t port, std::int64_t duration, std::int64_t flows, const std::string& status,
             const std::string& host, const std::string& url, const std::string& protoType,
             const std::string& troubleshooting, boost::json::value data);

}  // namespace tansel::usage
