// CCmdCodecBase: reference count, the two public calls, settings, queries
// and BrokenCodec.
#include <nimbic/codec/cmd_codec.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include <cxxabi.h>

#include <climits>
#include <utility>

#include "codec/cmd_codec_field.h"

namespace codec = nimbic::codec;

namespace {
// Input copies up to this size keep their room for the next call.
constexpr size_t kKeptInput = 64 * 1024;
}  // namespace

// Holds the codec's per-call state for one public call: starts it from the
// defaults and drops everything (bag, packers, array state) on every exit.
struct CCmdCodecBase::CallScope {
  explicit CallScope(CCmdCodecBase& codec) : c(codec) {
    c.ClearCallState();
    c.m_bInCall = true;
  }
  ~CallScope() {
    c.ClearCallState();
    c.m_bInCall = false;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  CCmdCodecBase& c;
};

CCmdCodecBase::CCmdCodecBase() = default;

CCmdCodecBase::~CCmdCodecBase() { ClearCallState(); }

HRESULT CCmdCodecBase::QueryInterface(REFIID, void**) { return E_NOTIMPL; }

ULONG CCmdCodecBase::AddRef() { return static_cast<ULONG>(m_lRef.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG CCmdCodecBase::Release() {
  const LONG left = m_lRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

void CCmdCodecBase::ClearCallState() noexcept {
  m_bBoolAsByte = 1;
  m_bNetOrder = 1;
  m_bUtf8 = 0;
  m_nArrayMode = 0;
  m_bBroken = false;
  m_bArrayHasCount = 0;
  m_bArrayNetOrder = 1;
  m_eArrayCountType = CMDFIELDTYPE_BYTE;
  m_arrayNames.clear();
  m_arrayFields.clear();
  m_arrayNameAt.clear();
  if (IZTData* p = std::exchange(m_pCodeSource, nullptr)) p->Release();
  if (IZTData* p = std::exchange(m_pDecodeTarget, nullptr)) p->Release();
  if (IZTBuffer* p = std::exchange(m_pScratch, nullptr)) p->Release();
  m_codePack.Reset();
  m_decodePack.Reset();
  // Room for a typical body stays; a large input's copy does not.
  if (m_decodeInput.capacity() > kKeptInput) std::vector<BYTE>().swap(m_decodeInput);
  m_decodeInput.clear();
}

HRESULT CCmdCodecBase::CodeZTData(IZTData* data, IZTBuffer** ppOut) {
  if (ppOut) *ppOut = nullptr;
  if (!data || !ppOut) return E_INVALIDARG;
  if (m_bInCall) return E_FAIL;
  CallScope scope(*this);
  try {
    data->AddRef();
    m_pCodeSource = data;
    SetCodeStruct();
    // A break the description caught still fails; an array never closed was
    // never written.
    if (m_bBroken || m_nArrayMode != 0) return E_FAIL;
    CZTBuffer out;
    if (m_codePack.GetBufferOutLen() > 0 && !m_codePack.GetBufferOut(out)) return E_FAIL;
    IZTBuffer* p = out.GetInterface();
    if (!p) return E_FAIL;
    p->AddRef();
    *ppOut = p;
    return S_OK;
  } catch (const codec::CodecBroken&) {
  } catch (abi::__forced_unwind&) {  // thread cancellation must go on unwinding
    throw;
  } catch (...) {  // memory (std::bad_alloc, CZTStringException) or the description's own
  }
  return E_FAIL;
}

HRESULT CCmdCodecBase::DecodeBuffer(IZTBuffer* in, IZTData** ppOut, IZTData* context) {
  if (ppOut) *ppOut = nullptr;
  if (!in || !ppOut) return E_INVALIDARG;
  if (m_bInCall) return E_FAIL;
  CallScope scope(*this);
  try {
    if (!Util::Data::CreateZTData(&m_pDecodeTarget)) return E_FAIL;
    UINT n = 0;
    BYTE* p = nullptr;
    if (FAILED(in->GetSize(&n))) return E_FAIL;
    if (n > 0 && (FAILED(in->GetNativeBuf(&p)) || !p)) return E_FAIL;
    m_decodeInput.assign(p, p + n);
    m_decodePack.SetBufferIn(m_decodeInput.data(), n, 1);
    SetDecodeStruct(context);
    if (m_bBroken || m_nArrayMode != 0) return E_FAIL;
    m_pDecodeTarget->AddRef();
    *ppOut = m_pDecodeTarget;
    return S_OK;
  } catch (const codec::CodecBroken&) {
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
  return E_FAIL;
}

void CCmdCodecBase::BrokenCodec(LPCWSTR) {
  if (!m_bInCall) return;
  m_bBroken = true;
  throw codec::CodecBroken{};
}

void CCmdCodecBase::ChangeConfig(int netOrder, int boolAsByte) {
  m_bNetOrder = netOrder;
  m_bBoolAsByte = boolAsByte;
}

void CCmdCodecBase::EnableUnicodeString(int on) { m_bUtf8 = on; }

codec::FieldDesc CCmdCodecBase::Declare(DWORD kind, DWORD param) const {
  return codec::FieldDesc{kind, param, m_bBoolAsByte ? 1u : 0u, m_bNetOrder ? 1u : 0u, m_bUtf8 ? 1u : 0u};
}

DWORD CCmdCodecBase::NumberOf(IZTDataRead* bag, LPCWSTR name) {
  BYTE type = 0;
  DWORD v = 0;
  if (!bag || !name || FAILED(bag->FieldType(name, &type)) || !codec::IsNumberType(type)) {
    BrokenCodec(u"no number field");
    return 0;
  }
  codec::BagFieldSource src(bag, name);
  if (FAILED(src.Number(static_cast<ZT_DATA_TYPE>(type), &v))) BrokenCodec(u"number not read");
  return v;
}

int CCmdCodecBase::GetCodeNumberSigned(LPCWSTR name) { return static_cast<int>(NumberOf(m_pCodeSource, name)); }
DWORD CCmdCodecBase::GetCodeNumberUnsigned(LPCWSTR name) { return NumberOf(m_pCodeSource, name); }
int CCmdCodecBase::GetDecodeNumberSigned(LPCWSTR name) { return static_cast<int>(NumberOf(m_pDecodeTarget, name)); }
DWORD CCmdCodecBase::GetDecodeNumberUnsigned(LPCWSTR name) { return NumberOf(m_pDecodeTarget, name); }

bool CCmdCodecBase::IsDecodeReachEnd() { return m_decodePack.GetBufferByteLeft() == 0; }

void CCmdCodecBase::DecodeSkipAll() {
  // Jumps take an int.
  while (const UINT left = m_decodePack.GetBufferByteLeft())
    if (!m_decodePack.JumpBuf(static_cast<int>(left < INT_MAX ? left : INT_MAX))) break;
}
