// The camera's property frame: one slider per control the device offers.
#include <camera/camera.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <vector>

namespace {

struct ControlSpec {
  bool camera;  // IAMCameraControl, else IAMVideoProcAmp
  LONG property;
  const char* label;
};
const ControlSpec kControls[] = {
    {false, VideoProcAmp_Brightness, "Brightness"}, {false, VideoProcAmp_Contrast, "Contrast"},
    {false, VideoProcAmp_Saturation, "Saturation"}, {false, VideoProcAmp_Hue, "Hue"},
    {false, VideoProcAmp_Gain, "Gain"},             {false, VideoProcAmp_WhiteBalance, "White balance"},
    {true, CameraControl_Exposure, "Exposure"},
};

class CameraPropertyDialog final : public QDialog {
 public:
  CameraPropertyDialog(QWidget* owner, IUnknown* object) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Camera Properties"));
    if (object) {
      object->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&m_amp));
      object->QueryInterface(IID_IAMCameraControl, reinterpret_cast<void**>(&m_cam));
    }
    auto* form = new QFormLayout;
    for (const ControlSpec& c : kControls) {
      LONG mn, mx, step, def, flags, value;
      if (!Range(c, &mn, &mx, &step, &def, &flags) || !Get(c, &value)) continue;
      auto* slider = new QSlider(Qt::Horizontal);
      slider->setObjectName(QString::fromLatin1(c.label));
      slider->setRange(mn, mx);
      slider->setSingleStep(step);
      slider->setValue(value);
      slider->setMinimumWidth(220);
      auto* shown = new QLabel(QString::number(value));
      shown->setMinimumWidth(40);
      auto* row = new QHBoxLayout;
      row->addWidget(slider);
      row->addWidget(shown);
      form->addRow(QString::fromLatin1(c.label), row);
      m_rows.push_back({c, slider, value, def});
      connect(slider, &QSlider::valueChanged, this, [this, c, shown](int v) {
        Set(c, v);
        shown->setText(QString::number(v));
      });
    }
    auto* layout = new QVBoxLayout(this);
    if (m_rows.empty()) layout->addWidget(new QLabel(QStringLiteral("This camera has no adjustable controls.")));
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                         QDialogButtonBox::RestoreDefaults);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this, [this] {
      for (auto& r : m_rows) r.slider->setValue(r.def);
    });
    layout->addWidget(buttons);
  }
  ~CameraPropertyDialog() override {
    if (m_amp) m_amp->Release();
    if (m_cam) m_cam->Release();
  }
  void reject() override {
    for (auto& r : m_rows) Set(r.spec, r.original);
    QDialog::reject();
  }

 private:
  struct Row {
    ControlSpec spec;
    QSlider* slider;
    LONG original, def;
  };
  bool Range(const ControlSpec& c, LONG* a, LONG* b, LONG* s, LONG* d, LONG* f) {
    if (c.camera) return m_cam && m_cam->GetRange(c.property, a, b, s, d, f) == S_OK;
    return m_amp && m_amp->GetRange(c.property, a, b, s, d, f) == S_OK;
  }
  bool Get(const ControlSpec& c, LONG* v) {
    LONG flags;
    if (c.camera) return m_cam && m_cam->Get(c.property, v, &flags) == S_OK;
    return m_amp && m_amp->Get(c.property, v, &flags) == S_OK;
  }
  void Set(const ControlSpec& c, LONG v) {
    if (c.camera) {
      if (m_cam) m_cam->Set(c.property, v, CameraControl_Flags_Manual);
    } else if (m_amp) {
      m_amp->Set(c.property, v, VideoProcAmp_Flags_Manual);
    }
  }

  IAMVideoProcAmp* m_amp = nullptr;
  IAMCameraControl* m_cam = nullptr;
  std::vector<Row> m_rows;
};

}  // namespace

QDialog* ZtCreateCameraPropertyDialog(QWidget* owner, IUnknown* object) {
  return new CameraPropertyDialog(owner, object);
}

HRESULT OleCreatePropertyFrame(HWND owner, UINT, UINT, LPCOLESTR caption, ULONG cObjects, IUnknown** ppUnk,
                               ULONG cPages, const CLSID* pPages, DWORD, DWORD, void*) {
  if (cObjects == 0 || !ppUnk || !ppUnk[0]) return E_INVALIDARG;
  bool ours = false;
  for (ULONG i = 0; i < cPages && pPages; ++i) ours = ours || pPages[i] == CLSID_ZtCameraPropertyPage;
  if (!ours) return E_NOTIMPL;
  QDialog* dialog = ZtCreateCameraPropertyDialog(static_cast<QWidget*>(owner), ppUnk[0]);
  if (caption && *caption) dialog->setWindowTitle(QString::fromWCharArray(caption));
  dialog->exec();
  delete dialog;
  return S_OK;
}
