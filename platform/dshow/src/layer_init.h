// One-time registration of the layer's own classes with COM.
#pragma once

namespace dshow_detail {
void EnsureLayerInit();
}
