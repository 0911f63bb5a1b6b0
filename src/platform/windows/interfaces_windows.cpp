// Windows implementation of the interface list and its change watch.
#include "platform/internal_ip.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "platform/windows/wide.hpp"

namespace tansel::platform {

std::vector<InterfaceAddress> ListInterfaceAddresses(bool* ok) {
  std::vector<InterfaceAddress> out;
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the size query and the call: a few tries.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                &size);
  }
  if (rc != NO_ERROR && rc != ERROR_NO_DATA) {
    if (ok) *ok = false;
    return out;
  }
  if (rc == NO_ERROR) {
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
      const std::string name = windows::Narrow(adapter->FriendlyName ? adapter->FriendlyName : L"");
      for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
        const sockaddr* sa = unicast->Address.lpSockaddr;
        if (!sa) continue;
        InterfaceAddress a;
        a.interface_name = name;
        a.has_netmask = true;  // every unicast address carries its prefix length here
        if (sa->sa_family == AF_INET) {
          a.is_ipv4 = true;
          std::memcpy(a.bytes, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
        } else if (sa->sa_family == AF_INET6) {
          std::memcpy(a.bytes, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
        } else {
          continue;
        }
        out.push_back(a);
      }
    }
  }
  if (ok) *ok = true;
  return out;
}

namespace {

void CALLBACK OnInterfaceChange(void* context, MIB_IPINTERFACE_ROW*, MIB_NOTIFICATION_TYPE) {
  (*static_cast<std::function<void()>*>(context))();
}

void CALLBACK OnAddressChange(void* context, MIB_UNICASTIPADDRESS_ROW*, MIB_NOTIFICATION_TYPE) {
  (*static_cast<std::function<void()>*>(context))();
}

}  // namespace

bool WatchAddressChanges(std::function<void()> changed) {
  // The system calls back on a thread of its own for the life of the
  // process, so the callback is never freed.
  auto* context = new std::function<void()>(std::move(changed));
  HANDLE interfaces = nullptr;
  HANDLE addresses = nullptr;
  const bool watching_interfaces =
      ::NotifyIpInterfaceChange(AF_UNSPEC, OnInterfaceChange, context, FALSE, &interfaces) == NO_ERROR;
  // An interface that stays while its address changes is told only here.
  const bool watching_addresses =
      ::NotifyUnicastIpAddressChange(AF_UNSPEC, OnAddressChange, context, FALSE, &addresses) == NO_ERROR;
  return watching_interfaces && watching_addresses;
}

}  // namespace tansel::platform
