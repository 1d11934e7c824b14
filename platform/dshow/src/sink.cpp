/*
 * Lets a sink answer position queries through one CPosPassThru, created on first use and kept
 * until the destructor releases it.
 */
#include <dshow/sink.h>

CBaseSink::~CBaseSink() {
  if (m_pPosition != nullptr) m_pPosition->NonDelegatingRelease();
}

HRESULT CBaseSink::QueryUpstreamPosition(LPCSTR name, IUnknown* owner, IPin* pin, REFIID riid, void** ppv) {
  if (m_pPosition == nullptr) {
    const HRESULT hr = CPosPassThru::Create(name, owner, pin, &m_pPosition);
    if (FAILED(hr)) return hr;
  }
  return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
}
