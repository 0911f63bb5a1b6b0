#pragma once
// Port list and port configuration: list, add, copy, open, close and delete
// local proxy ports. The handlers change only the registries; the engine sees
// the change at the next new connection and the save loop writes it out.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "api/http_types.hpp"
#include "config/models.hpp"

namespace tansel::api {

// The parts of an upstream user name such as "user-alice-region-us-sessid-7f3a".
struct ExtractAuthModel {
  std::string Account;
  std::string Password;
  std::int64_t Uid = 0;
  std::int64_t AccountId = 0;
  std::string LocalIP;
  std::string FlowType;
  std::string Region;
  std::string State;
  std::string City;
  std::string Asn;
  std::string Session;
  std::string SessionTime;
  std::map<std::string, std::string> Params;  // "ip", "dom", "keep"
  bool ChangeHost = false;
};

ExtractAuthModel ExtractParams(std::string_view username, std::string_view password);

// A byte count as the port list shows it: number and unit ("1 KB").
struct Flow {
  std::string number;
  std::string unit;
};
Flow DealFlow(std::int64_t bytes);

// Whether the list filter keeps a record (substring of its display name, its
// user name or its port number; an empty filter keeps all).
bool FilterKeeps(const config::ProxyLists& record, std::string_view filter);

// The port-list form of each record.
boost::json::value ResProxyListsJson(const config::ProxyLists& record);
boost::json::array DealResProxyLists(const std::vector<config::ProxyLists>& records);

// Handlers.
ApiResponse AccountList(const ApiRequest& req);
ApiResponse ConfigDetail(const ApiRequest& req);
ApiResponse SetPortUserPassword(const ApiRequest& req);
ApiResponse CopyPort(const ApiRequest& req);
// /api/update_port: changes the upstream and display fields of an existing
// port in place (the fields sent; counters, lists, rules and browser fields
// stay). The web interface's edit panel; adding a port cannot do it without
// giving the port a new number.
ApiResponse UpdatePort(const ApiRequest& req);
ApiResponse OpenPort(const ApiRequest& req);
ApiResponse ClosePort(const ApiRequest& req);
ApiResponse CloseAllPort(const ApiRequest& req);
ApiResponse DeletePort(const ApiRequest& req);

}  // namespace tansel::api
