// A small program that uses the library the way a host does: it converts
// text, runs its message loop, writes log records and shuts down in stages.
#include <nimbic/nimbic.h>

#include <cstdio>

namespace {

bool g_cleaned = false;

}  // namespace

int main() {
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

  bool ok = g_cleaned && DllCanUnloadNow() == S_OK && gbk.GetLength() == 8 && utf8.GetLength() == 11;
  std::printf("consumer: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
