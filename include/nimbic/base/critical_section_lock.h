// CZTCriticalSection: the library's lock, one critical-section record that
// the holding thread may enter again (and must then leave as often).
#pragma once

#include <nimbic/export.h>
#include <nimbic/platform/critical_section.h>

class NIMBIC_API CZTCriticalSection {
 public:
  CZTCriticalSection();
  virtual ~CZTCriticalSection();
  // A copied lock record is no lock: copying is refused.
  CZTCriticalSection(const CZTCriticalSection&) = delete;
  CZTCriticalSection& operator=(const CZTCriticalSection&) = delete;

  // Waits without limit; returns 1.
  BOOL Lock();
  // The time-out is ignored: same as Lock().
  BOOL Lock(DWORD dwTimeout);
  BOOL Unlock();
  // Standard lockable names, for std::lock_guard and std::unique_lock.
  void lock() { EnterCriticalSection(&sec_); }
  bool try_lock() { return TryEnterCriticalSection(&sec_) != FALSE; }
  void unlock() { LeaveCriticalSection(&sec_); }

  // The record, for the critical-section functions.
  operator _RTL_CRITICAL_SECTION*() { return &sec_; }

 private:
  CRITICAL_SECTION sec_;
};
