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

// Where the video renderer's pictures go. The renderer calls the presenter on
// its streaming thread with the owner window given to its IVideoWindow, the
// picture's rectangle in that window and one bottom-up RGB24 or RGB32 frame;
// the presenter copies what it needs before it returns. Nothing is shown
// while no presenter is set or the renderer has no owner or is hidden.
using ZtVideoPresenter = void (*)(HWND owner, const RECT& rect, const BITMAPINFOHEADER& format, const BYTE* bits);
void ZtMediaSetVideoPresenter(ZtVideoPresenter presenter);

// A video renderer without an owner window shows its pictures in a window of
// its own (unless its AutoShow is off and it is hidden). The own-window
// presenter gets each picture on the streaming thread, keyed by the
// renderer, and a null format and picture when the renderer goes and its
// window with it. Nothing is shown while no own-window presenter is set.
using ZtOwnWindowPresenter = void (*)(const void* renderer, const BITMAPINFOHEADER* format, const BYTE* bits);
void ZtMediaSetOwnWindowPresenter(ZtOwnWindowPresenter presenter);
