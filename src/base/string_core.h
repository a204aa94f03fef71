// The rules shared by the wide and narrow string classes, written once over
// the character type. Each function works on the class's one member, the
// pointer to the first character of a buffer behind a ZtStringData header.
#pragma once

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include <nimbic/base/zt_string.h>

#include "platform/codepage.h"

namespace nimbic::base {

[[noreturn]] void ThrowStringError(HRESULT hr);

inline ZtStringData* HeaderOf(const void* chars) {
  return reinterpret_cast<ZtStringData*>(const_cast<char*>(static_cast<const char*>(chars)) -
                                         sizeof(ZtStringData));
}

template <class T>
struct StringCore {
  static constexpr int kSize = sizeof(T);
  // Largest character count whose byte size still fits the 32-bit header fields.
  static constexpr int kMaxChars = INT_MAX / kSize - 1;

  static int Len(const T* s) { return HeaderOf(s)->nDataLength / kSize; }
  static int Cap(const T* s) { return HeaderOf(s)->nAllocLength / kSize; }
  static int Refs(const T* s) { return __atomic_load_n(&HeaderOf(s)->nRefs, __ATOMIC_ACQUIRE); }

  static T* Attach(ZtStringData* h) { return static_cast<T*>(h->data()); }
  static T* Nil() { return Attach(ZtGetDefaultStringManager()->GetNilString()); }
  static void AddRef(const T* s) { __atomic_add_fetch(&HeaderOf(s)->nRefs, 1, __ATOMIC_RELAXED); }

  static void Release(T* s) {
    ZtStringData* h = HeaderOf(s);
    if (__atomic_sub_fetch(&h->nRefs, 1, __ATOMIC_ACQ_REL) <= 0) {
      if (h->pendingBstr) SysFreeString(h->pendingBstr);
      ZtGetDefaultStringManager()->Free(h);
    }
  }

  // A temporary copy of n units; running short of memory is the strings'
  // own E_OUTOFMEMORY, not std::bad_alloc.
  static std::basic_string<T> Temp(const T* p, size_t n) {
    try {
      return std::basic_string<T>(p, n);
    } catch (const std::bad_alloc&) {
      ThrowStringError(E_OUTOFMEMORY);
    }
  }

  static T* Allocate(int n) {
    ZtStringData* h = n > kMaxChars ? nullptr : ZtGetDefaultStringManager()->Allocate(n, kSize);
    if (!h) ThrowStringError(E_OUTOFMEMORY);
    return Attach(h);
  }

  static T* Create(const T* p, int n) {
    if (n == 0) return Nil();
    if (!p) ThrowStringError(E_INVALIDARG);
    T* s = Allocate(n);
    std::memcpy(s, p, static_cast<size_t>(n) * kSize);
    SetLength(s, n);
    return s;
  }

  // Makes the buffer private with room for n characters, keeping the text.
  static T* Prepare(T*& s, int n) {
    ZtStringData* h = HeaderOf(s);
    int refs = Refs(s);
    int cap = Cap(s);
    if (refs <= 1 && cap >= n) return s;
    int len = Len(s);
    int m = std::max(n, len);
    if (m > kMaxChars) ThrowStringError(E_OUTOFMEMORY);
    if (refs > 1) {
      T* fresh = Allocate(m);
      int keep = std::min(len, m);
      std::memcpy(fresh, s, static_cast<size_t>(keep) * kSize);
      SetLength(fresh, keep);
      Release(s);
      s = fresh;
      return s;
    }
    long long grown = cap <= 1024 ? 2LL * cap : cap + 1024LL;
    int newCap = static_cast<int>(std::min<long long>(std::max<long long>(grown, m), kMaxChars));
    ZtStringData* nh = ZtGetDefaultStringManager()->Reallocate(h, newCap, kSize);
    if (!nh) ThrowStringError(E_OUTOFMEMORY);
    s = Attach(nh);
    return s;
  }

  // Stores the length and the terminator (no writes when both already hold,
  // so the shared empty buffer is only ever read).
  static void SetLength(T* s, int n) {
    if (n < 0 || n > Cap(s)) ThrowStringError(E_INVALIDARG);
    ZtStringData* h = HeaderOf(s);
    if (h->nDataLength != n * kSize) h->nDataLength = n * kSize;
    if (s[n] != 0) s[n] = 0;
  }

