// Critical sections: recursive in-process locks that the holding thread may
// enter again (leaving as often). CZTCriticalSection wraps one record.
#pragma once

#include <pthread.h>

#include <nimbic/export.h>
#include <nimbic/platform/types.h>

struct _RTL_CRITICAL_SECTION {
  pthread_mutex_t mutex;
};
using CRITICAL_SECTION = _RTL_CRITICAL_SECTION;
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

NIMBIC_API void InitializeCriticalSection(CRITICAL_SECTION* section);
// Waits without limit.
NIMBIC_API void EnterCriticalSection(CRITICAL_SECTION* section);
// TRUE when entered (also by the holder again), FALSE when another thread holds it.
NIMBIC_API BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
NIMBIC_API void LeaveCriticalSection(CRITICAL_SECTION* section);
// The section must not be held.
NIMBIC_API void DeleteCriticalSection(CRITICAL_SECTION* section);
