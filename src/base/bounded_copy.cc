// Bounded copies over 16-bit characters and bytes. These have C++ linkage
// and the size in the middle, so they overload (never collide with) a C
// library's strlcpy(char*, const char*, size_t).
#include <nimbic/base/bounded_copy.h>

namespace {

template <class T>
T* BoundedCat(T* dst, std::size_t size, const T* src) {
  if (!dst || !src) return dst;
  std::size_t len = 0;
  while (len < size && dst[len]) ++len;  // never reads past the capacity
  while (len + 1 < size && *src) dst[len++] = *src++;
  if (len < size) dst[len] = 0;
  return dst;
}

template <class T>
T* BoundedCopy(T* dst, std::size_t size, const T* src) {
  if (!dst || size == 0) return dst;
  dst[0] = 0;
  return BoundedCat(dst, size, src);
}

}  // namespace

WCHAR* wcslcat(WCHAR* dst, std::size_t size, const WCHAR* src) { return BoundedCat(dst, size, src); }
char* strlcat(char* dst, std::size_t size, const char* src) { return BoundedCat(dst, size, src); }
WCHAR* wcslcpy(WCHAR* dst, std::size_t size, const WCHAR* src) { return BoundedCopy(dst, size, src); }
char* strlcpy(char* dst, std::size_t size, const char* src) { return BoundedCopy(dst, size, src); }