  static void Empty(T*& s) {
    if (Len(s) == 0) return;
    T* nil = Nil();
    Release(s);
    s = nil;
  }

  static void Assign(T*& s, const T* src) {
    if (s == src) return;
    AddRef(src);
    Release(s);
    s = const_cast<T*>(src);
  }

  static int TextLength(const T* p) {
    if (!p) return 0;
    size_t n = std::char_traits<T>::length(p);
    if (n > static_cast<size_t>(kMaxChars)) ThrowStringError(E_OUTOFMEMORY);
    return static_cast<int>(n);
  }

  // Offset of p inside s's buffer, or -1 when it lies elsewhere.
  static long long OffsetIn(const T* s, const T* p) {
    auto base = reinterpret_cast<std::uintptr_t>(s);
    auto at = reinterpret_cast<std::uintptr_t>(p);
    if (at < base || at > base + static_cast<std::uintptr_t>(Cap(s)) * kSize) return -1;
    return static_cast<long long>((at - base) / kSize);
  }

  static void SetString(T*& s, const T* p, int n) {
    if (n == 0) return Empty(s);
    if (!p) ThrowStringError(E_INVALIDARG);
    if (n < 0) ThrowStringError(E_INVALIDARG);
    long long off = OffsetIn(s, p);
    Prepare(s, n);
    if (off >= 0) p = s + off;
    std::memmove(s, p, static_cast<size_t>(n) * kSize);
    SetLength(s, n);
  }

  static void Append(T*& s, const T* p, int n) {
    if (n < 0) ThrowStringError(E_INVALIDARG);
    if (n == 0) return;
    if (!p) ThrowStringError(E_INVALIDARG);
    int len = Len(s);
    if (n > kMaxChars - len) ThrowStringError(E_OUTOFMEMORY);
    long long off = OffsetIn(s, p);
    Prepare(s, len + n);
    if (off >= 0) p = s + off;
    std::memmove(s + len, p, static_cast<size_t>(n) * kSize);
    SetLength(s, len + n);
  }

  static T GetAt(const T* s, int i) {
    if (i < 0 || i > Len(s)) ThrowStringError(E_INVALIDARG);
    return s[i];
  }

  static void SetAt(T*& s, int i, T c) {
    if (i < 0 || i >= Len(s)) ThrowStringError(E_INVALIDARG);
    Prepare(s, Len(s))[i] = c;
  }

  static void ReleaseBuffer(T*& s, int n) {
    // A shared buffer (other than the read-only empty one) is made private
    // first, so the new length and terminator never reach the other holders.
    if (n > Cap(s)) ThrowStringError(E_INVALIDARG);
    if (Refs(s) > 1 && Cap(s) > 0) Prepare(s, std::max(Len(s), n));
    if (n == -1) {
      int cap = Cap(s);
      n = 0;
      while (n < cap && s[n]) ++n;
    }
    SetLength(s, n);
  }

  static void Truncate(T*& s, int n) {
    if (n == Len(s)) return;
    if (n < 0 || n > Len(s)) ThrowStringError(E_INVALIDARG);
    SetLength(Prepare(s, Len(s)), n);
  }

  static int Compare(const T* a, const T* b) {
    using U = std::make_unsigned_t<T>;
    for (;; ++a, ++b) {
      U x = static_cast<U>(*a), y = static_cast<U>(*b);
      if (x != y) return x < y ? -1 : 1;
      if (!x) return 0;
    }
  }

  static int Find(const T* s, T c, int start) {
    int len = Len(s);
    if (start < 0 || start >= len) return -1;
    for (int i = start; i < len; ++i)
      if (s[i] == c) return i;
    return -1;
  }

