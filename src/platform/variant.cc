// VARIANT lifetime and the conversions the library needs.
#include <nimbic/platform/safearray.h>
#include <nimbic/platform/variant.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// A scalar value in a form every target type can be derived from.
struct Scalar {
  enum Kind { kInt, kUInt, kReal, kText } kind = kInt;
  long long i = 0;
  unsigned long long u = 0;
  double r = 0;
  bool beyond64 = false;  // integer text outside every 64-bit range; r is its nearest double
  std::u16string text;
};

// Reduces the source to one of four kinds, so Convert needs one path per target type and not one
// per pair of types. A vt with VT_BYREF or VT_ARRAY set matches no case and gives
// DISP_E_BADVARTYPE.
HRESULT ReadScalar(const VARIANT& v, Scalar* s) {
  switch (v.vt) {
    case VT_EMPTY: s->kind = Scalar::kInt; s->i = 0; return S_OK;
    case VT_I1: s->i = v.cVal; return S_OK;
    case VT_I2: s->i = v.iVal; return S_OK;
    case VT_I4: s->i = v.lVal; return S_OK;
    case VT_INT: s->i = v.intVal; return S_OK;
    case VT_I8: s->i = v.llVal; return S_OK;
    case VT_BOOL: s->i = v.boolVal ? -1 : 0; return S_OK;
    case VT_UI1: s->kind = Scalar::kUInt; s->u = v.bVal; return S_OK;
    case VT_UI2: s->kind = Scalar::kUInt; s->u = v.uiVal; return S_OK;
    case VT_UI4: s->kind = Scalar::kUInt; s->u = v.ulVal; return S_OK;
    case VT_UINT: s->kind = Scalar::kUInt; s->u = v.uintVal; return S_OK;
    case VT_UI8: s->kind = Scalar::kUInt; s->u = v.ullVal; return S_OK;
    case VT_R4: s->kind = Scalar::kReal; s->r = v.fltVal; return S_OK;
    case VT_R8: s->kind = Scalar::kReal; s->r = v.dblVal; return S_OK;
    case VT_BSTR:
      s->kind = Scalar::kText;
      // A null BSTR reads as empty text. The length comes from the BSTR itself, not from a
      // terminator, so embedded nulls are kept.
      if (v.bstrVal) s->text.assign(v.bstrVal, SysStringLen(v.bstrVal));
      return S_OK;
    case VT_NULL:
    case VT_ERROR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return DISP_E_TYPEMISMATCH;
    default:
      return DISP_E_BADVARTYPE;
  }
}

std::u16string Widen(const char* s) {
  std::u16string out;
  for (; *s; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}

// Fifteen significant digits hide the rounding noise of a double: 0.1 + 0.2 prints as 0.3. A bool
// arrives as an integer, so true becomes "-1".
std::u16string FormatScalar(const Scalar& s) {
  char buf[64];
  switch (s.kind) {
    case Scalar::kInt: std::snprintf(buf, sizeof buf, "%lld", s.i); break;
    case Scalar::kUInt: std::snprintf(buf, sizeof buf, "%llu", s.u); break;
    case Scalar::kReal: std::snprintf(buf, sizeof buf, "%.15G", s.r); break;
    case Scalar::kText: return s.text;
  }
  return Widen(buf);
}

int DigitValue(char c, int base) {
  int d = c >= '0' && c <= '9' ? c - '0'
          : c >= 'a' && c <= 'f' ? c - 'a' + 10
          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                 : base;
  return d < base ? d : -1;
}

// An optional sign, then decimal digits or "0x" and hex digits, to the end
// of the text. False when the text has another form; *overflow when its
// magnitude needs more than 64 bits.
bool ParseInteger(const std::string& text, bool* negative, unsigned long long* magnitude, bool* overflow) {
  std::size_t at = 0;
  *negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) *negative = text[at++] == '-';
  int base = 10;
  if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  if (at == text.size()) return false;
  *magnitude = 0;
  *overflow = false;
  for (; at < text.size(); ++at) {
    int d = DigitValue(text[at], base);
    if (d < 0) return false;
    // Tests before the multiplication whether magnitude * base + d still fits: after
    // 1844674407370955161 a 5 fits and a 6 overflows. The loop goes on after an overflow because a
    // later character can still show that the text is no integer.
    if (*magnitude > (std::numeric_limits<unsigned long long>::max() - d) / base) *overflow = true;
    *magnitude = *magnitude * base + d;
  }
  return true;
}

