// Util::Network's settings functions: the system proxy configuration read
// into a settings bag, and the stored proxy account.
#include <optional>
#include <string>

#include <nimbic/base/zt_string.h>
#include <nimbic/net/network.h>

#include "log/log_call.h"
#include "net/proxy_env.h"
#include "net/proxy_info.h"
#include "net/settings_keys.h"

namespace Util::Network {
namespace {

namespace keys = nimbic::net::keys;

// Writes one key with set(); a field of another type under the same name is
// replaced, so that the key always ends up with its own type.
template <class Set>
void Put(IZTData* bag, const WCHAR* key, Set set) {
  if (set() == ZT_E_TYPE_DIFFERS) {
    bag->RemoveAField(key, 0);
    set();
  }
}

void PutByte(IZTData* bag, const WCHAR* key, BYTE v) {
  Put(bag, key, [&] { return bag->SetByte(key, v); });
}
void PutWord(IZTData* bag, const WCHAR* key, WORD v) {
  Put(bag, key, [&] { return bag->SetWord(key, v); });
}
void PutBool(IZTData* bag, const WCHAR* key, BOOL v) {
  Put(bag, key, [&] { return bag->SetBool(key, v); });
}
void PutStr(IZTData* bag, const WCHAR* key, const WCHAR* v) {
  Put(bag, key, [&] { return bag->SetStr(key, v); });
}

CZTStringW FromUtf8(const std::string& text) { return CZTStringW(tagUTF8{}, text.data(), static_cast<int>(text.size())); }

}  // namespace

int GetIEProxySetting(IZTData* pSettings, BYTE& cProxyType) {
  cProxyType = ZTSSO_PROXY_NONE;
  if (!pSettings) return 0;
  PutByte(pSettings, keys::kProxyType, ZTSSO_PROXY_NONE);

  const nimbic::net::SystemProxyConfig config = nimbic::net::ReadSystemProxyConfig();
  for (const nimbic::net::RejectedProxyVariable& r : config.rejected) {
    const CZTStringW name(tagUTF8{}, r.name), why(tagUTF8{}, r.why);
    NIMBIC_LOG(3, u"Network", u"GetIEProxySetting ignores %s: %s", name.GetString(), why.GetString());
  }
  if (config.proxyString.empty()) return 0;
  const std::optional<nimbic::net::SystemProxyChoice> choice = nimbic::net::ChooseSystemProxy(config.proxyString);
  if (!choice) {
    NIMBIC_LOG(3, u"Network", u"GetIEProxySetting no HTTP or SOCKS5 proxy among the proxy variables");
    return 0;
  }

  CZTStringW userName, password;
  if (choice->type == ZTSSO_PROXY_HTTP) {
    // An account in the URL becomes the stored account; without one, an
    // account stored earlier (by the credential prompt) still applies.
    if (choice->entry < config.accounts.size() && config.accounts[choice->entry]) {
      const nimbic::net::ProxyAccount& account = *config.accounts[choice->entry];
      nimbic::net::SetSystemProxyAccount(account.userName, account.password);
    }
    if (const std::optional<nimbic::net::ProxyAccount> stored = nimbic::net::GetSystemProxyAccount()) {
      userName = FromUtf8(stored->userName);
      password = FromUtf8(stored->password);
    }
  }

  const CZTStringW host(choice->host.c_str(), static_cast<int>(choice->host.size()));
  PutStr(pSettings, keys::kProxyAddr, host.GetString());
  PutWord(pSettings, keys::kProxyPort, choice->port);
  PutStr(pSettings, keys::kProxyUserName, userName.GetString());
  PutStr(pSettings, keys::kProxyPassword, password.GetString());
  PutStr(pSettings, keys::kProxyDomain, u"");
  PutBool(pSettings, keys::kProxyUseIESetting, TRUE);
  PutByte(pSettings, keys::kProxyType, choice->type);
  cProxyType = choice->type;
  NIMBIC_LOG(3, u"Network", u"GetIEProxySetting type=%d host=%s port=%d", static_cast<int>(choice->type),
             host.GetString(), static_cast<int>(choice->port));
  return 1;
}

int GetIEProxyUserName(CZTStringW& strUserName, CZTStringW& strPassword) {
  if (const std::optional<nimbic::net::ProxyAccount> stored = nimbic::net::GetSystemProxyAccount()) {
    strUserName = FromUtf8(stored->userName);
    strPassword = FromUtf8(stored->password);
  }
  return 1;
}

void ApplyProxyInfoToHttp() {}

}  // namespace Util::Network