  // Substring search in zero-terminated text. The needle holds no zero, so
  // the unit-wise match stops at the text's terminator at the latest and
  // never reads past it (a block compare of needleLen units could).
  static const T* Search(const T* hay, const T* needle, int needleLen) {
    if (needleLen == 0) return hay;
    for (; *hay; ++hay) {
      if (*hay != *needle) continue;
      int k = 1;
      while (k < needleLen && hay[k] == needle[k]) ++k;
      if (k == needleLen) return hay;
    }
    return nullptr;
  }

  static int Find(const T* s, const T* sub, int start) {
    if (!sub || start < 0 || start > Len(s)) return -1;
    const T* hit = Search(s + start, sub, TextLength(sub));
    return hit ? static_cast<int>(hit - s) : -1;
  }

  static int ReverseFind(const T* s, T c) {
    for (int i = Len(s) - 1; i >= 0; --i)
      if (s[i] == c) return i;
    return -1;
  }

  static int Insert(T*& s, int i, const T* p, int n) {
    int len = Len(s);
    i = std::clamp(i, 0, len);
    if (n <= 0) return len;
    if (n > kMaxChars - len) ThrowStringError(E_OUTOFMEMORY);
    std::basic_string<T> copy;
    if (OffsetIn(s, p) >= 0) {
      copy = Temp(p, n);
      p = copy.data();
    }
    Prepare(s, len + n);
    std::memmove(s + i + n, s + i, static_cast<size_t>(len - i) * kSize);
    std::memcpy(s + i, p, static_cast<size_t>(n) * kSize);
    SetLength(s, len + n);
    return len + n;
  }

  static int Delete(T*& s, int i, int n) {
    int len = Len(s);
    i = std::max(i, 0);
    n = std::max(n, 0);
    if (static_cast<long long>(i) + n > len) n = len - i;
    if (n <= 0) return len;
    Prepare(s, len);
    std::memmove(s + i, s + i + n, static_cast<size_t>(len - i - n) * kSize);
    SetLength(s, len - n);
    return len - n;
  }

  // Length of the character at p under the next-character rule: code units
  // for wide text, characters of the ANSI set for narrow text.
  struct Stepper {
    platform::AnsiKind kind = sizeof(T) == 1 ? platform::CurrentAnsiKind() : platform::AnsiKind::kSingleByte;
    int operator()(const T* p, const T* end) const {
      if constexpr (sizeof(T) == 1) return platform::AnsiCharLength(kind, p, end);
      else return 1;
    }
  };

  static int Replace(T*& s, T from, T to) {
    int len = Len(s);
    if (from == to || len == 0) return 0;
    Stepper step;
    int count = 0;
    for (int i = 0; i < len; i += step(s + i, s + len)) {
      if (s[i] != from) continue;
      if (count++ == 0) Prepare(s, len);
      s[i] = to;
    }
    return count;
  }

  static int Replace(T*& s, const T* from, const T* to) {
    int fromLen = TextLength(from);
    if (fromLen == 0) return 0;
    int toLen = TextLength(to);
    int len = Len(s);
    // Count non-overlapping matches in every zero-separated segment.
    long long count = 0;
    for (const T* seg = s; seg < s + len; seg += std::char_traits<T>::length(seg) + 1)
      for (const T* hit = Search(seg, from, fromLen); hit; hit = Search(hit + fromLen, from, fromLen))
        ++count;
    if (count == 0) return 0;
    long long total = len + (static_cast<long long>(toLen) - fromLen) * count;
    if (total > kMaxChars) ThrowStringError(E_OUTOFMEMORY);
    std::basic_string<T> fromCopy = Temp(from, fromLen), toCopy = Temp(to ? to : s, toLen);
    Prepare(s, static_cast<int>(std::max<long long>(len, total)));
    int cur = len;
    for (T* seg = s; seg < s + cur; seg += std::char_traits<T>::length(seg) + 1) {
      for (T* hit = const_cast<T*>(Search(seg, fromCopy.data(), fromLen)); hit;
           hit = const_cast<T*>(Search(hit + toLen, fromCopy.data(), fromLen))) {
        T* tail = hit + fromLen;
        std::memmove(hit + toLen, tail, static_cast<size_t>(s + cur - tail + 1) * kSize);
        std::memcpy(hit, toCopy.data(), static_cast<size_t>(toLen) * kSize);
        cur += toLen - fromLen;
      }
    }
    SetLength(s, cur);
    return static_cast<int>(count);
  }

