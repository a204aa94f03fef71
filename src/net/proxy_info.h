// The proxy settings record that every proxy component keeps, filled from a
// settings bag by ReadProxyInfo, and the process-wide stored proxy account
// (user name and password) that the system proxy configuration and the HTTP
// proxy's credential prompt fill in. Neither is ever written to the log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nimbic/data/data_interfaces.h>
#include <nimbic/data/zt_buffer.h>
#include <nimbic/platform/types.h>

namespace nimbic::net {

// Texts are UTF-8 bytes without terminator; an empty buffer is an empty text.
struct ProxyInfo {
  DWORD type = 0;  // ZTSSO_PROXY_TYPE: 0, 1 or 4
  CZTBuffer address;
  WORD port = 0;  // host order
  CZTBuffer userName;
  CZTBuffer password;
  CZTBuffer domain;
  BOOL useSystemSetting = FALSE;
};

// Fills the record from the bag (keys in settings_keys.h). A null bag
// changes nothing. "cProxy_Type" (0 when absent) is taken when it is 0, 1 or
// 4; any other value leaves the whole record as it was. For type 1 or 4 the
// port, address, user name, password, domain and use-system-setting flag
// are read as well, each absent key giving 0 or an empty text.
void ReadProxyInfo(IZTDataRead* settings, ProxyInfo& record);

// A record's text field as a string.
std::string ProxyText(const CZTBuffer& text);

// The stored proxy account, 8-bit (UTF-8) texts.
struct ProxyAccount {
  std::string userName;
  std::string password;
};

// Replaces the stored account. Any thread; the HTTP proxy's credential
// prompt calls it from its own thread.
void SetSystemProxyAccount(std::string_view userName, std::string_view password);
// The stored account, or nothing while none has been stored. Any thread.
std::optional<ProxyAccount> GetSystemProxyAccount();
// Forgets the stored account.
void ClearSystemProxyAccountForTesting();

}  // namespace nimbic::net
