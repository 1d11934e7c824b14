// The narration formats by index: index / 4 picks the rate (48000, 44100,
// 22050, 11025, 8000 Hz), index % 4 the layout (8-bit mono, 16-bit mono,
// 8-bit stereo, 16-bit stereo). The studio records with index 11.
#pragma once

#include <win/types.h>

constexpr int kNarrationFormatIndex = 11;

// Fills a PCM format from the index; a rate quotient above 4 leaves the
// format's rate as it was.
void GetAudioFormat(int index, WAVEFORMATEX* format);
