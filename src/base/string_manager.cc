// The process-wide string buffer manager and the string exception.
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/string_core.h"

namespace nimbic::base {

void ThrowStringError(HRESULT hr) { throw CZTStringException(hr); }

namespace {

size_t BlockSize(int nChars, int nCharSize) {
  return (static_cast<size_t>(nChars) + 1) * static_cast<size_t>(nCharSize) + sizeof(ZtStringData);
}

bool ValidRequest(int nChars, int nCharSize) {
  return nChars >= 0 && nCharSize > 0 && nChars < INT_MAX / nCharSize;
}

}  // namespace
}  // namespace nimbic::base

using nimbic::base::BlockSize;
using nimbic::base::ValidRequest;

const char* CZTStringException::what() const noexcept {
  switch (hr_) {
    case E_INVALIDARG: return "string: invalid argument";
    case E_OUTOFMEMORY: return "string: out of memory";
    default: return "string: conversion failed";
  }
}

CZtStringMgr::CZtStringMgr() {
  std::memset(&nil_, 0, sizeof nil_);
  nil_.header.nRefs = 2;  // never falls to zero
}

ZtStringData* CZtStringMgr::Allocate(int nChars, int nCharSize) {
  if (!ValidRequest(nChars, nCharSize)) return nullptr;
  // Small blocks: malloc and memset, which reach the allocator's per-thread
  // cache (calloc does not); large ones: calloc, which may skip the memset.
  const size_t size = BlockSize(nChars, nCharSize);
  auto* h = static_cast<ZtStringData*>(size <= 4096 ? std::malloc(size) : std::calloc(1, size));
  if (!h) return nullptr;
  // The empty asm hides where h came from, so the compiler cannot fold
  // malloc and memset back into calloc.
  asm("" : "+r"(h));
  if (size <= 4096) std::memset(h, 0, size);
  h->nRefs = 1;
  h->nAllocLength = nChars * nCharSize;
  return h;
}

void CZtStringMgr::Free(ZtStringData* pData) {
  if (pData && pData != &nil_.header) std::free(pData);
}

ZtStringData* CZtStringMgr::Reallocate(ZtStringData* pData, int nChars, int nCharSize) {
  if (!ValidRequest(nChars, nCharSize) || pData == &nil_.header) return nullptr;
  auto* h = static_cast<ZtStringData*>(std::realloc(pData, BlockSize(nChars, nCharSize)));
  if (!h) return nullptr;
  h->nAllocLength = nChars * nCharSize;
  return h;
}

ZtStringData* CZtStringMgr::GetNilString() {
  __atomic_add_fetch(&nil_.header.nRefs, 1, __ATOMIC_RELAXED);
  return &nil_.header;
}

IZtStringMgr* CZtStringMgr::Clone() { return this; }

IZtStringMgr* ZtGetDefaultStringManager() {
  // Never destroyed: strings in static objects may outlive every destructor.
  static CZtStringMgr* manager = new CZtStringMgr();
  return manager;
}
