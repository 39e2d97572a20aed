// IStream and the memory stream of CreateStreamOnHGlobal.
//
// The stream keeps a real current position, as Windows does: Write and Read move it, a fresh stream starts
// at 0, and nothing seeks on the caller's behalf (code that reads back what it wrote must Seek to 0 first).
// Writing past the end grows the stream; reading at or past the end reads 0 bytes and answers S_OK (S_FALSE
// when fewer bytes than asked were read, as the memory stream does). Seek before the start answers
// STG_E_INVALIDFUNCTION and leaves the position. The stream is not shared between threads.
//
// Stand-in: the HGLOBAL argument must be null (a fresh, growing block); fDeleteOnRelease is accepted and the
// block always belongs to the stream.
#pragma once

#include <unknwn.h>
#include <wtypes.h>

typedef void* HGLOBAL;

#ifndef ULARGE_INTEGER_DEFINED
#define ULARGE_INTEGER_DEFINED
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};
#endif

#define STG_E_INVALIDFUNCTION static_cast<HRESULT>(0x80030001L)
#define STG_E_INVALIDPOINTER static_cast<HRESULT>(0x80030009L)
#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1

enum STREAM_SEEK { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
};

// {0000000C-0000-0000-C000-000000000046}
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IStream : public IUnknown {
 public:
  static constexpr IID iid = IID_IStream;
  virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
};

// The new stream holds one reference for the caller.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, IStream** ppstm);
