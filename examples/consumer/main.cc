// A small program that uses the library the way a host does: it converts
// text, fills a settings bag and stores it as a document, hands it on as a
// write-protected view and as an SSO bag, codes a login request body with a
// command codec of its own, sends it to a listener of its own over loopback
// and takes the echo, runs its message loop, writes log records and
// schedules work on its message loop (timers, an asynchronous call, idle
// callbacks, a worker thread), logs a few system facts and shuts down in
// stages.
//
//   nimbic_example [--doc=FILE] [--sso-doc=FILE] [--body=FILE] [/loglevel:N ...]
#include <nimbic/nimbic.h>

#include "networking.h"
#include "scheduling.h"

#include <cstdio>
#include <cstring>

namespace {

bool g_cleaned = false;

bool ShareSettings(IZTData* settings, CZTSSOBuffer& ssoDoc);

// A channel's settings as the library's components take them, with a
// nested proxy bag and an array of ports. Returns the bag's document.
bool BuildSettings(CZTBuffer& doc, CZTSSOBuffer& ssoDoc) {
  ComPtr<IZTData> settings;
  if (!Util::Data::CreateZTData(&settings)) return false;
  settings->SetByte(u"cRetryLimit", 3);
  settings->SetDWord(u"dwRetryInterval", 1500);
  settings->SetStr(u"strServer", u"sso.example.test");
  settings->SetBool(u"bUseProxy", TRUE);
  settings->SetDouble(u"dTimeoutScale", 1.5);
  const BYTE ip[] = {127, 0, 0, 1};
  CZTBuffer bufIP(ip, sizeof ip);
  settings->SetBuf(u"bufIP", bufIP);

  ComPtr<IZTData> proxy;
  settings->SetNewData(u"proxy", &proxy);
  proxy->SetByte(u"cProxyType", 4);
  proxy->SetStr(u"strProxy_Addr", u"127.0.0.1");
  proxy->SetWord(u"wProxy_Port", 3128);

  ComPtr<IZTArray> ports;
  settings->SetNewArray(u"ports", &ports);
  for (WORD port : {443, 8443, 9443}) ports->AddWord(port);

  // The document round-trips: a second bag read from it is equal.
  if (FAILED(settings->GetDoc(&doc))) return false;
  ComPtr<IZTData> copy;
  Util::Data::CreateZTData(&copy);
  return SUCCEEDED(copy->SetDoc(doc)) && copy->Equal(settings.Get()) == S_OK && ShareSettings(settings.Get(), ssoDoc);
}

// What other code gets of the settings: a write-protected view for readers
// in this process, and an SSO bag for an SSO client. The SSO family knows
// no double, so the settings convert once that field is left out. Returns
// the SSO bag's document.
bool ShareSettings(IZTData* settings, CZTSSOBuffer& ssoDoc) {
  ComPtr<IZTDataRead> view;
  if (!Util::Data::CreateZTDataSafe(settings, &view)) return false;
  ComPtr<IZTData> writable;
  if (FAILED(view->QueryInterface(IID_IZTData, writable.AsOut()))) return false;
  const bool refused =
      writable->SetByte(u"cRetryLimit", 9) == E_NOTIMPL && Util::Data::EqualByte(view.Get(), u"cRetryLimit", 3);
  ZTLOG(3, u"Demo", u"write through the protected view refused: %s", refused ? u"yes" : u"no");

  ComPtr<IZTSSOData> sso;
  HRESULT hr = Util::SSOConvert::ConvertZTDataToZTSSOData(settings, &sso);
  UINT kept = 0;
  if (sso) sso->GetFieldCount(&kept);
  ZTLOG(3, u"Demo", u"settings to SSO: %#x (the SSO bag kept %u fields before the double)", hr, kept);

  ComPtr<IZTData> plain;
  Util::Data::CreateZTData(&plain);
  UINT count = 0;
  settings->GetFieldCount(&count);
  for (UINT i = 0; i < count; ++i) {
    CZTBSTR name;
    settings->GetFieldName(i, &name);
    if (settings->IsFieldType(name, ZT_DATA_TYPE_DOUBLE) != S_OK &&
        !Util::Data::CopyZTDataField(settings, plain.Get(), name, name))
      return false;
  }
  sso.Reset();
  hr = Util::SSOConvert::ConvertZTDataToZTSSOData(plain.Get(), &sso);
  if (FAILED(hr) || FAILED(sso->GetDoc(&ssoDoc))) return false;
  CZTBSTR server;
  sso->GetStr(u"strServer", &server);
  ZTLOG(3, u"Demo", u"SSO bag without the double: %#x, server %s, document %u bytes", hr, static_cast<BSTR>(server),
        ssoDoc.GetSize());
  return Util::SSOData::EqualStr(sso.Get(), u"strServer", CZTStringW(u"sso.example.test"));
}

// The body of a login request: version, user name with a one-byte length
// head, an address of four bytes and a counted list of ports.
class LoginCodec : public CCmdCodecBase {
 protected:
  void SetCodeStruct() override {
    CodeNumber(u"wVersion", ZT_DATA_TYPE_WORD);
    EnableUnicodeString(1);
    CodeStringLenHead(u"strUser", CMDFIELDTYPE_BYTE);
    CodeBuffer(u"bufIP");
    CodeArrayLenHead(u"ports", CMDFIELDTYPE_BYTE, 0);
    CodeArrayNumber(ZT_DATA_TYPE_WORD);
    CodeEndArray();
  }
  void SetDecodeStruct(IZTData*) override {
    DecodeNumber(u"wVersion", ZT_DATA_TYPE_WORD);
    EnableUnicodeString(1);
    DecodeStringLenHead(u"strUser", CMDFIELDTYPE_BYTE);
    DecodeBuffer(u"bufIP", 4);
    DecodeArrayLenHead(u"ports", CMDFIELDTYPE_BYTE, 0);
    DecodeArrayNumber(ZT_DATA_TYPE_WORD);
    DecodeEndArray();
  }
};

// Codes the request, decodes the body back and compares; body receives the
// coded bytes.
bool CodeLogin(CZTBuffer& body) {
  ComPtr<IZTData> request;
  if (!Util::Data::CreateZTData(&request)) return false;
  request->SetWord(u"wVersion", 0x0203);
  request->SetStr(u"strUser", u"zo\u00EB");
  const BYTE ip[] = {127, 0, 0, 1};
  request->SetBuf(u"bufIP", CZTBuffer(ip, sizeof ip));
  ComPtr<IZTArray> ports;
  request->SetNewArray(u"ports", &ports);
  for (WORD port : {443, 8443}) ports->AddWord(port);

  ComPtr<IZTCmdCodec> codec(new LoginCodec);  // codecs start with no reference
  if (FAILED(codec->CodeZTData(request.Get(), &body))) return false;
  ComPtr<IZTData> back;
  if (FAILED(codec->DecodeBuffer(body, &back, nullptr))) return false;
  const CZTSSOBuffer digest = Util::Encode::GetBufferHash(body);
  ZTLOG(3, u"Demo", u"login body: %u bytes, hex %s, CRC-32 %08x, hash text %s", body.GetSize(),
        Util::Encode::Encode16(body).GetString(), Util::Encode::CRC32(0, body.GetData(), body.GetSize()),
        Util::Encode::EncodeHash(CZTBuffer(digest.GetData(), digest.GetSize())).GetString());
  return back->Equal(request.Get()) == S_OK;
}

bool WriteFile(const char* path, const BYTE* data, UINT size) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  // UTF-8 in, UTF-16 inside, GBK and UTF-8 out.
  CZTStringW name(tagUTF8(), "Zo\xC3\xAB \xE4\xB8\xAD\xE6\x96\x87", -1);
  CZTStringA gbk(tagGBK(), name.GetString(), name.GetLength());
  CZTStringA utf8(tagUTF8(), name.GetString(), name.GetLength());
  ZTLOG(2, u"Demo", u"converted %s: %d UTF-16 units, %d GBK bytes, %d UTF-8 bytes", name.GetString(),
      name.GetLength(), gbk.GetLength(), utf8.GetLength());

