// The proxy settings record read from a bag, the system proxy configuration
// written into a bag by GetIEProxySetting, and the stored proxy account.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nimbic/data/data_util.h>
#include <nimbic/net/network.h>
#include <nimbic/platform/com_ptr.h>

#include "net/proxy_env.h"
#include "net/proxy_info.h"
#include "net/settings_keys.h"
#include "support/log_capture.h"

namespace nimbic::net {
namespace {

ComPtr<IZTData> NewBag() {
  ComPtr<IZTData> bag;
  EXPECT_EQ(Util::Data::CreateZTData(&bag), 1);
  return bag;
}

std::u16string Str(IZTData* bag, const WCHAR* key) {
  CZTStringW s;
  EXPECT_EQ(Util::Data::GetZTDataStr(bag, key, s), 1) << "no string " << CZTStringA(tagUTF8{}, key).GetString();
  return std::u16string(s.GetString(), s.GetLength());
}

std::vector<std::u16string> FieldNames(IZTData* bag) {
  UINT count = 0;
  EXPECT_EQ(bag->GetFieldCount(&count), S_OK);
  std::vector<std::u16string> names;
  for (UINT i = 0; i < count; ++i) {
    BSTR name = nullptr;
    EXPECT_EQ(bag->GetFieldName(i, &name), S_OK);
    names.emplace_back(name, SysStringLen(name));
    SysFreeString(name);
  }
  return names;
}

std::string Bytes(const CZTBuffer& b) { return ProxyText(b); }

// --- ReadProxyInfo -------------------------------------------------------------

ProxyInfo Prefilled() {
  ProxyInfo r;
  r.type = ZTSSO_PROXY_HTTP;
  r.address.CopyFrom(reinterpret_cast<const BYTE*>("old"), 3);
  r.port = 9;
  r.userName.CopyFrom(reinterpret_cast<const BYTE*>("olduser"), 7);
  r.password.CopyFrom(reinterpret_cast<const BYTE*>("oldpass"), 7);
  r.domain.CopyFrom(reinterpret_cast<const BYTE*>("olddom"), 6);
  r.useSystemSetting = TRUE;
  return r;
}

void ExpectPrefilled(const ProxyInfo& r, DWORD type) {
  EXPECT_EQ(r.type, type);
  EXPECT_EQ(Bytes(r.address), "old");
  EXPECT_EQ(r.port, 9);
  EXPECT_EQ(Bytes(r.userName), "olduser");
  EXPECT_EQ(Bytes(r.password), "oldpass");
  EXPECT_EQ(Bytes(r.domain), "olddom");
  EXPECT_EQ(r.useSystemSetting, TRUE);
}

TEST(ReadProxyInfo, FullBagFillsEveryFieldAsUtf8) {
  for (BYTE type : {BYTE{1}, BYTE{4}}) {
    SCOPED_TRACE(type);
    ComPtr<IZTData> bag = NewBag();
    bag->SetByte(keys::kProxyType, type);
    bag->SetStr(keys::kProxyAddr, u"proxy.lan");
    bag->SetWord(keys::kProxyPort, 3128);
    bag->SetStr(keys::kProxyUserName, u"J\u00fcrgen");
    bag->SetStr(keys::kProxyPassword, u"p\u20ac\U0001F511");
    bag->SetStr(keys::kProxyDomain, u"CORP");
    bag->SetBool(keys::kProxyUseIESetting, TRUE);
    ProxyInfo r;
    ReadProxyInfo(bag.Get(), r);
    EXPECT_EQ(r.type, type);
    EXPECT_EQ(Bytes(r.address), "proxy.lan");
    EXPECT_EQ(r.port, 3128);
    EXPECT_EQ(Bytes(r.userName), "J\xC3\xBCrgen");
    EXPECT_EQ(Bytes(r.password), "p\xE2\x82\xAC\xF0\x9F\x94\x91");
    EXPECT_EQ(Bytes(r.domain), "CORP");
    EXPECT_EQ(r.useSystemSetting, TRUE);
  }
}

TEST(ReadProxyInfo, AbsentKeysOfAProxyTypeClearTheFields) {
  ComPtr<IZTData> bag = NewBag();
  bag->SetByte(keys::kProxyType, 1);
  bag->SetStr(keys::kProxyAddr, u"s");
  ProxyInfo r = Prefilled();
  ReadProxyInfo(bag.Get(), r);
  EXPECT_EQ(r.type, 1u);
  EXPECT_EQ(Bytes(r.address), "s");
  EXPECT_EQ(r.port, 0);
  EXPECT_TRUE(r.userName.IsEmpty());
  EXPECT_TRUE(r.password.IsEmpty());
  EXPECT_TRUE(r.domain.IsEmpty());
  EXPECT_EQ(r.useSystemSetting, FALSE);
}

TEST(ReadProxyInfo, TypeDecidesWhatIsRead) {
  struct Case {
    const char* what;
    bool setType;
    BYTE type;
    DWORD expectedType;
  } cases[] = {
      {"no type: none, the rest kept", false, 0, 0},
      {"type 0: none, the rest kept", true, 0, 0},
      {"type 2: the record as it was", true, 2, 4},
      {"type 5: the record as it was", true, 5, 4},
      {"type 255: the record as it was", true, 255, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IZTData> bag = NewBag();
    if (c.setType) bag->SetByte(keys::kProxyType, c.type);
    bag->SetStr(keys::kProxyAddr, u"new");
    bag->SetWord(keys::kProxyPort, 1);
    bag->SetStr(keys::kProxyPassword, u"newpass");
    ProxyInfo r = Prefilled();
    ReadProxyInfo(bag.Get(), r);
    ExpectPrefilled(r, c.expectedType);
  }
  ProxyInfo r = Prefilled();
  ReadProxyInfo(nullptr, r);
  ExpectPrefilled(r, 4);
}

// --- the stored account ----------------------------------------------------------

class StoredAccountTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearSystemProxyAccountForTesting(); }
  void TearDown() override { ClearSystemProxyAccountForTesting(); }
};

TEST_F(StoredAccountTest, GetIEProxyUserNameCopiesTheStoredAccountWidened) {
  CZTStringW user(u"keep-user"), password(u"keep-pass");
  EXPECT_EQ(Util::Network::GetIEProxyUserName(user, password), 1);
  EXPECT_EQ(std::u16string(user.GetString()), u"keep-user");
  EXPECT_EQ(std::u16string(password.GetString()), u"keep-pass");

  SetSystemProxyAccount("DOM\\J\xC3\xBCrgen", "s\xE2\x82\xAC" "cret");
  EXPECT_EQ(Util::Network::GetIEProxyUserName(user, password), 1);
  EXPECT_EQ(std::u16string(user.GetString()), u"DOM\\J\u00fcrgen");
  EXPECT_EQ(std::u16string(password.GetString()), u"s\u20accret");

  // An empty account is an account too.
  SetSystemProxyAccount("", "");
  EXPECT_EQ(Util::Network::GetIEProxyUserName(user, password), 1);
  EXPECT_TRUE(user.IsEmpty());
  EXPECT_TRUE(password.IsEmpty());
}

// --- GetIEProxySetting -------------------------------------------------------------

using Variables = std::map<std::string, std::string>;

class GetIEProxySettingTest : public nimbic::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    ClearSystemProxyAccountForTesting();
    Use({});
  }
  void TearDown() override {
    SetProxyEnvironmentForTesting(nullptr);
    ClearSystemProxyAccountForTesting();
    LogCaptureTest::TearDown();
  }

  static void Use(Variables vars) {
    SetProxyEnvironmentForTesting([vars = std::move(vars)](const char* name) -> std::optional<std::string> {
      const auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    });
  }

  // Every logged message, to look for what must never be there.
  std::u16string AllMessages() {
    std::u16string all;
    for (const log::LogRecord& r : Records()) all += r.message + u"\n";
    return all;
  }
};

