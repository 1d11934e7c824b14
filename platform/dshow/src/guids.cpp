// The layer's GUIDs, defined once.
#define INITGUID
#include <dshow/guids.h>

#define DS_GUID(name, l, w1, w2, b0, b1, b2, b3, b4, b5, b6, b7) \
  DEFINE_GUID(name, l, w1, w2, b0, b1, b2, b3, b4, b5, b6, b7);
#define DS_FOURCC_GUID(name, fourcc) \
  DEFINE_GUID(name, fourcc, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
#include <dshow/guid_list.h>

bool IsFourccGuid(const GUID& g, DWORD* fourcc) {
  const GUID base = FourccGuid(0);
  if (g.Data2 != base.Data2 || g.Data3 != base.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (g.Data4[i] != base.Data4[i]) return false;
  if (fourcc) *fourcc = g.Data1;
  return true;
}

#include "layer_init.h"

namespace {
// Every user of the layer links this unit (it holds the GUIDs), so the layer's
// classes are registered before main runs.
[[maybe_unused]] const bool g_layerRegistered = (dshow_detail::EnsureLayerInit(), true);
}
