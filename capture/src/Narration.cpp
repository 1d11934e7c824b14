#include <capture/Narration.h>

int CNarration::EnumAudioDevices() {
  m_devices.clear();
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
