// The DV splitter: interleaved DV frames in, DV video and PCM audio out.
#include "filters.h"

namespace media {

HRESULT CreateDvSplitter(REFIID, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return E_NOTIMPL;
}

}  // namespace media