  static int Remove(T*& s, T c) {
    int len = Len(s);
    Stepper step;
    int i = 0;
    while (i < len && s[i] != c) i += step(s + i, s + len);
    if (i >= len) return 0;
    Prepare(s, len);
    int out = i;
    while (i < len) {
      int n = step(s + i, s + len);
      if (s[i] != c) {
        std::memmove(s + out, s + i, static_cast<size_t>(n) * kSize);
        out += n;
      }
      i += n;
    }
    SetLength(s, out);
    return len - out;
  }

  static void Reverse(T*& s) {
    int len = Len(s);
    if (len < 2) return;
    Prepare(s, len);
    std::reverse(s, s + len);
  }

  // Trimming predicates.
  static bool IsSpace(T c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }
  struct InSet {
    const T* set;
    bool operator()(T c) const { return c != 0 && std::char_traits<T>::find(set, std::char_traits<T>::length(set), c); }
  };

  template <class Pred>
  static void TrimRight(T*& s, Pred trim) {
    int len = Len(s);
    Stepper step;
    int runStart = -1;
    for (int i = 0; i < len; i += step(s + i, s + len)) {
      if (!trim(s[i])) runStart = -1;
      else if (runStart < 0) runStart = i;
    }
    if (runStart >= 0) SetLength(Prepare(s, len), runStart);
  }

  template <class Pred>
  static void TrimLeft(T*& s, Pred trim) {
    int len = Len(s);
    Stepper step;
    int i = 0;
    while (i < len && trim(s[i])) i += step(s + i, s + len);
    if (i == 0) return;
    i = std::min(i, len);
    Prepare(s, len);
    std::memmove(s, s + i, static_cast<size_t>(len - i) * kSize);
    SetLength(s, len - i);
  }

  // Extraction results are new buffers, or the same one for the whole text.
  static T* Mid(const T* s, int first, int n) {
    first = std::max(first, 0);
    n = std::max(n, 0);
    if (static_cast<long long>(first) + n > INT_MAX) ThrowStringError(E_INVALIDARG);
    int len = Len(s);
    if (first > len) return Nil();
    if (first + n > len) n = len - first;
    if (first == 0 && n == len) {
      AddRef(s);
      return const_cast<T*>(s);
    }
    return Create(s + first, n);
  }
  static T* Left(const T* s, int n) { return Mid(s, 0, std::min(std::max(n, 0), Len(s))); }
  static T* Right(const T* s, int n) {
    n = std::min(std::max(n, 0), Len(s));
    return Mid(s, Len(s) - n, n);
  }

  // Formats over the current text from offset `at`; a malformed format
  // leaves the string as it was.
  template <class Fmt>
  static void FormatAt(T*& s, int at, const T* format, va_list args, Fmt vformat) {
    if (!format) ThrowStringError(E_INVALIDARG);
    T stack[1024];
    va_list ap;
    va_copy(ap, args);
    int n;
    try {
      n = vformat(stack, std::size(stack), format, ap);
    } catch (const std::bad_alloc&) {
      va_end(ap);
      ThrowStringError(E_OUTOFMEMORY);
    }
    va_end(ap);
    if (n < 0) return;
    if (n > kMaxChars - at) ThrowStringError(E_OUTOFMEMORY);
    if (n == 0 && at == 0) return Empty(s);
    // Long output goes through a temporary too: the arguments may point
    // into this string's own buffer, which Prepare can move.
    std::basic_string<T> heap;
    const T* text = stack;
    if (static_cast<size_t>(n) > std::size(stack)) {
      va_copy(ap, args);
      try {
        heap.resize(n);
        vformat(heap.data(), heap.size(), format, ap);
      } catch (const std::bad_alloc&) {
        va_end(ap);
        ThrowStringError(E_OUTOFMEMORY);
      }
      va_end(ap);
      text = heap.data();
    }
    Prepare(s, at + n);
    std::memcpy(s + at, text, static_cast<size_t>(n) * kSize);
    SetLength(s, at + n);
  }
};

}  // namespace nimbic::base
