// The memory stream of CreateStreamOnHGlobal (objidl.h).
#include <objidl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

// A stream over a growable byte vector with its own read/write position. It starts with one
// reference, and the last Release deletes it.
class memory_stream final : public IStream {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IStream)) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    // The position may lie past the end after a Seek; then nothing is available.
    const std::size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const std::size_t n = std::min<std::size_t>(cb, available);
    if (n != 0) std::memcpy(pv, bytes_.data() + position_, n);
    position_ += n;
    if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(n);
    // S_FALSE whenever fewer bytes than asked were read: asking for 10 at the end gives 0 bytes
    // and S_FALSE.
    return n == cb ? S_OK : S_FALSE;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    try {
      // A write past the end grows the vector with zeros in the gap: with 19 bytes, position 21
      // and 1 byte written, the size becomes 22.
      if (bytes_.size() < position_ + cb) bytes_.resize(position_ + cb);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (cb != 0) std::memcpy(bytes_.data() + position_, pv, cb);
    position_ += cb;
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* new_position) override {
    long long base = 0;
    switch (origin) {
      case STREAM_SEEK_SET:
        base = 0;
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<long long>(position_);
        break;
      case STREAM_SEEK_END:
        base = static_cast<long long>(bytes_.size());
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    const long long target = base + move.QuadPart;
    // Refuses a negative target and a positive move whose sum wrapped below base.
    if (target < 0 || (move.QuadPart > 0 && target < base)) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<std::size_t>(target);
    if (new_position != nullptr) new_position->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    // Anything above the 32-bit range is refused as out of memory; the position is left where it
    // was.
    if (size.QuadPart > std::numeric_limits<std::uint32_t>::max()) return E_OUTOFMEMORY;
    try {
      bytes_.resize(static_cast<std::size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // Only the name, type and size are filled; the other fields keep what the caller had.
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    stat->pwcsName = nullptr;
    stat->type = 2;  // STGTY_STREAM
    stat->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }

 private:
  // Private, so only Release can delete the object.
  ~memory_stream() override = default;
  // The initial 1 is the reference returned by CreateStreamOnHGlobal.
  std::atomic<ULONG> references_{1};
  std::vector<unsigned char> bytes_;
  std::size_t position_ = 0;
};

}  // namespace

// On every failure *ppstm ends up null.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL, IStream** ppstm) {
  if (ppstm == nullptr) return E_INVALIDARG;
  *ppstm = nullptr;
  if (hGlobal != nullptr) return E_INVALIDARG;  // only fresh blocks here
  *ppstm = new (std::nothrow) memory_stream;
  return *ppstm != nullptr ? S_OK : E_OUTOFMEMORY;
}
