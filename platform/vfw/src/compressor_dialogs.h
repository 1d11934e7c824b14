// The settings and about boxes of the listed video compressors.
#pragma once

#include <vfw/compressors.h>
#include <win/types.h>

// Modal, over parent (a QWidget*, or NULL).
void ZtShowCompressorDialog(HWND parent, const ZtCompressorInfo& info, bool about);
