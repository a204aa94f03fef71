// CZTCriticalSection over the platform critical section.
#include <nimbic/base/critical_section_lock.h>

CZTCriticalSection::CZTCriticalSection() { InitializeCriticalSection(&sec_); }

CZTCriticalSection::~CZTCriticalSection() { DeleteCriticalSection(&sec_); }

BOOL CZTCriticalSection::Lock() {
  EnterCriticalSection(&sec_);
  return 1;
}

// The argument is ignored: this waits for as long as Lock() does, and the result is 1 whatever
// value is passed.
BOOL CZTCriticalSection::Lock(DWORD) { return Lock(); }

BOOL CZTCriticalSection::Unlock() {
  LeaveCriticalSection(&sec_);
  return 1;
}
