/*
 * Shows the properties of a media, AVI or MPEG file in modeless dialogs. The base class builds one
 * read-only edit per id and label pair; a fill method probes the file, writes texts into m_fields
 * by control id, and only then calls UpdateData to copy them to the edits and shows the window. A
 * failed probe, WM_CLOSE and a window close all end in OnCancel, which clears the matching global
 * pointer and schedules deletion. Windows must therefore be created with new, and callers must
 * expect them to vanish.
 */
#include <controls/MediaInfoDlg.h>

#include <ui/format.h>

#include <QCloseEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>
#include <cmath>
#include <vector>

CMediaInfoDlg* g_ZtMediaInfoDlg = nullptr;
CAviInfoDlg* g_ZtAviInfoDlg = nullptr;
CMpegInfoDlg* g_ZtMpegInfoDlg = nullptr;

namespace {
// Truncation toward zero that stays defined for any double.
int TruncToInt(double v) {
  // NaN fails both comparisons below, so it has to be caught first.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// Hours are not wrapped at a day: 3725 gives 01:02:05 and 90000 gives 25:00:00.
QString FormatHms(int s) { return ZtFormat("%02d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60); }

// An engine text: from the current resource module, else the engine's own tables.
QString EngineString(UINT id) {
  bool found = false;
  // The flag tells a missing string from one that is present but empty.
  const QString s = ZtLoadString(id, AfxGetResourceHandle(), &found);
  return found ? s : ZtLoadString(id, ZtBuiltinResources("zteerc"));
}

constexpr int kHiddenStatic = 1073, kHiddenEdit = 1074;

// Clears the global only while it still points to this window, so a late destructor cannot drop a
// newer window that has taken its place.
template <class T>
void ClearIf(T*& pointer, T* self) {
  if (pointer == self) pointer = nullptr;
}
}  // namespace

QString ZtFormatInfoFileSize(LONGLONG size) {
  // A size the file system did not give.
  if (size < 0) return "Unknown";
  // 1572864 gives 1.50 MB, while 1536 gives 1 KB because the division drops the remainder.
  if (size >= 1048576) return ZtFormat("%.2f MB", static_cast<double>(size) / 1048576.0);
  if (size >= 1024) return ZtFormat("%d KB", static_cast<int>(size / 1024));
  return ZtFormat("%d byte", static_cast<int>(std::max<LONGLONG>(size, INT_MIN)));
}

QString ZtFormatInfoDuration(double seconds) {
  // Counts whole sixtieths of a second first: 61.5 becomes 3690, then 61 seconds, shown as
  // 00:01:01. The clamp applies to the sixtieths, so the result stops growing at INT_MAX / 60
  // seconds.
  const int sixtieths = TruncToInt(seconds * 60.0);
  return FormatHms(sixtieths / 60);
}

QString ZtFormatMpegDuration(double seconds) { return FormatHms(TruncToInt(seconds)); }

// ---------------------------------------------------------------------------

CInfoDlgBase::CInfoDlgBase(QWidget* parent, const QString& caption, const std::vector<std::pair<int, QString>>& rows,
                           bool hiddenPair)
    : QDialog(parent) {
  LiveWindows().insert(this);
  setWindowTitle(caption);
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  for (const auto& [id, label] : rows) {
    auto* edit = new QLineEdit(this);
    edit->setReadOnly(true);
    edit->setMinimumWidth(260);
    SetDlgCtrlID(edit, id);
    form->addRow(label, edit);
    // Creates an empty entry, so UpdateData also blanks a row that a fill method leaves unset.
    m_fields[id];
  }
  // These two controls get no m_fields entry, so UpdateData does not touch them. The AVI and MPEG
  // fill methods hide them before showing the window.
  if (hiddenPair) {
    auto* s = new QLabel(this);
    SetDlgCtrlID(s, kHiddenStatic);
    auto* e = new QLineEdit(this);
    SetDlgCtrlID(e, kHiddenEdit);
    layout->addWidget(s);
    layout->addWidget(e);
  }
  auto* ok = new QPushButton("OK", this);
  SetDlgCtrlID(ok, IDOK);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &CInfoDlgBase::accept);
  layout->addWidget(ok, 0, Qt::AlignRight);
}

// Reads the control, not m_fields, so it returns what UpdateData last copied; an unknown id gives
// an empty string.
QString CInfoDlgBase::FieldText(int controlId) const {
  auto* edit = GetDlgItemAs<QLineEdit>(this, controlId);
  return edit ? edit->text() : QString();
}

void CInfoDlgBase::UpdateData() {
  for (const auto& [id, text] : m_fields)
    if (auto* edit = GetDlgItemAs<QLineEdit>(this, id)) edit->setText(text);
}

void CInfoDlgBase::EmptyFields() {
  for (auto& field : m_fields) field.second.clear();
}

void CInfoDlgBase::HideHiddenPair() {
  for (int id : {kHiddenStatic, kHiddenEdit})
    if (QWidget* w = GetDlgItem(this, id)) w->hide();
}

bool CInfoDlgBase::event(QEvent* e) {
  if (CMessageEvent* m = IsMessage(e)) {
    if (m->message == WM_CLOSE) {
      OnCancel();
      return true;
    }
  }
  return QDialog::event(e);
}

void CInfoDlgBase::closeEvent(QCloseEvent* e) {
  e->accept();
  OnCancel();
}

// Called last by each OnCancel. The window leaves the live set at once, although the object exists
// until the event loop handles deleteLater; deleting it here would destroy it inside its own event
// handler.
void CInfoDlgBase::EndAsCancelled() {
  setResult(QDialog::Rejected);
  hide();
  // Destroyed once the event that ended it is done; a client that kept the
  // window may still pass it back (ZtIsLiveInfoWindow tells it is gone).
  LiveWindows().erase(this);
  deleteLater();
}

// Built on first use and shared by all info windows. It has no lock, so it belongs to the GUI
// thread.
std::set<const QWidget*>& CInfoDlgBase::LiveWindows() {
  static std::set<const QWidget*> live;
  return live;
}

// Covers windows destroyed without EndAsCancelled, for example by their parent; erasing an absent
// entry does nothing.
CInfoDlgBase::~CInfoDlgBase() { LiveWindows().erase(this); }

// Looks up the address without dereferencing it, so a pointer to a window already deleted may be
// passed.
bool ZtIsLiveInfoWindow(const QWidget* window) { return window && CInfoDlgBase::LiveWindows().count(window) > 0; }

// ---------------------------------------------------------------------------

namespace {
// The nine fields of the general dialog, shared by the AVI dialog.
std::vector<std::pair<int, QString>> MediaRows() {
  // An id has its meaning within one dialog only: 1075 is the audio format here but the duration
  // in the MPEG dialog.
  return {{1061, "File name:"},   {1065, "Width:"},        {1066, "Height:"},
          {1067, "Frame rate:"},  {1071, "Channels:"},     {1072, "Sample rate:"},
          {1075, "Audio format:"}, {1062, "File size:"},   {1076, "Duration:"}};
}
std::vector<std::pair<int, QString>> AviRows() {
  auto rows = MediaRows();
  rows.push_back({1063, "Type:"});
  rows.push_back({1069, "Video codec:"});
  return rows;
}
}  // namespace

void CInfoDlgBase::FillVideo(IZtMediaFileInfo* file) {
  // Returning early leaves the three rows blank, since the callers have emptied the fields.
  if (!file->HasVideo()) return;
  Field(1065) = ZtFormat("%d", file->GetWidth());
  Field(1066) = ZtFormat("%d", file->GetHeight());
  Field(1067) = ZtFormat("%4.2f", file->GetFrameRate());
}

void CInfoDlgBase::FillAudioSizeDuration(IZtMediaFileInfo* file) {
  if (file->HasAudio()) {
    const WAVEFORMATEX* wf = file->GetAudioFormat();
    // A missing format counts as 0 channels and 0 Hz. The two string ids are those the MPEG dialog
    // uses for modes 0 and 3.
    const WORD channels = wf ? wf->nChannels : 0;
    Field(1071) = EngineString(channels >= 2 ? 1056 : 1059);
    Field(1072) = ZtFormat("%d Hz", wf ? static_cast<int>(wf->nSamplesPerSec) : 0);
    Field(1075) = file->GetAudioFormatName();
  }
  Field(1062) = ZtFormatInfoFileSize(file->GetFileSize());
  Field(1076) = ZtFormatInfoDuration(file->GetDuration());
}

CMediaInfoDlg::CMediaInfoDlg(QWidget* parent) : CInfoDlgBase(parent, "Media File Properties", MediaRows(), false) {}

CMediaInfoDlg::~CMediaInfoDlg() { ClearIf(g_ZtMediaInfoDlg, this); }

void CMediaInfoDlg::OnCancel() {
  ClearIf(g_ZtMediaInfoDlg, this);
  EndAsCancelled();
}

// Returns 1 once the window is shown. A null file returns 0 and leaves the window and its edits as
// they were; a failed probe returns 0 and ends the window, so the caller must not go on using it.
BOOL CMediaInfoDlg::Fill(IZtMediaFileInfo* file) {
  EmptyFields();
  if (!file) return 0;
  Field(1061) = file->GetName();
  if (!file->Probe()) {
    OnCancel();
    return 0;
  }
  FillVideo(file);
  FillAudioSizeDuration(file);
  UpdateData();
  show();
  return 1;
}

// ---------------------------------------------------------------------------

CAviInfoDlg::CAviInfoDlg(QWidget* parent)
    : CInfoDlgBase(parent, "AVI File Properties", AviRows(), true) {}

CAviInfoDlg::~CAviInfoDlg() { ClearIf(g_ZtAviInfoDlg, this); }

// The global goes first, so nobody picks up a window that is about to be deleted.
void CAviInfoDlg::OnCancel() {
  ClearIf(g_ZtAviInfoDlg, this);
  EndAsCancelled();
}

// Follows the same steps and return values as CMediaInfoDlg::Fill, and adds the type and the
// codec.
BOOL CAviInfoDlg::Fill(IZtAviFileInfo* file) {
  EmptyFields();
  HideHiddenPair();
  if (!file) return 0;
  Field(1061) = file->GetName();
  if (!file->Probe()) {
    OnCancel();
    return 0;
  }
  if (file->IsDv())
    Field(1063) = file->IsDvType1() ? "DV-AVI Type1" : "DV-AVI Type2";
  else
    Field(1063) = "AVI (" + file->GetVideoHandler() + ")";
  FillVideo(file);
  if (file->HasVideo()) Field(1069) = file->GetCodecDescription();
  FillAudioSizeDuration(file);
  UpdateData();
  show();
  return 1;
}

// ---------------------------------------------------------------------------

CMpegInfoDlg::CMpegInfoDlg(QWidget* parent)
    : CInfoDlgBase(parent, "MPEG File Properties",
                   {{1061, "File name:"},
                    {1062, "File size:"},
                    {1063, "Type:"},
                    {1065, "Width:"},
                    {1066, "Height:"},
                    {1067, "Frame rate:"},
                    {1068, "Video bit rate:"},
                    {1069, "Audio layer:"},
                    {1070, "Audio bit rate:"},
                    {1071, "Audio mode:"},
                    {1072, "Sample rate:"},
                    {1075, "Duration:"}},
                   true) {}

CMpegInfoDlg::~CMpegInfoDlg() { ClearIf(g_ZtMpegInfoDlg, this); }

void CMpegInfoDlg::OnCancel() {
  ClearIf(g_ZtMpegInfoDlg, this);
  EndAsCancelled();
}

BOOL CMpegInfoDlg::FillFromFile(IZtMediaFileInfo* object) {
  // The name and duration rows, 1061 and 1075, are left out; both are overwritten below before
  // UpdateData runs.
  for (int id : {1070, 1071, 1067, 1066, 1069, 1072, 1062, 1063, 1068, 1065}) Field(id).clear();
  // The cast gives null for a null object as well, so that and a file of another kind leave by the
  // same exit.
  auto* file = dynamic_cast<IZtMpegFileInfo*>(object);
  if (!file) return 0;
  HideHiddenPair();
  Field(1061) = file->GetName();
  if (!file->Probe()) {
    OnCancel();
    return 0;
  }
  static const char* const kTypes[5] = {"MPEG-I", "VCD", "MPEG-II", "SVCD", "DVD"};
  const DWORD subtype = file->GetStreamInfoWord(1);
  // The value is unsigned, so one comparison guards the table; a larger subtype leaves the row
  // blank.
  if (subtype < 5) Field(1063) = kTypes[subtype];
  if (file->GetStreamInfoWord(2)) {
    Field(1065) = ZtFormat("%d", file->GetWidth());
    Field(1066) = ZtFormat("%d", file->GetHeight());
    Field(1067) = ZtFormat("%4.2f", file->GetFrameRate());
    Field(1068) = ZtFormat("%d bit/s", file->GetBitRate());
  }
  if (file->GetStreamInfoWord(3)) {
    const DWORD layer = file->GetStreamInfoWord(41), mode = file->GetStreamInfoWord(42);
    const DWORD rateIndex = file->GetStreamInfoWord(43), sampleIndex = file->GetStreamInfoWord(44);
    // Modes 0 to 3 map straight to strings 1056 to 1059.
    if (mode <= 3) Field(1071) = EngineString(1056 + mode);
    // The ids run backwards from layer 1: layer 1 loads 1055 and layer 3 loads 1053. Layer 4 is
    // answered before the table is indexed, so four entries are enough.
    static constexpr UINT kLayerStrings[4] = {1052, 1055, 1054, 1053};
    if (layer <= 4) {
      Field(1069) = layer == 4 ? QString("AC3") : EngineString(kLayerStrings[layer]);
      const int kbits = file->AudioBitRateFromIndex(static_cast<int>(layer), static_cast<int>(rateIndex));
      Field(1070) = ZtFormat("%d Kbit/s", kbits);
    }
    if (sampleIndex <= 2) Field(1072) = ZtFormat("%d", file->SampleRateFromIndex(static_cast<int>(sampleIndex)));
  }
  Field(1062) = ZtFormatInfoFileSize(file->GetFileSize());
  Field(1075) = ZtFormatMpegDuration(file->GetDuration());
  UpdateData();
  show();
  m_bVisible = 1;
  return 1;
}
