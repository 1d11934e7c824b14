/*
 * Builds the engine's settings dialogs from Qt widgets that are addressed by numeric control ids.
 * The Add helpers create a child of the dialog, tag it with its id and give it its rectangle; Item
 * finds it again, and Place, Show and Enable work through Item. DoModal calls OnInitDialog before
 * the event loop starts, and the OK button goes through OnOK, which reads the fields back before
 * the dialog ends. CProfileSettingsDlg adds the smart-render box and the profile name and
 * description on top of this. The free functions search and fill combo boxes and parse size texts.
 */
#include <render/EngineDialog.h>

#include <controls/DialogLayout.h>
#include <engine/ZtEngine.h>
#include <engine/ZtParams.h>
#include <engine/ZtResource.h>
#include <ui/message.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>

namespace {

// Combo boxes are one line high; the template's heights include the list.
constexpr int kComboHeight = 22;

QFont SettingsFont() {
  QFont f = QApplication::font();
  // Sized in pixels, like the rectangles the controls are placed by, so text and boxes keep their
  // proportion whatever the screen's DPI.
  f.setPixelSize(12);
  return f;
}

}  // namespace

CEngineDialog::CEngineDialog(QWidget* parent, UINT templateId, const QString& caption)
    : QDialog(parent), m_nTemplateId(templateId) {
  setWindowTitle(caption);
  setFont(SettingsFont());
  setModal(true);
}

CEngineDialog::~CEngineDialog() = default;

