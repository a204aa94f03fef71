// Manual-reset events and waits on them, for worker threads and their
// owners. A HANDLE names one event until CloseHandle; closing it while
// another thread waits on it is safe: that wait ends with WAIT_FAILED (as
// nothing can set the event any more) unless an event it waits on is
// signalled. Any HANDLE value may be passed: one that names no open event
// fails. At most 2^20 events are open at once; CreateEventW returns null
// beyond that.
#pragma once

#include <nimbic/export.h>
#include <nimbic/platform/types.h>

using HANDLE = void*;

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// A manual-reset event (manualReset must be nonzero: auto-reset events are
// not provided), signalled at once when initialState is nonzero. The
// attributes and name are accepted for familiarity and must be null.
// Null on failure.
NIMBIC_API HANDLE CreateEventW(void* attributes, BOOL manualReset, BOOL initialState,
                               LPCWSTR name);
NIMBIC_API BOOL SetEvent(HANDLE event);
NIMBIC_API BOOL ResetEvent(HANDLE event);
NIMBIC_API BOOL CloseHandle(HANDLE event);
// WAIT_OBJECT_0 when the event is (or becomes) signalled within timeoutMs
// (INFINITE = no limit), WAIT_TIMEOUT otherwise, WAIT_FAILED for a handle
// that is not an open event. Waiting does not reset the event.
NIMBIC_API DWORD WaitForSingleObject(HANDLE event, DWORD timeoutMs);
// With waitAll 0 (the only form provided): WAIT_OBJECT_0 + the lowest index
// of a signalled event, once one is; WAIT_TIMEOUT; WAIT_FAILED for a count of
// 0 or above MAXIMUM_WAIT_OBJECTS, a null array, a bad handle or waitAll.
NIMBIC_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* events, BOOL waitAll,
                                        DWORD timeoutMs);
