#include <capture/CameraCapture.h>

CCameraCapture::CCameraCapture(IStudioHost& host, CLiveStore& live) : m_host(host), m_live(live) {}

CCameraCapture::~CCameraCapture() = default;

void CCameraCapture::EnumDevices(QStringList& names) const { names.clear(); }

void CCameraCapture::StartCamera() {
  QStringList names;
  EnumDevices(names);
  if (!names.isEmpty()) SelectCamera(0);
}

void CCameraCapture::SelectCamera(int index) {
  QStringList names;
  EnumDevices(names);
  m_bCameraOn = index >= 0 && index < names.size();
  m_strCameraName = m_bCameraOn ? names[index].left(79) : QString();
}

void CCameraCapture::OnPreviewTimer() {
  // Without a camera the placeholder stands in for the live picture.
  m_bPreviewPainted = true;
  m_host.Repaint(20004);
}