// OnInitDialog runs on each call, before the window shows. Whatever ends the dialog other than
// acceptance, closing the window included, comes back as IDCANCEL.
int CEngineDialog::DoModal() {
  OnInitDialog();
  return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

QWidget* CEngineDialog::Item(int id) const { return GetDlgItem(this, id); }

void CEngineDialog::OnOK() {
  // The fields are read while the dialog is still open. Cancel goes straight to reject() and never
  // passes here.
  UpdateData(true);
  EndDialogOk();
}

namespace {

// Hands the widget back with its own type, so the Add helpers can create, tag and place in one
// expression. The dialog passed as parent owns the widget.
template <class T>
T* WithId(T* w, int id, QRect r) {
  SetDlgCtrlID(w, id);
  w->setGeometry(r);
  return w;
}

}  // namespace

QComboBox* CEngineDialog::AddCombo(int id, QRect r, bool editable) {
  auto* c = new QComboBox(this);
  c->setEditable(editable);
  c->setMaxVisibleItems(12);
  r.setHeight(kComboHeight);
  return WithId(c, id, r);
}

QLineEdit* CEngineDialog::AddEdit(int id, QRect r) { return WithId(new QLineEdit(this), id, r); }

QLabel* CEngineDialog::AddStatic(int id, const QString& text, QRect r) {
  return WithId(new QLabel(text, this), id, r);
}

QGroupBox* CEngineDialog::AddGroup(int id, const QString& text, QRect r) {
  auto* g = WithId(new QGroupBox(text, this), id, r);
  g->lower();  // behind the controls it frames
  return g;
}

QPushButton* CEngineDialog::AddPushButton(int id, const QString& text, QRect r) {
  auto* b = WithId(new QPushButton(text, this), id, r);
  // Qt makes push buttons in a dialog auto-default, so Enter would press whichever one has the
  // focus. With this off, Enter stays with the button that AddOkCancel makes the default.
  b->setAutoDefault(false);
  return b;
}

QCheckBox* CEngineDialog::AddCheck(int id, const QString& text, QRect r) {
  return WithId(new QCheckBox(text, this), id, r);
}

QRadioButton* CEngineDialog::AddRadio(QButtonGroup* group, int index, int id, const QString& text,
                                      QRect r) {
  auto* b = WithId(new QRadioButton(text, this), id, r);
  // The group knows the button by index, not by control id, so checkedId() gives the index.
  group->addButton(b, index);
  return b;
}

QSpinBox* CEngineDialog::AddSpin(int id, QRect r) {
  auto* s = WithId(new QSpinBox(this), id, r);
  // Starts with nothing to choose and disabled; OfferReferenceClips opens it up when there is a
  // choice.
  s->setRange(0, 0);
  s->setEnabled(false);
  return s;
}

QSlider* CEngineDialog::AddSlider(int id, QRect r) {
  return WithId(new QSlider(Qt::Horizontal, this), id, r);
}

QTabBar* CEngineDialog::AddTab(int id, QRect r) {
  auto* t = WithId(new QTabBar(this), id, r);
  t->setDrawBase(true);
  return t;
}

void CEngineDialog::AddOkCancel(QRect ok, QRect cancel) {
  QPushButton* okButton = AddPushButton(IDOK, "OK", ok);
  okButton->setDefault(true);
  connect(okButton, &QPushButton::clicked, this, [this] { OnOK(); });
  QPushButton* cancelButton = AddPushButton(IDCANCEL, "Cancel", cancel);
  connect(cancelButton, &QPushButton::clicked, this, [this] { reject(); });
}

void CEngineDialog::Place(int id, int x, int y, int w, int h) {
  QWidget* c = Item(id);
  if (c == nullptr) return;
  // Callers may pass the template's height here as well; a combo box keeps its one-line height, as
  // in AddCombo.
  if (qobject_cast<QComboBox*>(c) != nullptr) h = kComboHeight;
  c->setGeometry(x, y, w, h);
}

void CEngineDialog::Show(int id, bool show) {
  if (QWidget* c = Item(id)) c->setVisible(show);
}

void CEngineDialog::Enable(int id, bool enable) {
  if (QWidget* c = Item(id)) c->setEnabled(enable);
}

void CEngineDialog::Beep() { QApplication::beep(); }

// The spin box's value is an index into candidates: three clips give the range 0 to 2. With one
// clip or none there is no choice and the box is left as it was. Returns the first clip to start
// with, or null for an empty list.
ZtClip* CEngineDialog::OfferReferenceClips(QSpinBox* spin, const std::vector<ZtClip*>& candidates) {
  if (candidates.size() >= 2) {
    // setRange can move the value, which would run valueChanged handlers in the middle of the
    // setup.
    spin->blockSignals(true);
    spin->setRange(0, static_cast<int>(candidates.size()) - 1);
    spin->blockSignals(false);
    spin->setEnabled(true);
  }
  return candidates.empty() ? nullptr : candidates.front();
}

QString CEngineDialog::ResString(UINT id, const char* fallback) {
  // The engine's resource library, opened by the engine at start (or here,
  // when a dialog runs without a started engine).
  static HMODULE own = nullptr;
  HMODULE module = g_ZteeResourceModule;
  if (module == nullptr) {
    // Kept in a static, so the library is loaded once; after a failed load the next call tries
    // again.
    if (own == nullptr) own = ZtLoadEngineResources("zteerc.dll");
    module = own;
  }
  char text[1024];
  if (ZtLoadString(module, id, text, sizeof(text)) > 0) return QString::fromUtf8(text);
  return QString::fromUtf8(fallback);
}

CProfileSettingsDlg::CProfileSettingsDlg(QWidget* parent, UINT templateId, const QString& caption)
    : CEngineDialog(parent, templateId, caption) {}

CProfileSettingsDlg::~CProfileSettingsDlg() = default;

// With save set, copies the controls into the members, otherwise the members into the controls.
// The controls must have been added before either direction runs.
void CProfileSettingsDlg::DoDataExchange(bool save) {
  if (save) {
    m_bSmart = m_smartCheck->isChecked() ? 1 : 0;
    m_strDesc = m_descEdit->toPlainText();
    m_strName = m_nameEdit->text();
    return;
  }
  m_smartCheck->setChecked(m_bSmart != 0);
  m_descEdit->setPlainText(m_strDesc);
  m_nameEdit->setText(m_strName);
}

void CProfileSettingsDlg::OnSmartClicked() {
  if (m_smartCheck->isChecked()) EnterSmartMode();
  else EnterFullMode();
}

void CProfileSettingsDlg::AddProfileTab(const CDialogLayout& layout) {
  m_tab = AddTab(1037, layout.Rect(1037));
  // Qt also emits currentChanged when the first tab goes into an empty bar, so OnTabChange can run
  // while the dialog is still being filled.
  connect(m_tab, &QTabBar::currentChanged, this, [this] { OnTabChange(); });
}

void CProfileSettingsDlg::AddSmartRender(const CDialogLayout& layout) {
  m_smartCheck = AddCheck(1003, layout.Text(1003), layout.Rect(1003));
  m_referenceSpin = AddSpin(1006, layout.Rect(1006));
  // clicked comes from the user, not from setChecked, so loading the box in DoDataExchange does
  // not switch the mode.
  connect(m_smartCheck, &QCheckBox::clicked, this, [this] { OnSmartClicked(); });
}

void CProfileSettingsDlg::AddProfileFields(const CDialogLayout& layout) {
  AddStatic(1043, layout.Text(1043), layout.Rect(1043));
  m_nameEdit = AddEdit(1032, layout.Rect(1032));
  AddStatic(1042, layout.Text(1042), layout.Rect(1042));
  m_descEdit = new QPlainTextEdit(this);
  SetDlgCtrlID(m_descEdit, 1033);
  m_descEdit->setGeometry(layout.Rect(1033));
}

// Returns false without entering a mode when smart rendering is off, which leaves that to the
// caller. OnSmartClicked goes by the check box and not by m_bSmart, so the box must have been
// loaded from the member first.
bool CProfileSettingsDlg::OpenSmartRender() {
  m_smartCheck->setEnabled(false);
  if (m_bSmart == 0) return false;
  OnSmartClicked();
  return true;
}

// Changes the controls only; the members follow at the next saving DoDataExchange.
void CProfileSettingsDlg::ShowProfile(const QString& name, const QString& escapedDesc) {
  m_nameEdit->setText(name.toLower());
  m_descEdit->setPlainText(ProfileDescText(escapedDesc));
}

QString ProfileDescText(const QString& escapedDesc) {
  // Unescaped first, so that letters which come out of an escape are lowered too.
  return QString::fromStdString(ZtUnescapeParameterValue(escapedDesc.toStdString())).toLower();
}

// Ignores case and takes the first match, so the order of the entries decides: "12" finds "128
// kbps" if that stands before "12 kbps". Returns -1 when nothing matches.
int FindPrefix(const QComboBox* combo, const QString& text) {
  for (int i = 0; i < combo->count(); ++i)
    if (combo->itemText(i).startsWith(text, Qt::CaseInsensitive)) return i;
  return -1;
}

// Unlike FindPrefix, compares the whole text and minds the case.
int FindExact(const QComboBox* combo, const QString& text) {
  for (int i = 0; i < combo->count(); ++i)
    if (combo->itemText(i) == text) return i;
  return -1;
}

// Leaves the current selection alone when no entry matches.
bool SelectPrefix(QComboBox* combo, const QString& text) {
  const int i = FindPrefix(combo, text);
  if (i < 0) return false;
  combo->setCurrentIndex(i);
  return true;
}

void AddEntries(QComboBox* combo, std::span<const char* const> texts) {
  for (const char* text : texts) combo->addItem(text);
}

int AddUniqueAndSelect(QComboBox* combo, const QString& text) {
  int i = FindExact(combo, text);
  if (i < 0) {
    combo->addItem(text);
    // addItem appends, so the new entry is the last one.
    i = combo->count() - 1;
  }
  combo->setCurrentIndex(i);
  return i;
}

// Only the start has to match, so "720x576 (PAL)" gives 720 and 576, while "720 x 576" fails on
// the blanks. Signs are accepted, so callers must check the range themselves. On failure the
// outputs stay untouched.
bool ParseSizeText(const QString& text, int* width, int* height) {
  static const QRegularExpression size("^\\s*(-?\\d+)x(-?\\d+)");
  const QRegularExpressionMatch m = size.match(text);
  if (!m.hasMatch()) return false;
  *width = m.captured(1).toInt();
  *height = m.captured(2).toInt();
  return true;
}

// Gives the selected entry, not what was typed into an editable box; empty when nothing is
// selected.
QString SelectedText(const QComboBox* combo) {
  return combo->currentIndex() < 0 ? QString() : combo->itemText(combo->currentIndex());
}

// Makes the engine's built-in resources current for the life of the object. The destructor puts
// the earlier handle back, so scopes may nest as long as they end in reverse order.
CEngineResourceScope::CEngineResourceScope() : m_previous(AfxGetResourceHandle()) {
  AfxSetResourceHandle(ZtBuiltinResources("zteerc"));
}

CEngineResourceScope::~CEngineResourceScope() { AfxSetResourceHandle(m_previous); }
