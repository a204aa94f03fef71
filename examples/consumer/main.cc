// A small program linked against the installed library.
#include <nimbic/nimbic.h>

#include <cstdio>

int main() {
  BSTR b = SysAllocString(u"hello");
  bool ok = SysStringLen(b) == 5;
  SysFreeString(b);
  ok = ok && DllCanUnloadNow() == S_OK;
  std::printf("consumer: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