  // Copy-on-write: the copy shares the buffer until it is changed.
  CZTStringW copy = name;
  copy.MakeUpper();
  ZTLOG(3, u"Demo", u"upper case copy: %s (original kept: %s)", copy.GetString(), name.GetString());

  CZTBuffer doc;
  CZTSSOBuffer ssoDoc;
  bool docOk = BuildSettings(doc, ssoDoc);
  ZTLOG(3, u"Demo", u"settings document: %u bytes, round trip %s", doc.GetSize(), docOk ? u"equal" : u"FAILED");
  CZTBuffer body;
  const bool bodyOk = CodeLogin(body);
  ZTLOG(3, u"Demo", u"login body round trip %s", bodyOk ? u"equal" : u"FAILED");
  docOk = docOk && bodyOk;
  for (int i = 1; i < argc; ++i) {
    if (!std::strncmp(argv[i], "--body=", 7)) docOk = WriteFile(argv[i] + 7, body.GetData(), body.GetSize()) && docOk;
    if (!std::strncmp(argv[i], "--doc=", 6)) docOk = WriteFile(argv[i] + 6, doc.GetData(), doc.GetSize()) && docOk;
    if (!std::strncmp(argv[i], "--sso-doc=", 10))
      docOk = WriteFile(argv[i] + 10, ssoDoc.GetData(), ssoDoc.GetSize()) && docOk;
  }
  // The body travels as a framed packet to a listener of this process and back.
  const bool networkOk = RunLoopbackExchange(body);
  doc.Release();  // live components keep the library loaded
  body.Release();
  ssoDoc.Release();

  // The message loop runs the scheduled work; a host would poll GetFd() instead.
  bool fdOk = Util::MsgLoop::GetFd() >= 0;
  const bool scheduled = RunScheduledWork();
  ZTLOG(3, u"Demo", u"message loop fd %s, scheduled work %s, session %#x", fdOk ? u"ready" : u"missing",
        scheduled ? u"done" : u"FAILED", ZTLog::GetSession());
  const bool facts = LogSystemFacts();

  // Shutdown stages as a host runs them.
  Util::Misc::AddToDeadQueue(104, [] { g_cleaned = true; });
  Util::Misc::OnUninitCom();
  Util::Misc::OnExitCoreCenter();
  Util::Misc::OnExitWinMain();
  Util::SSOCore::ExitServices();
  ZTLOG(2, u"Demo", u"shutdown stages ran, clean-up called: %s", g_cleaned ? u"yes" : u"no");

  bool ok = g_cleaned && docOk && networkOk && scheduled && facts && DllCanUnloadNow() == S_OK && gbk.GetLength() == 8 &&
            utf8.GetLength() == 11;
  std::printf("consumer: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
