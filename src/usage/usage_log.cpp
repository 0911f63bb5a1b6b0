// Minimal recorder: appends the entry line. The full store (read-back, monitor
// push) builds on this.
#include "usage/usage_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json/object.hpp>

#include "config/paths.hpp"
#include "util/files.hpp"
#include "util/helpers.hpp"
#include "util/json_write.hpp"
#include "util/uuid.hpp"

namespace tansel::usage {

void SendMsg(int code, std::int64_t port, std::int64_t duration, std::int64_t flows, const std::string& status,
             const std::string& host, const std::string& url, const std::string& protoType,
             const std::string& troubleshooting, boost::json::value data) {
  boost::json::object o;
  o["uuid"] = util::GetUuid();
  o["code"] = code;
  o["url"] = url.empty() ? host : url;
  o["host"] = host;
  o["port"] = port;
  o["status"] = status;
  o["time"] = duration > 0 ? std::to_string(duration) + " ms" : "";
  o["peer_proxy"] = "-";
  o["use_protocol"] = protoType;
  o["troubleshooting"] = troubleshooting.empty() ? "-" : troubleshooting;
  o["use_time"] = util::TimesZt();
  o["bandwidth"] = flows > 0 ? std::to_string(flows) + " B" : "";
  o["flows"] = flows;
  o["result"] = std::move(data);
  o["create_at"] = util::GetNowInt();
  std::string line = util::JsonCompact(o);
  line += '\n';
  const std::string path = config::UseLogPath();
  if (!util::CreateDir(path)) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace tansel::usage
