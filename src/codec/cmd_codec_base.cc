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
  // The settings return to their defaults here, so ChangeConfig and EnableUnicodeString count only
  // when the description calls them during the public call.
  explicit CallScope(CCmdCodecBase& codec) : c(codec) {
    c.ClearCallState();
    c.in_call_ = true;
  }
  ~CallScope() {
    // State is dropped while in_call_ is still true, so a public call made from a Release in here
    // is turned away instead of starting on half-cleared state.
    c.ClearCallState();
    c.in_call_ = false;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  CCmdCodecBase& c;
};

CCmdCodecBase::CCmdCodecBase() = default;

CCmdCodecBase::~CCmdCodecBase() { ClearCallState(); }

HRESULT CCmdCodecBase::QueryInterface(REFIID, void**) { return E_NOTIMPL; }

ULONG CCmdCodecBase::AddRef() { return static_cast<ULONG>(ref_.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG CCmdCodecBase::Release() {
  // The acquire-release order makes other threads' earlier writes visible to the one that deletes.
  // The count is kept in a local because no member may be read after delete.
  const LONG left = ref_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

void CCmdCodecBase::ClearCallState() noexcept {
  bool_as_byte_ = 1;
  net_order_ = 1;
  utf8_ = 0;
  array_mode_ = 0;
  broken_ = false;
  array_has_count_ = 0;
  array_net_order_ = 1;
  array_count_type_ = CMDFIELDTYPE_BYTE;
  array_names_.clear();
  array_fields_.clear();
  array_name_at_.clear();
  // Each pointer is nulled before its Release, so code run by that Release never finds a dangling
  // member.
  if (IZTData* p = std::exchange(code_source_, nullptr)) p->Release();
  if (IZTData* p = std::exchange(decode_target_, nullptr)) p->Release();
  if (IZTBuffer* p = std::exchange(scratch_, nullptr)) p->Release();
  code_pack_.Reset();
  // The packer reads decode_input_ by reference, so it is reset before that vector may be freed.
  decode_pack_.Reset();
  // Room for a typical body stays; a large input's copy does not.
  if (decode_input_.capacity() > kKeptInput) std::vector<BYTE>().swap(decode_input_);
  decode_input_.clear();
}

HRESULT CCmdCodecBase::CodeZTData(IZTData* data, IZTBuffer** ppOut) {
  if (ppOut) *ppOut = nullptr;
  if (!data || !ppOut) return E_INVALIDARG;
  // This test must come before CallScope, whose constructor would wipe the state of the call
  // already running.
  if (in_call_) return E_FAIL;
  CallScope scope(*this);
  try {
    data->AddRef();
    code_source_ = data;
    SetCodeStruct();
    // A break the description caught still fails; an array never closed was
    // never written.
    if (broken_ || array_mode_ != 0) return E_FAIL;
    CZTBuffer out;
    // A description that writes nothing is no failure: the packer is not asked for its output and
    // the caller gets out as it was constructed.
    if (code_pack_.GetBufferOutLen() > 0 && !code_pack_.GetBufferOut(out)) return E_FAIL;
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
  // Every swallowed exception ends here with *ppOut still null, because it is set only just before
  // S_OK. The scope stands outside the try, so its cleanup follows the handlers.
  return E_FAIL;
}

HRESULT CCmdCodecBase::DecodeBuffer(IZTBuffer* in, IZTData** ppOut, IZTData* context) {
  if (ppOut) *ppOut = nullptr;
  if (!in || !ppOut) return E_INVALIDARG;
  if (in_call_) return E_FAIL;
  CallScope scope(*this);
  try {
    if (!Util::Data::CreateZTData(&decode_target_)) return E_FAIL;
    UINT n = 0;
    BYTE* p = nullptr;
    if (FAILED(in->GetSize(&n))) return E_FAIL;
    if (n > 0 && (FAILED(in->GetNativeBuf(&p)) || !p)) return E_FAIL;
    // The copy keeps the bytes in place for the whole call, whatever happens to in. For empty
    // input p stays null and the range is empty.
    decode_input_.assign(p, p + n);
    decode_pack_.SetBufferIn(decode_input_.data(), n, 1);
    SetDecodeStruct(context);
    // Unread input is not an error at this point; a description that minds it can ask
    // IsDecodeReachEnd.
    if (broken_ || array_mode_ != 0) return E_FAIL;
    // This reference is the caller's; the codec's own goes when the scope ends.
    decode_target_->AddRef();
    *ppOut = decode_target_;
    return S_OK;
  } catch (const codec::CodecBroken&) {
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
  return E_FAIL;
}

// Outside a public call this returns normally, so callers must still return after it. Inside one,
// broken_ keeps the failure even if the description catches the exception.
void CCmdCodecBase::BrokenCodec(LPCWSTR) {
  if (!in_call_) return;
  broken_ = true;
  throw codec::CodecBroken{};
}

void CCmdCodecBase::ChangeConfig(int netOrder, int boolAsByte) {
  net_order_ = netOrder;
  bool_as_byte_ = boolAsByte;
}

void CCmdCodecBase::EnableUnicodeString(int on) { utf8_ = on; }

// Copies the settings into the descriptor, so a later change touches only fields declared after
// it. Nonzero becomes 1: ChangeConfig(5, 0) gives netOrder 1 and boolAsByte 0.
codec::internal::FieldDesc CCmdCodecBase::Declare(DWORD kind, DWORD param) const {
  return codec::internal::FieldDesc{kind, param, bool_as_byte_ ? 1u : 0u, net_order_ ? 1u : 0u, utf8_ ? 1u : 0u};
}

// Reads with the type the bag has stored, not one the caller names. A stored Char of -1 comes back
// as 0xFFFFFFFF, which the signed getters turn into -1 again.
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

int CCmdCodecBase::GetCodeNumberSigned(LPCWSTR name) { return static_cast<int>(NumberOf(code_source_, name)); }
DWORD CCmdCodecBase::GetCodeNumberUnsigned(LPCWSTR name) { return NumberOf(code_source_, name); }
int CCmdCodecBase::GetDecodeNumberSigned(LPCWSTR name) { return static_cast<int>(NumberOf(decode_target_, name)); }
DWORD CCmdCodecBase::GetDecodeNumberUnsigned(LPCWSTR name) { return NumberOf(decode_target_, name); }

bool CCmdCodecBase::IsDecodeReachEnd() { return decode_pack_.GetBufferByteLeft() == 0; }

// With 3000000000 bytes left the jumps are 2147483647 and 852516353. A refused jump ends the loop,
// which would otherwise never finish.
void CCmdCodecBase::DecodeSkipAll() {
  // Jumps take an int.
  while (const UINT left = decode_pack_.GetBufferByteLeft())
    if (!decode_pack_.JumpBuf(static_cast<int>(left < INT_MAX ? left : INT_MAX))) break;
}