// Text to number: decimal or hex integers exactly, other numbers as reals;
// "True"/"False" for bools.
HRESULT ParseText(const std::u16string& text, Scalar* s) {
  std::string narrow;
  for (char16_t c : text) {
    // An embedded null is refused because strcasecmp and strtod would stop there and take the text
    // before it for the whole.
    if (c == 0 || c >= 0x80) return DISP_E_TYPEMISMATCH;
    narrow.push_back(static_cast<char>(c));
  }
  while (!narrow.empty() && (narrow.back() == ' ' || narrow.back() == '\t')) narrow.pop_back();
  std::size_t lead = narrow.find_first_not_of(" \t");
  if (lead == std::string::npos) return DISP_E_TYPEMISMATCH;
  narrow.erase(0, lead);
  if (!strcasecmp(narrow.c_str(), "true")) { s->kind = Scalar::kInt; s->i = -1; return S_OK; }
  if (!strcasecmp(narrow.c_str(), "false")) { s->kind = Scalar::kInt; s->i = 0; return S_OK; }
  bool negative = false, overflow = false;
  unsigned long long magnitude = 0;
  constexpr unsigned long long kSignedMax = std::numeric_limits<long long>::max();
  if (ParseInteger(narrow, &negative, &magnitude, &overflow) && !overflow) {
    if (!negative && magnitude > kSignedMax) {
      s->kind = Scalar::kUInt;
      s->u = magnitude;
      return S_OK;
    }
    // The smallest long long has the magnitude 2^63, one more than kSignedMax. Negating in
    // unsigned arithmetic gives 2^63 again, which the cast turns into that minimum; negating a
    // long long would overflow.
    if (magnitude <= kSignedMax + 1) {
      s->kind = Scalar::kInt;
      s->i = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
      return S_OK;
    }
    // Reached by negative integers below the long long range. The double nearest to
    // -9223372036854775809 is exactly -2^63, which ToInteger's range test alone would accept, so
    // the flag has to carry the overflow.
    overflow = true;
  }
  char* end = nullptr;
  errno = 0;
  double r = std::strtod(narrow.c_str(), &end);
  if (*end != 0) return DISP_E_TYPEMISMATCH;
  if (errno == ERANGE) return DISP_E_OVERFLOW;
  s->kind = Scalar::kReal;
  s->r = r;
  s->beyond64 = overflow;
  return S_OK;
}

// Stores s in *out if it fits T, else returns DISP_E_OVERFLOW and leaves *out alone. Text must
// have gone through ParseText first, as kText has no branch here.
template <class T>
HRESULT ToInteger(const Scalar& s, T* out) {
  using L = std::numeric_limits<T>;
  if (s.kind == Scalar::kReal) {
    // L::min() is exact as a double, L::max() is not: compare against
    // L::max() + 1, a power of two.
    constexpr double kPastMax = static_cast<double>(L::max() / 2 + 1) * 2;
    // Rounds in the current mode, by default half to even: 2.5 gives 2 and 3.5 gives 4. The range
    // is tested after rounding, so for a signed 8-bit target 127.4 fits, while 127.5 becomes 128,
    // which equals kPastMax, and overflows.
    double r = std::nearbyint(s.r);
    // The condition is negated so that NaN, which fails both comparisons, is refused before the
    // cast, where it would be undefined behaviour.
    if (s.beyond64 || !(r >= static_cast<double>(L::min()) && r < kPastMax)) return DISP_E_OVERFLOW;
    *out = static_cast<T>(r);
    return S_OK;
  }
  if (s.kind == Scalar::kUInt) {
    if (s.u > static_cast<unsigned long long>(L::max())) return DISP_E_OVERFLOW;
    *out = static_cast<T>(s.u);
    return S_OK;
  }
  if constexpr (L::is_signed) {
    if (s.i < static_cast<long long>(L::min()) || s.i > static_cast<long long>(L::max())) return DISP_E_OVERFLOW;
  } else {
    // The sign is tested first, since -1 cast to unsigned is the largest value and would pass for
    // a 64-bit target.
    if (s.i < 0 || static_cast<unsigned long long>(s.i) > L::max()) return DISP_E_OVERFLOW;
  }
  *out = static_cast<T>(s.i);
  return S_OK;
}

