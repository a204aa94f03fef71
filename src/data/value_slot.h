// How bags and arrays hold one value: a 64-bit slot with the value inline
// (codes 1-7 in the low 32 bits, Int64 and Double as their 64 bits) or a
// pointer to an owned byte string, GUID block or referenced object. Owned
// values of the general family are accounted in the process-wide
// statistics; kAccount = false (the SSO family) leaves them untouched.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/data_interfaces.h>

namespace nimbic::data {

using Slot = std::uint64_t;

// Str, Buf and BufTyped values: the length, then the bytes.
struct Bytes {
  UINT size;
  BYTE* data() { return reinterpret_cast<BYTE*>(this + 1); }
  const BYTE* data() const { return reinterpret_cast<const BYTE*>(this + 1); }
};

// Statistics (relaxed atomics: bags live on worker threads too).
inline std::atomic<std::int64_t> g_accountedBytes{0};
inline std::atomic<std::int64_t> g_liveBags{0};
inline void Account(std::int64_t delta) { g_accountedBytes.fetch_add(delta, std::memory_order_relaxed); }

constexpr std::int64_t kContainerBytes = 36;  // per bag or array object
constexpr std::int64_t kBagSlotBytes = 9;     // per field slot of a bag's capacity

// Adds delta to the accounted bytes when kAccount is set.
template <bool kAccount>
inline void AccountIf(std::int64_t delta) {
  if constexpr (kAccount) Account(delta);
}

// Accounting gathered over many values and added once, when the batch ends
// (a document reader's values: one atomic update instead of one per value).
template <bool kAccount>
class AccountBatch {
 public:
  AccountBatch() = default;
  ~AccountBatch() {
    if (delta_) AccountIf<kAccount>(delta_);
  }
  AccountBatch(const AccountBatch&) = delete;
  AccountBatch& operator=(const AccountBatch&) = delete;
  void Add(std::int64_t delta) {
    if constexpr (kAccount) delta_ += delta;
  }
  // Adds what is held now: before a value is taken off the figure, so the
  // figure never shows less than the values still alive.
  void Flush() {
    if (delta_) AccountIf<kAccount>(delta_);
    delta_ = 0;
  }

 private:
  std::int64_t delta_ = 0;
};

// The kAccount parameters below say whether the value belongs to the
// general family (accounted) or the SSO family (not); there is no default,
// so every caller names its family.

// A new byte string holding n bytes of p (p may be null when n is 0);
// null when memory is short. Accounts n + 1.
template <bool kAccount>
Bytes* NewBytes(const void* p, UINT n);
// Two parts: a 4-byte little-endian subtype, then n bytes (BufTyped exists
// only in the general family: always accounted).
Bytes* NewTypedBytes(UINT subtype, const void* p, UINT n);
// A new GUID block (accounts 16); null when memory is short.
template <bool kAccount>
GUID* NewGuid(const GUID& g);

inline Slot PtrSlot(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
template <class T>
inline T* SlotPtr(Slot s) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(s));
}
inline std::uint32_t SlotU32(Slot s) { return static_cast<std::uint32_t>(s); }
inline Slot U32Slot(std::uint32_t v) { return v; }
inline Slot DoubleSlot(double d) {
  Slot s;
  std::memcpy(&s, &d, sizeof s);
  return s;
}
inline double SlotDouble(Slot s) {
  double d;
  std::memcpy(&d, &s, sizeof d);
  return d;
}

// The slot form of an inline value of codes 1-7 as callers set it: Bool as
// 1/0, Char and Short sign-extended, Byte and Word zero-extended.
inline Slot BoolSlot(BOOL b) { return b ? 1u : 0u; }
inline Slot CharSlot(CHAR c) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(c))); }
inline Slot ShortSlot(SHORT v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(v)); }

// Accounting of a value taken into a container without an owned block
// (Int64 and Double count as an 8-byte block).
template <bool kAccount>
inline void AccountInlineValue(BYTE type) {
  if (type == ZT_DATA_TYPE_INT64 || type == ZT_DATA_TYPE_DOUBLE) AccountIf<kAccount>(8);
}

// Frees an owned value or releases a referenced object, and takes its bytes
// off the statistics. Inline kinds need nothing (Int64/Double: -8).
template <bool kAccount>
void FreeValue(BYTE type, Slot value);

// Kinds held as an owned byte string.
inline bool IsOwnedBytes(BYTE type) {
  return type == ZT_DATA_TYPE_STR || type == ZT_DATA_TYPE_BUF || type == ZT_DATA_TYPE_BUFTYPED;
}

// Bytes of an owned-string value (types 8, 9, 16).
inline const Bytes* SlotBytes(Slot s) { return SlotPtr<const Bytes>(s); }

// A new buffer component (IZTBuffer or IZTSSOBuffer) holding a copy of n
// bytes at p; null when memory is short.
template <class Buf>
Buf* NewBufferWithBytes(const BYTE* p, UINT n);
// Reads a BufTyped value: E_FAIL when shorter than 4 bytes; else the bytes
// after the subtype as a new buffer (when ppBuf is given) and the subtype
// (when puType is given), written only on success.
HRESULT ReadTypedBytes(const Bytes* b, IZTBuffer** ppBuf, UINT* puType);

// Sets a flag for the life of the scope (re-entry guards of the containers).
class ScopedFlag {
 public:
  explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~ScopedFlag() { flag_ = false; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  bool& flag_;
};

// Frees a value whose release runs no code outside the library (every kind
// but Interface, Data and Array) and returns the bytes FreeValue would take
// off the statistics (negative or 0) instead of taking them off; false, with
// nothing done, for the object kinds.
template <bool kAccount>
bool FreeValueUnaccounted(BYTE type, Slot value, std::int64_t* delta);

}  // namespace nimbic::data
