// A small program that uses the library the way a host does: it converts
// text, fills a settings bag and stores it as a document, runs its message
// loop, writes log records and shuts down in stages.
//
//   nimbic_example [--doc=FILE] [/loglevel:N ...]
#include <nimbic/nimbic.h>

#include <cstdio>
#include <cstring>

namespace {

bool g_cleaned = false;

// A channel's settings as the library's components take them, with a
// nested proxy bag and an array of ports. Returns the bag's document.
bool BuildSettings(CZTBuffer& doc) {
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
  return SUCCEEDED(copy->SetDoc(doc)) && copy->Equal(settings.Get()) == S_OK;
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
  bool docOk = BuildSettings(doc);
  ZTLOG(3, u"Demo", u"settings document: %u bytes, round trip %s", doc.GetSize(), docOk ? u"equal" : u"FAILED");
  const char* docPath = argc > 1 && !std::strncmp(argv[1], "--doc=", 6) ? argv[1] + 6 : nullptr;
  if (docPath) {
    if (FILE* f = std::fopen(docPath, "wb")) {
      docOk = std::fwrite(doc.GetData(), 1, doc.GetSize(), f) == doc.GetSize() && docOk;
      std::fclose(f);
    } else {
      docOk = false;
    }
  }
  doc.Release();  // live components keep the library loaded

  // The message loop runs for a moment; a host would poll GetFd() instead.
  bool fdOk = Util::MsgLoop::GetFd() >= 0;
  Util::MsgLoop::RunFor(20);
  ZTLOG(3, u"Demo", u"message loop fd %s, session %#x", fdOk ? u"ready" : u"missing", ZTLog::GetSession());

  // Shutdown stages as a host runs them.
  Util::Misc::AddToDeadQueue(104, [] { g_cleaned = true; });
  Util::Misc::OnUninitCom();
  Util::Misc::OnExitCoreCenter();
  Util::Misc::OnExitWinMain();
  Util::SSOCore::ExitServices();
  ZTLOG(2, u"Demo", u"shutdown stages ran, clean-up called: %s", g_cleaned ? u"yes" : u"no");

  bool ok = g_cleaned && docOk && DllCanUnloadNow() == S_OK && gbk.GetLength() == 8 && utf8.GetLength() == 11;
  std::printf("consumer: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
