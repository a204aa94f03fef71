// Growable in-memory IStream.
#include <nimbic/platform/stream.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

// Clones share the bytes and have their own position.
class MemoryStream final : public IStream {
 public:
  explicit MemoryStream(std::shared_ptr<std::vector<unsigned char>> bytes) : bytes_(std::move(bytes)) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *ppv = static_cast<IStream*>(this);
      // The pointer handed out carries its own reference, which the caller must release.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    // The count is held in a local because no member may be touched after the delete.
    if (!n) delete this;
    return n;
  }

  HRESULT Read(void* buffer, ULONG cb, ULONG* read) override {
    if (!buffer && cb) return STG_E_INVALIDPOINTER;
    std::size_t size = bytes_->size();
    // The position can lie past the end, after a Seek or after a clone shrank the shared bytes;
    // testing it first keeps the unsigned subtraction from wrapping.
    std::size_t n = pos_ >= size ? 0 : std::min<std::size_t>(cb, size - pos_);
    if (n) std::memcpy(buffer, bytes_->data() + pos_, n);
    pos_ += n;
    if (read) *read = static_cast<ULONG>(n);
    // A short read is a success with S_FALSE: asking for 10 bytes with 4 left copies 4 and reports
    // 4.
    return n < cb ? S_FALSE : S_OK;
  }

  HRESULT Write(const void* buffer, ULONG cb, ULONG* written) override {
    if (!buffer && cb) return STG_E_INVALIDPOINTER;
    if (written) *written = 0;
    // Returns before the resize, so an empty write past the end does not grow the stream.
    if (!cb) return S_OK;
    std::size_t end = pos_ + cb;
    // Catches wrap-around of the unsigned sum, which would otherwise pass for a small end.
    if (end < pos_) return E_OUTOFMEMORY;
    try {
      // Writing beyond the end fills the gap with zeros: with size 4 and position 6, a 2-byte
      // write gives size 8 with bytes 4 and 5 zero. A write inside the data overwrites and never
      // shrinks it.
      if (end > bytes_->size()) bytes_->resize(end);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    std::memcpy(bytes_->data() + pos_, buffer, cb);
    pos_ = end;
    if (written) *written = cb;
    return S_OK;
  }

  HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) override {
    long long base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<long long>(pos_); break;
      case STREAM_SEEK_END: base = static_cast<long long>(bytes_->size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    long long target;
    // With size 10, a move of -3 from the end gives 7, while -11 gives -1 and is refused with the
    // position unchanged. A target past the end is accepted; the bytes grow only when something is
    // written there.
    if (__builtin_add_overflow(base, move, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    pos_ = static_cast<std::size_t>(target);
    if (newPosition) *newPosition = pos_;
    return S_OK;
  }

  HRESULT SetSize(ULONGLONG size) override {
    // Sizes above 4294967295 are refused before any allocation is tried.
    if (size > std::numeric_limits<std::uint32_t>::max()) return E_OUTOFMEMORY;
    try {
      // Growth adds zero bytes and shrinking drops the tail, for all clones at once. No position
      // is moved, so one may end up past the new end.
      bytes_->resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT CopyTo(IStream* dest, ULONGLONG cb, ULONGLONG* read, ULONGLONG* written) override {
    if (!dest) return STG_E_INVALIDPOINTER;
    std::size_t size = bytes_->size();
    std::size_t n = pos_ >= size ? 0 : static_cast<std::size_t>(std::min<ULONGLONG>(cb, size - pos_));
    ULONG w = 0;
    HRESULT hr = n ? dest->Write(bytes_->data() + pos_, static_cast<ULONG>(n), &w) : S_OK;
    pos_ += n;
    if (read) *read = n;
    if (written) *written = w;
    return hr;
  }

  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  // Region locking is not offered, so both calls report an invalid function.
  HRESULT LockRegion(ULONGLONG, ULONGLONG, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULONGLONG, ULONGLONG, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    // No name is ever returned, whatever the flags ask for, so the caller has nothing to free.
    stat->pwcsName = nullptr;
    stat->type = 2;  // stream
    stat->cbSize = bytes_->size();
    return S_OK;
  }

  HRESULT Clone(IStream** stream) override {
    if (!stream) return STG_E_INVALIDPOINTER;
    auto* c = new (std::nothrow) MemoryStream(bytes_);
    if (!c) return E_OUTOFMEMORY;
    // The clone starts where this stream stands, then moves independently.
    c->pos_ = pos_;
    *stream = c;
    return S_OK;
  }

 private:
  // Private, so that the stream can only be destroyed through Release.
  ~MemoryStream() = default;

  // Starts at 1: the creator already owns a reference and must not call AddRef for it.
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<std::vector<unsigned char>> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

// On success the caller owns the single reference to an empty stream positioned at 0.
HRESULT CreateMemoryStream(IStream** stream) {
  if (!stream) return E_POINTER;
  auto bytes = std::make_shared<std::vector<unsigned char>>();
  auto* s = new (std::nothrow) MemoryStream(std::move(bytes));
  if (!s) return E_OUTOFMEMORY;
  *stream = s;
  return S_OK;
}
