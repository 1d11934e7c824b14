// The camera's property page: one slider per control the device offers.
#include <camera/camera.h>

#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <new>
#include <vector>

#include "camera_filter.h"

namespace {

// Edits camera controls live: moving a slider writes to the device at once, while the page keeps
// values to fall back on. OnConnect fetches the two control interfaces, then CreateControls reads
// each entry of kControls through them and records the usable ones in m_rows. OnApplyChanges and
// OnDeactivate work from those rows. OnDeactivate has to run before OnDisconnect, because Set does
// nothing once the interface pointers are null.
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

class CameraPropertyPage final : public CBasePropertyPage {
 public:
  CameraPropertyPage() : CBasePropertyPage("Camera page", nullptr, 0, L"Camera") {}
  ~CameraPropertyPage() override { OnDisconnect(); }

  HRESULT OnConnect(IUnknown* object) override {
    // Either interface may be missing. A failed query leaves its pointer null, and Range, Get and
    // Set check for that, so one interface is enough to connect.
    object->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&m_amp));
    object->QueryInterface(IID_IAMCameraControl, reinterpret_cast<void**>(&m_cam));
    return m_amp || m_cam ? S_OK : E_NOINTERFACE;
  }
  // Clearing the pointers after the release lets the destructor call this again without releasing
  // twice.
  HRESULT OnDisconnect() override {
    if (m_amp) m_amp->Release();
    if (m_cam) m_cam->Release();
    m_amp = nullptr;
    m_cam = nullptr;
    return S_OK;
  }
  // Applying keeps the values; leaving without it puts the start values back.
  HRESULT OnApplyChanges() override {
    for (auto& r : m_rows) r.original = r.slider->value();
    return S_OK;
  }
  // Sliders have already changed the device, so leaving means writing r.original back. With a
  // start value of 10, a slider moved to 30 returns to 10, but after an apply at 30 it stays at
  // 30. The rows are dropped because they hold plain pointers to the page's widgets.
  HRESULT OnDeactivate() override {
    for (auto& r : m_rows) Set(r.spec, r.original);
    m_rows.clear();
    return S_OK;
  }

  void CreateControls(HWND window) override {
    auto* page = static_cast<QWidget*>(window);
    auto* form = new QFormLayout;
    for (const ControlSpec& c : kControls) {
      LONG mn, mx, step, def, flags, value;
      // A control the device does not answer for gets no slider and no row. The test is for S_OK
      // exactly, so other success codes count as unsupported too.
      if (!Range(c, &mn, &mx, &step, &def, &flags) || !Get(c, &value)) continue;
      auto* slider = new QSlider(Qt::Horizontal);
      slider->setObjectName(QString::fromLatin1(c.label));
      slider->setRange(mn, mx);
      slider->setSingleStep(step);
      // The value is set before the signal is connected, so filling the page neither writes to the
      // device nor marks the page dirty.
      slider->setValue(value);
      slider->setMinimumWidth(220);
      auto* shown = new QLabel(QString::number(value));
      shown->setMinimumWidth(40);
      auto* row = new QHBoxLayout;
      row->addWidget(slider);
      row->addWidget(shown);
      form->addRow(QString::fromLatin1(c.label), row);
      m_rows.push_back({c, slider, value, def});
      // The lambda copies c and shown because both are locals of the loop. Using page as the
      // context object ends the connection when the page is destroyed.
      QObject::connect(slider, &QSlider::valueChanged, page, [this, c, shown](int v) {
        Set(c, v);
        SetDirty();
        shown->setText(QString::number(v));
      });
    }
    auto* layout = new QVBoxLayout(page);
    if (m_rows.empty()) layout->addWidget(new QLabel(QStringLiteral("This camera has no adjustable controls.")));
    layout->addLayout(form);
    auto* defaults = new QPushButton(QStringLiteral("Restore Defaults"));
    QObject::connect(defaults, &QPushButton::clicked, page, [this] {
      // Going through the slider reuses the handler above, so the device, the label and the dirty
      // mark all follow. A slider already at its default emits nothing.
      for (auto& r : m_rows) r.slider->setValue(r.def);
    });
    layout->addWidget(defaults, 0, Qt::AlignRight);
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

namespace camera {

HRESULT CreateCameraPropertyPage(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* page = new (std::nothrow) CameraPropertyPage;
  if (!page) return E_OUTOFMEMORY;
  // This reference keeps the page alive during the query. If the query fails, the release below
  // drops the last reference and deletes the page.
  page->NonDelegatingAddRef();
  const HRESULT hr = page->NonDelegatingQueryInterface(iid, object);
  page->NonDelegatingRelease();
  return hr;
}

}  // namespace camera

QDialog* ZtCreateCameraPropertyDialog(QWidget* owner, IUnknown* object) {
  // The class has to be registered first, since the frame is given only its CLSID to create the
  // page from.
  ZtCameraRegisterFilters();
  IUnknown* objects[] = {object};
  QDialog* frame = ZtCreatePropertyFrame(owner, L"Camera Properties", 1, objects, 1, &CLSID_ZtCameraPropertyPage,
                                         nullptr);
  return frame;
}
