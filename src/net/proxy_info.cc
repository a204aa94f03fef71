#include "net/proxy_info.h"

#include <string.h>

#include <mutex>

#include <nimbic/base/zt_string.h>
#include <nimbic/data/data_util.h>
#include <nimbic/net/network.h>

#include "net/settings_keys.h"

namespace nimbic::net {
namespace {

// The text of a string field as UTF-8; an absent field gives an empty buffer.
void ReadText(IZTDataRead* settings, const WCHAR* key, CZTBuffer& out) {
  CZTStringW text;
  Util::Data::GetZTDataStr(settings, key, text);
  if (text.IsEmpty()) {
    out.Release();
    return;
  }
  const CZTStringA utf8(tagUTF8{}, text.GetString(), text.GetLength());
  out.CopyFrom(reinterpret_cast<const BYTE*>(utf8.GetString()), static_cast<UINT>(utf8.GetLength()));
}

// The account's texts are overwritten before their memory is given back.
void Wipe(std::optional<ProxyAccount>& account) {
  if (!account) return;
  explicit_bzero(account->userName.data(), account->userName.size());
  explicit_bzero(account->password.data(), account->password.size());
  account.reset();
}

struct AccountStore {
  ~AccountStore() { Wipe(account); }
  std::mutex lock;
  std::optional<ProxyAccount> account;
};

AccountStore& Store() {
  static AccountStore store;
  return store;
}

}  // namespace

void ReadProxyInfo(IZTDataRead* settings, ProxyInfo& record) {
  if (!settings) return;
  BYTE type = 0;
  if (settings->GetByte(keys::kProxyType, &type) < 0) type = 0;
  if (type != ZTSSO_PROXY_NONE && type != ZTSSO_PROXY_SOCKS5 && type != ZTSSO_PROXY_HTTP) return;
  record.type = type;
  if (type == ZTSSO_PROXY_NONE) return;

  WORD port = 0;
  if (settings->GetWord(keys::kProxyPort, &port) < 0) port = 0;
  record.port = port;
  ReadText(settings, keys::kProxyAddr, record.address);
  ReadText(settings, keys::kProxyUserName, record.userName);
  ReadText(settings, keys::kProxyPassword, record.password);
  ReadText(settings, keys::kProxyDomain, record.domain);
  BOOL useSystem = FALSE;
  if (settings->GetBool(keys::kProxyUseIESetting, &useSystem) < 0) useSystem = FALSE;
  record.useSystemSetting = useSystem;
}

std::string ProxyText(const CZTBuffer& text) {
  if (text.IsEmpty()) return {};
  return std::string(reinterpret_cast<const char*>(text.GetData()), text.GetSize());
}

void SetSystemProxyAccount(std::string_view userName, std::string_view password) {
  AccountStore& store = Store();
  std::lock_guard<std::mutex> hold(store.lock);
  Wipe(store.account);
  store.account = ProxyAccount{std::string(userName), std::string(password)};
}

std::optional<ProxyAccount> GetSystemProxyAccount() {
  AccountStore& store = Store();
  std::lock_guard<std::mutex> hold(store.lock);
  return store.account;
}

void ClearSystemProxyAccountForTesting() {
  AccountStore& store = Store();
  std::lock_guard<std::mutex> hold(store.lock);
  Wipe(store.account);
}

}  // namespace nimbic::net