double ToReal(const Scalar& s) {
  if (s.kind == Scalar::kReal) return s.r;
  if (s.kind == Scalar::kUInt) return static_cast<double>(s.u);
  return static_cast<double>(s.i);
}

// Overwrites *out without clearing it, so it must own nothing on entry. After a failure out->vt
// may already name the target type with no value stored, so the caller must discard *out.
HRESULT Convert(const VARIANT& src, VARTYPE vt, VARIANT* out) {
  if (vt == VT_EMPTY) { out->vt = VT_EMPTY; return S_OK; }
  // A bitwise copy that takes no reference: an interface pointer in *out is still owned by src
  // alone. VariantChangeType therefore makes its own copy in this case.
  if (src.vt == vt && vt != VT_BSTR) { *out = src; return S_OK; }
  Scalar s;
  HRESULT hr = ReadScalar(src, &s);
  if (FAILED(hr)) return hr;
  if (vt == VT_BSTR) {
    // VT_EMPTY becomes an empty string, although ReadScalar gives it the value 0 for numeric
    // targets.
    std::u16string text = src.vt == VT_EMPTY ? std::u16string() : FormatScalar(s);
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = b;
    return S_OK;
  }
  if (s.kind == Scalar::kText) {
    // The text passed in is a member of the Scalar being filled. This works because ParseText sets
    // the kind and the numeric fields but does not write to text.
    hr = ParseText(s.text, &s);
    if (FAILED(hr)) return hr;
  }
  out->vt = vt;
  switch (vt) {
    case VT_I1: return ToInteger(s, &out->cVal);
    case VT_I2: return ToInteger(s, &out->iVal);
    case VT_I4: return ToInteger(s, &out->lVal);
    case VT_INT: return ToInteger(s, &out->intVal);
    case VT_I8: return ToInteger(s, &out->llVal);
    case VT_UI1: return ToInteger(s, &out->bVal);
    case VT_UI2: return ToInteger(s, &out->uiVal);
    case VT_UI4: return ToInteger(s, &out->ulVal);
    case VT_UINT: return ToInteger(s, &out->uintVal);
    case VT_UI8: return ToInteger(s, &out->ullVal);
    case VT_R4: {
      double r = ToReal(s);
      // Infinities and NaN pass through to the float; a finite value beyond its range, such as
      // 1e39, is an overflow.
      if (std::isfinite(r) && std::fabs(r) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out->fltVal = static_cast<float>(r);
      return S_OK;
    }
    case VT_R8: out->dblVal = ToReal(s); return S_OK;
    case VT_BOOL: out->boolVal = ToReal(s) != 0 ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace

void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // With VT_BYREF the variant points at a value that belongs to someone else, so nothing is freed.
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      SafeArrayDestroy(v->parray);
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
      v->punkVal->Release();
    }
  }
  // The reset to VT_EMPTY makes a second clear harmless: it finds nothing left to free.
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  VARIANT tmp = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) return DISP_E_BADVARTYPE;  // arrays are moved, not copied, here
    if (src->vt == VT_BSTR && src->bstrVal) {
      tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!tmp.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
      src->punkVal->AddRef();
    }
  }
  // The old value goes last. A failed allocation has then left dest as it was, and the new
  // reference is already held if releasing dest's object drops the last other reference to src's.
  VariantClear(dest);
  *dest = tmp;
  return S_OK;
}

// Builds the result in a local before touching dest, so dest may be the same variant as src, and a
// failed conversion leaves it unchanged.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = Convert(*src, vt, &result);
  if (FAILED(hr)) {
    if (result.vt == VT_BSTR) VariantClear(&result);
    return hr;
  }
  if (src->vt == vt && vt != VT_BSTR) {
    // Same type: a plain copy (references and strings are duplicated).
    return VariantCopy(dest, src);
  }
  // Ownership of a new string passes from result to dest with the plain assignment, so result must
  // not be cleared afterwards.
  VariantClear(dest);
  *dest = result;
  return S_OK;
}
