// Wave audio over ALSA: wave-in recording with a callback function,
// asynchronous playback of a WAVE sound, and the capture-device table.
//
// Devices are the ALSA capture PCMs that the configuration lists (name hints),
// in hint order. WAVE_MAPPER opens the configuration's "default" PCM. With
// QUENDRIK_TEST_DEVICES=1 a tone-fed test microphone is listed first and the
// mapper opens it: an ALSA file PCM that reads a generated tone and delivers
// it in real time.
#pragma once

#include <win/types.h>

using MMRESULT = UINT;

#define MMSYSERR_NOERROR 0u
#define MMSYSERR_ERROR 1u
#define MMSYSERR_BADDEVICEID 2u
#define MMSYSERR_ALLOCATED 4u
#define MMSYSERR_INVALHANDLE 5u
#define MMSYSERR_NODRIVER 6u
#define MMSYSERR_NOMEM 7u
#define MMSYSERR_INVALFLAG 10u
#define MMSYSERR_INVALPARAM 11u
#define WAVERR_BADFORMAT 32u
#define WAVERR_STILLPLAYING 33u
#define WAVERR_UNPREPARED 34u

#define WAVE_MAPPER (static_cast<UINT>(-1))

#define CALLBACK_TYPEMASK 0x00070000u
#define CALLBACK_NULL 0x00000000u
#define CALLBACK_FUNCTION 0x00030000u

#define WIM_OPEN 0x3BEu
#define WIM_CLOSE 0x3BFu
#define WIM_DATA 0x3C0u

#define WHDR_DONE 0x00000001u
#define WHDR_PREPARED 0x00000002u
#define WHDR_INQUEUE 0x00000010u

struct HWAVEIN__;
using HWAVEIN = HWAVEIN__*;
using LPHWAVEIN = HWAVEIN*;

struct WAVEHDR {
  LPSTR lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  DWORD_PTR reserved;
};
using LPWAVEHDR = WAVEHDR*;
using PWAVEHDR = WAVEHDR*;

// Called on the device's own thread. It must not call the waveIn functions.
using WAVEINPROC = void (*)(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                            DWORD_PTR param2);

#define MAXPNAMELEN 32
struct WAVEINCAPSA {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  CHAR szPname[MAXPNAMELEN];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
};
using LPWAVEINCAPSA = WAVEINCAPSA*;

UINT waveInGetNumDevs();
MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, LPWAVEINCAPSA caps, UINT size);

// Opens a PCM format (8 or 16 bits, 1 or 2 channels). Only CALLBACK_FUNCTION
// and CALLBACK_NULL are supported. The device is idle until waveInStart.
MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, const WAVEFORMATEX* format,
                    DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size);
MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size);
// Queues an empty buffer; filled buffers come back in queue order through
// WIM_DATA with WHDR_DONE set and dwBytesRecorded filled in.
MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT size);
MMRESULT waveInStart(HWAVEIN device);
// Stops recording; a partly filled buffer comes back with what it holds,
// empty buffers stay queued. Returns once that buffer has been delivered.
MMRESULT waveInStop(HWAVEIN device);
// Stops recording and hands every queued buffer back.
MMRESULT waveInReset(HWAVEIN device);
// Fails with WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveInClose(HWAVEIN device);

// PlaySound: plays a WAVE sound (a RIFF/WAVE image in memory, SND_MEMORY) of
// 8- or 16-bit PCM on the default output. SND_ASYNC returns at once; a new
// sound, or a null sound, ends the one that plays. The image is copied first,
// so the caller's memory may go away at once. FALSE when the image is no
// playable WAVE sound or no output opens.
#define SND_SYNC 0x0000u
#define SND_ASYNC 0x0001u
#define SND_NODEFAULT 0x0002u
#define SND_MEMORY 0x0004u
BOOL PlaySoundA(LPCSTR sound, HMODULE module, DWORD flags);
inline BOOL PlaySound(LPCSTR sound, HMODULE module, DWORD flags) {
  return PlaySoundA(sound, module, flags);
}