struct Written {
  int result;
  BYTE type;
  std::u16string host = {};
  WORD port = 0;
  std::u16string user = {}, password = {};
};

TEST_F(GetIEProxySettingTest, VariablesGiveTheProxy) {
  const struct Case {
    const char* what;
    Variables vars;
    Written want;
  } cases[] = {
      {"http URL with an account", {{"http_proxy", "http://u%20x:p%40ss@proxy:3128"}}, {1, 4, u"proxy", 3128, u"u x", u"p@ss"}},
      {"bare host and port", {{"HTTP_PROXY", "c:3128"}}, {1, 4, u"c", 3128, u"", u""}},
      {"http default port", {{"https_proxy", "http://p"}}, {1, 4, u"p", 80, u"", u""}},
      {"socks5 URL, account dropped", {{"all_proxy", "socks5h://u:p@s"}}, {1, 1, u"s", 1080, u"", u""}},
      {"bare socks_proxy", {{"socks_proxy", "s:1081"}}, {1, 1, u"s", 1081, u"", u""}},
      {"entries in order: ftp, socks, http",
       {{"http_proxy", "ftp://a:21"}, {"all_proxy", "socks5://b:1080"}, {"ALL_PROXY", "http://c:80"}},
       {1, 1, u"b", 1080, u"", u""}},
      {"http_proxy before socks", {{"http_proxy", "h:1"}, {"socks_proxy", "s:2"}}, {1, 4, u"h", 1, u"", u""}},
      {"bad first value, good second", {{"http_proxy", "http://bad host"}, {"HTTP_PROXY", "http://good:8080"}},
       {1, 4, u"good", 8080, u"", u""}},
      {"IPv6 proxy", {{"http_proxy", "http://[2001:db8::2]:3128"}}, {1, 4, u"2001:db8::2", 3128, u"", u""}},
      {"only https", {{"https_proxy", "https://p:443"}}, {0, 0}},
      {"only socks4", {{"all_proxy", "socks4://p"}}, {0, 0}},
      {"nothing set", {}, {0, 0}},
      {"empty values", {{"http_proxy", ""}, {"all_proxy", " "}}, {0, 0}},
      {"only bad values", {{"http_proxy", "http://h:0"}, {"socks_proxy", "[::1"}}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearSystemProxyAccountForTesting();
    Use(c.vars);
    ComPtr<IZTData> bag = NewBag();
    BYTE type = 77;
    EXPECT_EQ(Util::Network::GetIEProxySetting(bag.Get(), type), c.want.result);
    EXPECT_EQ(type, c.want.type);
    BYTE stored = 77;
    EXPECT_EQ(bag->GetByte(keys::kProxyType, &stored), S_OK);
    EXPECT_EQ(stored, c.want.type);
    if (!c.want.result) {
      EXPECT_EQ(FieldNames(bag.Get()), std::vector<std::u16string>{keys::kProxyType});
      continue;
    }
    EXPECT_EQ(FieldNames(bag.Get()),
              (std::vector<std::u16string>{keys::kProxyType, keys::kProxyAddr, keys::kProxyPort, keys::kProxyUserName,
                                           keys::kProxyPassword, keys::kProxyDomain, keys::kProxyUseIESetting}));
    EXPECT_EQ(Str(bag.Get(), keys::kProxyAddr), c.want.host);
    WORD port = 0;
    EXPECT_EQ(bag->GetWord(keys::kProxyPort, &port), S_OK);
    EXPECT_EQ(port, c.want.port);
    EXPECT_EQ(Str(bag.Get(), keys::kProxyUserName), c.want.user);
    EXPECT_EQ(Str(bag.Get(), keys::kProxyPassword), c.want.password);
    EXPECT_EQ(Str(bag.Get(), keys::kProxyDomain), u"");
    BOOL useIE = FALSE;
    EXPECT_EQ(bag->GetBool(keys::kProxyUseIESetting, &useIE), S_OK);
    EXPECT_EQ(useIE, TRUE);

    // What the proxy components read back from the same bag.
    ProxyInfo r;
    ReadProxyInfo(bag.Get(), r);
    EXPECT_EQ(r.type, c.want.type);
    EXPECT_EQ(r.port, c.want.port);
    EXPECT_EQ(r.useSystemSetting, TRUE);
  }
}

TEST_F(GetIEProxySettingTest, HttpProxyTakesTheStoredAccount) {
  // Stored by the credential prompt, used while the URL carries none.
  SetSystemProxyAccount("prompted", "pw1");
  Use({{"http_proxy", "http://p:1"}});
  ComPtr<IZTData> bag = NewBag();
  BYTE type = 0;
  ASSERT_EQ(Util::Network::GetIEProxySetting(bag.Get(), type), 1);
  EXPECT_EQ(Str(bag.Get(), keys::kProxyUserName), u"prompted");
  EXPECT_EQ(Str(bag.Get(), keys::kProxyPassword), u"pw1");

  // An account in the URL replaces it, and GetIEProxyUserName sees it.
  Use({{"http_proxy", "http://url-user:url%2Fpw@p:1"}});
  ASSERT_EQ(Util::Network::GetIEProxySetting(bag.Get(), type), 1);
  EXPECT_EQ(Str(bag.Get(), keys::kProxyUserName), u"url-user");
  EXPECT_EQ(Str(bag.Get(), keys::kProxyPassword), u"url/pw");
  CZTStringW user, password;
  Util::Network::GetIEProxyUserName(user, password);
  EXPECT_EQ(std::u16string(user.GetString()), u"url-user");
  EXPECT_EQ(std::u16string(password.GetString()), u"url/pw");

  // A SOCKS5 proxy never takes it, and does not change it.
  Use({{"all_proxy", "socks5://other:pw2@s:1"}});
  ASSERT_EQ(Util::Network::GetIEProxySetting(bag.Get(), type), 1);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(Str(bag.Get(), keys::kProxyUserName), u"");
  EXPECT_EQ(Str(bag.Get(), keys::kProxyPassword), u"");
  Util::Network::GetIEProxyUserName(user, password);
  EXPECT_EQ(std::u16string(user.GetString()), u"url-user");
}

TEST_F(GetIEProxySettingTest, RewritesAnEarlierProxyAndForeignFieldTypes) {
  ComPtr<IZTData> bag = NewBag();
  bag->SetByte(keys::kProxyType, 4);
  bag->SetDWord(keys::kProxyPort, 5);  // not the key's own type
  bag->SetInt(keys::kProxyUseIESetting, 0);
  Use({{"all_proxy", "socks5://s:1"}});
  BYTE type = 0;
  ASSERT_EQ(Util::Network::GetIEProxySetting(bag.Get(), type), 1);
  EXPECT_EQ(bag->IsFieldType(keys::kProxyPort, ZT_DATA_TYPE_WORD), S_OK);
  EXPECT_EQ(bag->IsFieldType(keys::kProxyUseIESetting, ZT_DATA_TYPE_BOOL), S_OK);
  WORD port = 0;
  EXPECT_EQ(bag->GetWord(keys::kProxyPort, &port), S_OK);
  EXPECT_EQ(port, 1);

  // No proxy any more: the type goes back to 0.
  Use({});
  EXPECT_EQ(Util::Network::GetIEProxySetting(bag.Get(), type), 0);
  EXPECT_EQ(type, 0);
  BYTE stored = 9;
  EXPECT_EQ(bag->GetByte(keys::kProxyType, &stored), S_OK);
  EXPECT_EQ(stored, 0);

  // A type of another kind is replaced as well.
  ComPtr<IZTData> other = NewBag();
  other->SetDWord(keys::kProxyType, 4);
  EXPECT_EQ(Util::Network::GetIEProxySetting(other.Get(), type), 0);
  EXPECT_EQ(other->IsFieldType(keys::kProxyType, ZT_DATA_TYPE_BYTE), S_OK);
}

TEST_F(GetIEProxySettingTest, NullBagFindsNothing) {
  Use({{"http_proxy", "http://p:1"}});
  BYTE type = 4;
  EXPECT_EQ(Util::Network::GetIEProxySetting(nullptr, type), 0);
  EXPECT_EQ(type, 0);
}

TEST_F(GetIEProxySettingTest, PasswordsNeverReachTheLog) {
  Use({{"http_proxy", "http://alice:Hunter2Secret@bad host:1"},
       {"HTTP_PROXY", "http://bob:Sw0rdfishSecret@proxy.lan:3128"},
       {"https_proxy", "http://carol:%zzTopSecret@p:1"}});
  ComPtr<IZTData> bag = NewBag();
  BYTE type = 0;
  ASSERT_EQ(Util::Network::GetIEProxySetting(bag.Get(), type), 1);
  EXPECT_EQ(Str(bag.Get(), keys::kProxyPassword), u"Sw0rdfishSecret");
  const std::u16string log = AllMessages();
  EXPECT_NE(log.find(u"proxy.lan"), std::u16string::npos) << "the chosen proxy is logged";
  EXPECT_NE(log.find(u"http_proxy"), std::u16string::npos) << "the rejected variable is named";
  EXPECT_NE(log.find(u"https_proxy"), std::u16string::npos);
  for (const char16_t* secret : {u"Hunter2", u"Sw0rdfish", u"TopSecret", u"alice", u"bob", u"carol"})
    EXPECT_EQ(log.find(secret), std::u16string::npos) << std::string(secret, secret + 5);
}

}  // namespace
}  // namespace nimbic::net
