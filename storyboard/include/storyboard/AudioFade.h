// Volume and fades of the background music, applied by the engine's audio
// converter block by block: one gain per block, 16-bit samples limited to
// -32767..32767.
#pragma once

#include <engine/ZtObject.h>

#include <win/types.h>

#include <vector>

class CAudioFade : public CObject {
 public:
  CAudioFade(double fadeIn, double fadeOut, double volume)
      : m_dFadeIn(fadeIn), m_dFadeOut(fadeOut), m_dVolume(volume) {}
  ~CAudioFade() override = default;

  // Converts one block of `bytes` bytes at `position` seconds into a clip of
  // `length` seconds; the result stays valid until the next block.
  void* Convert(const void* samples, int bytes, int* outBytes, double position, double length);
  // The gain of a block at the position.
  double Gain(double position, double length) const;

  double m_dFadeIn;
  double m_dFadeOut;
  double m_dVolume;

 private:
  std::vector<BYTE> m_buffer;  // grows to the largest block seen
};

// The engine converter's callbacks; the client object is the CAudioFade.
WAVEFORMATEX* AudioFadeFormatCallback(void* client, const WAVEFORMATEX* format);
void* AudioFadeConvertCallback(void* client, void* samples, int bytes, int* outBytes, double position,
                               double length);
