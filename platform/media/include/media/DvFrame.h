// DV frames: their line system, the sound in their audio DIF blocks (two
// channels of 16-bit linear samples at 48000, 44100 or 32000 Hz, shuffled as
// the format lays them, with an AAUX source pack and a source-control pack in
// every DIF sequence) and the packs that describe them. The DV Mux lays the
// sound into the frames of a type-1 DV stream with it.
#pragma once

#include <dshow/types.h>
#include <win/types.h>

#include <cstddef>
#include <cstdint>

namespace media {

// Bytes of one DV frame of the 525-line (NTSC) and the 625-line (PAL) system.
constexpr size_t kDvNtscFrameBytes = 120000;
constexpr size_t kDvPalFrameBytes = 144000;

// True when the frame's header block says 625 lines (PAL).
bool DvFrameIsPal(const BYTE* frame, size_t size);

// Samples per channel that frame number `frame` of a movie carries, so that
// the frames from the first hold the sound at `rate` without drift.
int DvSamplesInFrame(std::int64_t frame, int rate, bool pal);

// Writes `count` stereo samples (interleaved, native 16-bit) into the audio
// DIF blocks of a whole DV frame of `size` bytes; the slots past `count` hold
// silence. False, with the frame untouched, for a size that is no DV frame,
// a rate that DV does not carry, or more samples than the frame holds.
bool DvPackAudio(BYTE* frame, size_t size, int rate, const std::int16_t* samples, int count);

// The packs that describe the frame, into the DVINFO format of an
// interleaved DV stream: the sound's source and source-control packs of both
// halves of the frame, then the video's; each the four bytes after its pack
// header, the first in the lowest byte; 0 for a pack the frame lacks.
void DvFramePacks(const BYTE* frame, size_t size, DVINFO* info);

}  // namespace media
