#include <capture/Narration.h>

#include <audio/mmsystem.h>

#include <algorithm>
#include <cstring>

int CNarration::EnumAudioDevices() {
  m_devices.clear();
  const UINT count = std::min<UINT>(waveInGetNumDevs(), 128);
  for (UINT i = 0; i < count; ++i) {
    WAVEINCAPSA caps{};
    if (waveInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR)
      m_devices << QString::fromLocal8Bit(caps.szPname, static_cast<int>(strnlen(caps.szPname, MAXPNAMELEN)));
  }
  return DeviceCount();
}

void CNarration::UpdateRecordControls() {
  const bool devices = DeviceCount() > 0;
  m_host.EnableControl(20172, devices && m_nRecordState == 0);
  m_host.EnableControl(20173, m_nRecordState != 0);
  m_host.EnableControl(20174, devices);
  m_host.EnableControl(20255, true);
  m_host.EnableControl(20256, true);
}
