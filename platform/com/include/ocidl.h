// Connection points: how an event source hands its events to the sinks that advised on it.
//
// A source offers IConnectionPointContainer; FindConnectionPoint (the sink interface's IID) answers the point,
// CONNECT_E_NOCONNECTION for an interface it has no events of. Advise takes a sink (queried for the point's
// interface; CONNECT_E_CANNOTCONNECT when it has none) and answers a cookie (never 0); Unadvise of a cookie
// that is not advised answers CONNECT_E_NOCONNECTION. Events go to the sinks on the source's thread, in the
// order they advised; a sink unadvised during an event gets no later one.
#pragma once

#include <unknwn.h>

#define CONNECT_E_NOCONNECTION static_cast<HRESULT>(0x80040200L)
#define CONNECT_E_CANNOTCONNECT static_cast<HRESULT>(0x80040202L)

class IConnectionPoint : public IUnknown {
 public:
  static constexpr IID iid = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) = 0;
};

class IConnectionPointContainer : public IUnknown {
 public:
  static constexpr IID iid = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};
