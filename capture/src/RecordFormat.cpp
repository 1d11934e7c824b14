/*
 * Turns a format index into a PCM format: the quotient by 4 picks the rate and the remainder the
 * layout, so 7 gives 44100 Hz, 16-bit stereo.
 */
#include <capture/RecordFormat.h>

void GetAudioFormat(int index, WAVEFORMATEX* f) {
  static const DWORD kRates[] = {48000, 44100, 22050, 11025, 8000};
  // A negative index leaves the format untouched.
  if (index < 0) return;
  const int rate = index / 4;
  if (rate <= 4) f->nSamplesPerSec = kRates[rate];
  const int layout = index % 4;
  f->wFormatTag = WAVE_FORMAT_PCM;
  f->wBitsPerSample = (layout == 1 || layout == 3) ? 16 : 8;
  f->nChannels = layout >= 2 ? 2 : 1;
  f->nBlockAlign = static_cast<WORD>(f->wBitsPerSample / 8 * f->nChannels);
  f->nAvgBytesPerSec = f->nSamplesPerSec * f->nBlockAlign;
  f->cbSize = 0;
}
