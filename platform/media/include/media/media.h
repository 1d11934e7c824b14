// The system filters of the media layer over FFmpeg: the file and Windows
// Media sources, the demultiplexers (AVI, MPEG-1 system, WAVE, QuickTime, DV,
// MPEG-2 program), the decoders of the engine's classification table, the
// video and audio renderers and the media detector.
#pragma once

#include <media/qedit.h>
#include <media/wmsdk.h>

// Makes every class creatable by its CLSID and lists the filters with the
// filter mapper at the merits of the filters they stand for. Idempotent.
void ZtMediaRegisterFilters();
