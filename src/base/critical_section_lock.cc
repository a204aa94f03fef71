// CZTCriticalSection over the platform critical section.
#include <nimbic/base/critical_section_lock.h>

CZTCriticalSection::CZTCriticalSection() { InitializeCriticalSection(&m_sec); }

CZTCriticalSection::~CZTCriticalSection() { DeleteCriticalSection(&m_sec); }

BOOL CZTCriticalSection::Lock() {
  EnterCriticalSection(&m_sec);
  return 1;
}

BOOL CZTCriticalSection::Lock(DWORD) { return Lock(); }

BOOL CZTCriticalSection::Unlock() {
  LeaveCriticalSection(&m_sec);
  return 1;
}
