/*
 * Builds the small dialogs in code and moves values between their public members and their
 * controls. The caller sets the members, runs the dialog and reads them back: showEvent fills the
 * controls from them at each run, and accept stores the result. The two number prompts share a
 * base class in which the up-down control and DdxIntInRange work on the same edit with the same
 * limits. The progress dialog instead reports a cancel through a flag of its owner, and the
 * preview box at the end paints a picture file or a placeholder.
 */
#include <shell/SmallDialogs.h>

#include <shell/Helpers.h>
#include <shell/PenColor.h>
#include <shell/SkinButton.h>

#include <image/ximage.h>
#include <ui/format.h>
#include <ui/message.h>
#include <ui/msgbox.h>
#include <ui/resources.h>

#include <QKeyEvent>

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QSlider>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
// Used both for the arrows and for the check in accept, so stepping and typing obey the same
// limits.
constexpr int kFrameMin = 1, kFrameMax = 65536;

// Creates a button owned by the dialog. Only IDOK and IDCANCEL are connected here, to virtual
// slots, so a dialog's own accept or reject runs; a button with another id needs its own
// connection.
QPushButton* AddButton(QDialog* dlg, const QString& text, int id, QRect geometry, bool isDefault = false) {
  auto* b = new QPushButton(text, dlg);
  SetDlgCtrlID(b, id);
  b->setGeometry(geometry);
  // Without this, a button with the focus would take over Enter from the default button.
  b->setAutoDefault(false);
  b->setDefault(isDefault);
  if (id == IDOK) QObject::connect(b, &QPushButton::clicked, dlg, &QDialog::accept);
  if (id == IDCANCEL) QObject::connect(b, &QPushButton::clicked, dlg, &QDialog::reject);
  return b;
}

QLabel* AddLabel(QWidget* parent, const QString& text, QRect geometry) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(geometry);
  return l;
}

QFont DialogFont() {
  QFont f(ZtLoadString(1308));
  f.setPixelSize(11);
  return f;
}

// Dialog initialisation runs at every (non-spontaneous) show, once per run.
bool IsInitShow(QShowEvent* e) { return !e->spontaneous(); }
}  // namespace

// ---------------------------------------------------------------------------

CSpinButtonCtrl::CSpinButtonCtrl(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

void CSpinButtonCtrl::SetBuddy(QLineEdit* edit) {
  // The former edit is released first, or its arrow keys would go on reaching this control.
  if (m_buddy) m_buddy->removeEventFilter(this);
  m_buddy = edit;
  if (m_buddy) m_buddy->installEventFilter(this);
}

void CSpinButtonCtrl::SetRange32(int lower, int upper) {
  m_nLower = lower;
  m_nUpper = upper;
  // The limits may come in either order. Only the stored position is clamped; the edit's text
  // stays until the next step.
  m_nPos = std::clamp(m_nPos, std::min(lower, upper), std::max(lower, upper));
}

void CSpinButtonCtrl::Step(int delta) {
  if (m_buddy) {
    bool ok = false;
    const int v = m_buddy->text().trimmed().toInt(&ok);
    // Text typed by hand takes precedence over the stored position; unreadable or empty text
    // leaves the last position as the starting point.
    if (ok) m_nPos = v;
  }
  const int lo = std::min(m_nLower, m_nUpper), hi = std::max(m_nLower, m_nUpper);
  // Clamped before stepping as well as after: within 1..65536, "70000" and the down arrow give
  // 65535. The 64-bit sum cannot overflow when the position is near the end of int.
  const long long next = static_cast<long long>(std::clamp(m_nPos, lo, hi)) + delta;
  m_nPos = static_cast<int>(std::clamp<long long>(next, lo, hi));
  if (m_buddy) m_buddy->setText(QString::number(m_nPos));  // no thousands separator
}

void CSpinButtonCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width(), h = height(), half = h / 2;
  p.fillRect(rect(), ToQColor(GetSysColor(COLOR_3DFACE)));
  p.setPen(ToQColor(GetSysColor(COLOR_3DSHADOW)));
  p.drawRect(0, 0, w - 1, half - 1);
  p.drawRect(0, half, w - 1, h - half - 1);
  p.setPen(Qt::NoPen);
  p.setBrush(isEnabled() ? Qt::black : ToQColor(GetSysColor(COLOR_GRAYTEXT)));
  const int cx = w / 2;
  // The arrows mirror each other about the middle line: at a height of 22, half is 11, the upper
  // one spans y = 8 to its tip at 5 and the lower one 14 to 17.
  p.drawPolygon(QPolygon({QPoint(cx - 3, half - 3), QPoint(cx + 3, half - 3), QPoint(cx, half - 6)}));
  p.drawPolygon(QPolygon({QPoint(cx - 3, half + 3), QPoint(cx + 3, half + 3), QPoint(cx, half + 6)}));
}

void CSpinButtonCtrl::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  Step(e->position().y() < height() / 2 ? 1 : -1);
}

bool CSpinButtonCtrl::eventFilter(QObject* watched, QEvent* e) {
  if (watched == m_buddy && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      Step(key == Qt::Key_Up ? 1 : -1);
      // Consumed, so the edit itself does not act on the arrow key.
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

bool DdxIntInRange(QLineEdit* edit, int lower, int upper, int* value) {
  bool ok = false;
  // Parsed as 64 bits so that a number too large for int, such as 3000000000, gets the message
  // about the range and not the one about integers. *value is written only on success.
  const long long v = edit->text().trimmed().toLongLong(&ok);
  QString refusal;
  if (!ok)
    refusal = "Please enter an integer.";
  else if (v < lower || v > upper)
    refusal = ZtFormat("Please enter an integer between %d and %d.", lower, upper);
  if (!refusal.isEmpty()) {
    ZtMessageBox(edit->window(), refusal, MB_OK | MB_ICONEXCLAMATION);
    edit->setFocus();
    // Selected so that the next typing replaces the refused text.
    edit->selectAll();
    return false;
  }
  *value = static_cast<int>(v);
  return true;
}

// ---------------------------------------------------------------------------

CProgressDlg::CProgressDlg(QWidget* parent) : QDialog(parent) {
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setFixedSize(513, 80);
  m_bar = new QProgressBar(this);
  SetDlgCtrlID(m_bar, 20016);
  m_bar->setRange(0, 100);
  m_bar->setValue(0);
  m_bar->setTextVisible(false);
  m_bar->setGeometry(11, 11, 492, 31);
  AddButton(this, "Cancel", IDCANCEL, QRect(428, 47, 75, 29));
  // This button stays hidden, and its click would only reach the empty accept, so it cannot end a
  // run.
  AddButton(this, "OK", IDOK, QRect(0, 0, 75, 23), true)->hide();
  AddLabel(this, QString(), QRect(11, 50, 200, 16))->hide();
}

void CProgressDlg::SetPos(double percent) {
  // Truncated, as the bar takes an integer position within 0..100.
  const double v = std::isnan(percent) ? 0.0 : std::clamp(percent, -1.0, 101.0);
  // The value was limited as a double first, because converting a huge double to int is undefined.
  // 99.9 shows as 99, and NaN as 0.
  m_bar->setValue(std::clamp(static_cast<int>(v), 0, 100));
}

// Calls the base class directly, past the question in this class's reject, and leaves the owner's
// flag as it is.
void CProgressDlg::Close() { QDialog::reject(); }

void CProgressDlg::accept() {}

void CProgressDlg::reject() {
  // Any answer but Yes keeps the dialog open and the operation running.
  if (ZtMessageBox(this, ZtLoadString(1190), MB_YESNO) != IDYES) return;
  // Set before the dialog closes, so the owner finds the flag already raised when the dialog has
  // ended.
  if (m_pOwnerCancel) *m_pOwnerCancel = 1;
  QDialog::reject();
}

// ---------------------------------------------------------------------------

CNumberPromptDlg::CNumberPromptDlg(QWidget* parent, int* value, int editId, int spinId)
    : QDialog(parent), m_pValue(value) {
  setFont(DialogFont());
  m_edit = new QLineEdit(this);
  SetDlgCtrlID(m_edit, editId);
  // Digits only, so no minus sign can be typed. Empty text passes here and is refused in accept.
  m_edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_edit));
  m_spin = new CSpinButtonCtrl(this);
  SetDlgCtrlID(m_spin, spinId);
  m_spin->SetBuddy(m_edit);
}

void CNumberPromptDlg::showEvent(QShowEvent* e) {
  // A spontaneous show, such as restoring a minimised window, must not overwrite what the user has
  // typed.
  if (IsInitShow(e)) {
    m_spin->SetRange32(kFrameMin, kFrameMax);
    m_edit->setText(QString::number(*m_pValue));
    m_edit->setFocus();
    m_edit->selectAll();
  }
  QDialog::showEvent(e);
}

void CNumberPromptDlg::accept() {
  int v = 0;
  // A refusal keeps the dialog open and the caller's value unchanged.
  if (!DdxIntInRange(m_edit, kFrameMin, kFrameMax, &v)) return;
  *m_pValue = v;
  QDialog::accept();
}

// The base constructor runs before m_nFrame is initialised, so it may only store the address; the
// value is first read at show.
CGoToSpecificFrameDlg::CGoToSpecificFrameDlg() : CNumberPromptDlg(nullptr, &m_nFrame, 20054, 20059) {
  setWindowTitle("Go To Specific Frame");
  setWindowFlags(Qt::Tool);
  setFixedSize(210, 70);
  AddLabel(this, "Frame", QRect(10, 14, 45, 20));
  m_edit->setGeometry(58, 12, 70, 22);
  m_spin->setGeometry(128, 12, 16, 22);
  AddButton(this, "Go", IDOK, QRect(150, 11, 52, 24), true);
}

CDeleteTextDlg::CDeleteTextDlg(QWidget* parent) : CNumberPromptDlg(parent, &m_nDuration, 20259, 20260) {
  setWindowTitle("Delete Text");
  setFixedSize(250, 100);
  AddLabel(this, "Duration :", QRect(10, 16, 70, 20));
  m_edit->setGeometry(82, 14, 70, 22);
  m_spin->setGeometry(152, 14, 16, 22);
  AddLabel(this, "Frame", QRect(174, 16, 60, 20));
  AddButton(this, "OK", IDOK, QRect(60, 60, 80, 26), true);
  AddButton(this, "Cancel", IDCANCEL, QRect(150, 60, 80, 26));
}

// ---------------------------------------------------------------------------

CVolumeDlg::CVolumeDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Volume");
  setFont(DialogFont());
  setFixedSize(300, 130);
  AddLabel(this, "Background Music", QRect(12, 10, 200, 18));
  m_trackbar = new QSlider(Qt::Horizontal, this);
  SetDlgCtrlID(m_trackbar, 20266);
  m_trackbar->setGeometry(12, 32, 220, 26);
  m_value = AddLabel(this, "100 %", QRect(240, 36, 55, 18));
  SetDlgCtrlID(m_value, 20267);
  AddLabel(this, "0%", QRect(12, 60, 40, 16));
  AddLabel(this, "300%", QRect(200, 60, 40, 16));
  AddButton(this, "OK", IDOK, QRect(110, 92, 80, 26), true);
  AddButton(this, "Cancel", IDCANCEL, QRect(200, 92, 80, 26));
  connect(m_trackbar, &QSlider::valueChanged, this, &CVolumeDlg::ShowValue);
}

void CVolumeDlg::ShowValue() { m_value->setText(ZtFormat("%d %%", m_trackbar->value())); }

void CVolumeDlg::showEvent(QShowEvent* e) {
  if (IsInitShow(e)) {
    // The range has to come before the value: a new slider ends at 99 and would cut a volume of
    // 150 down to that.
    m_trackbar->setRange(0, 300);
    m_trackbar->setValue(m_nVolume);
    // Needed because setValue emits no signal when the value stays the same: for volume 0 on a new
    // slider the label would still say "100 %".
    ShowValue();
  }
  QDialog::showEvent(e);
}

void CVolumeDlg::accept() {
  m_nVolume = m_trackbar->value();
  QDialog::accept();
}

// ---------------------------------------------------------------------------

int CPenSetupDlg::WidthButtonId(int width) {
  // The ids do not follow the widths: width 1 has 20263 and width 3 has 20261. Other widths give
  // 0.
  static constexpr int ids[5] = {20263, 20264, 20261, 20262, 20265};
  return width >= 1 && width <= 5 ? ids[width - 1] : 0;
}

CPenSetupDlg::CPenSetupDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Pen Setup");
  setFont(DialogFont());
  setFixedSize(300, 190);
  AddLabel(this, "Color", QRect(20, 24, 80, 18));
  m_btnColor = new CPenColorButton(this);
  SetDlgCtrlID(m_btnColor, 20101);
  m_btnColor->setGeometry(175, 20, 60, 24);
  AddLabel(this, "Line Width", QRect(20, 75, 100, 18));
  m_editWidth = new QLineEdit(this);
  SetDlgCtrlID(m_editWidth, 20102);
  // Never visible: it carries the width from ShowWidth to the check in accept.
  m_editWidth->hide();
  static const char* names[5] = {"Button1", "Button2", "Button3", "Button4", "Button5"};
  for (int w = 1; w <= 5; ++w) {
    auto* b = new CSkinButton(this);
    b->setText(names[w - 1]);
    SetDlgCtrlID(b, WidthButtonId(w));
    // w is captured by value, so each button keeps its own width after the loop has moved on.
    connect(b, &QAbstractButton::clicked, this, [this, w] {
      m_nWidth = w;
      ShowWidth();
    });
    m_btnWidth[w - 1] = b;
  }
  AddButton(this, "OK", IDOK, QRect(110, 152, 80, 26), true);
  AddButton(this, "Cancel", IDCANCEL, QRect(200, 152, 80, 26));
}

void CPenSetupDlg::showEvent(QShowEvent* e) {
  if (IsInitShow(e)) {
    m_btnColor->m_color = m_crPen;
    // The colour was written straight into the button's field, so the repaint has to be asked for
    // here.
    m_btnColor->update();
    for (int w = 1; w <= 5; ++w) {
      // Width 3 uses LineS30.bmp and LineS31.bmp. The folder is joined as it is, so it must
      // already end with a slash.
      const QString normal = m_strImageFolder + ZtFormat("LineS%d0.bmp", w);
      const QString down = m_strImageFolder + ZtFormat("LineS%d1.bmp", w);
      m_btnWidth[w - 1]->LoadBitmapFiles(normal, QString(), QString(), down, QString());
    }
    static constexpr QRect verdana[5] = {QRect(175, 75, 100, 15), QRect(175, 90, 100, 12), QRect(175, 102, 100, 12),
                                         QRect(175, 114, 100, 12), QRect(175, 126, 100, 15)};
    static constexpr QRect other[5] = {QRect(150, 60, 100, 15), QRect(150, 75, 100, 12), QRect(150, 87, 100, 12),
                                       QRect(150, 99, 100, 12), QRect(150, 111, 100, 15)};
    // String 1308 also names the dialog font. With Verdana the buttons sit 25 pixels further right
    // and 15 lower than with other fonts.
    const bool isVerdana = ZtLoadString(1308) == "Verdana";
    for (int i = 0; i < 5; ++i) m_btnWidth[i]->setGeometry(isVerdana ? verdana[i] : other[i]);
    ShowWidth();
  }
  QDialog::showEvent(e);
}

void CPenSetupDlg::ShowWidth() {
  // All buttons are reset first so that at most one looks chosen; a width outside 1..5 leaves none
  // chosen.
  for (CSkinButton* b : m_btnWidth) b->SetState(0);
  if (m_nWidth >= 1 && m_nWidth <= 5) m_btnWidth[m_nWidth - 1]->SetState(2);
  m_editWidth->setText(QString::number(m_nWidth));
}

bool CPenSetupDlg::event(QEvent* e) {
  if (CMessageEvent* m = IsMessage(e)) {
    if (m->message == WM_COLOR_SELCHANGE) {
      // The member follows the colour button at once, not at OK, so the caller should use it only
      // after an accepted run.
      m_crPen = m_btnColor->m_color;
      m->result = 0;
      return true;
    }
  }
  return QDialog::event(e);
}

void CPenSetupDlg::accept() {
  int w = 0;
  // The limits span all of int, so the number ShowWidth wrote passes; this check does not enforce
  // 1..5.
  if (!DdxIntInRange(m_editWidth, INT_MIN, INT_MAX, &w)) return;
  m_nWidth = w;
  QDialog::accept();
}

// ---------------------------------------------------------------------------

CGotoFrameDlg::CGotoFrameDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Goto Frame");
  setFont(DialogFont());
  setFixedSize(300, 90);
  m_edit = new QLineEdit(this);
  SetDlgCtrlID(m_edit, 20015);
  m_edit->setGeometry(12, 14, 276, 22);
  AddButton(this, "OK", IDOK, QRect(118, 52, 80, 26), true);
  AddButton(this, "Cancel", IDCANCEL, QRect(208, 52, 80, 26));
}

void CGotoFrameDlg::showEvent(QShowEvent* e) {
  if (IsInitShow(e)) {
    // Reset at each run, so after a cancel m_strText holds the initial text and not that of an
    // earlier run.
    m_strText = m_strInitial;
    m_edit->setText(m_strText);
    m_edit->setFocus();
  }
  QDialog::showEvent(e);
}

void CGotoFrameDlg::accept() {
  // The text is passed on unparsed, so the caller has to interpret it.
  m_strText = m_edit->text();
  QDialog::accept();
}

// ---------------------------------------------------------------------------

CImagePreviewBox::CImagePreviewBox(QWidget* parent) : QWidget(parent) {}

void CImagePreviewBox::SetImagePath(const QString& path) {
  m_strPath = path;
  // IsShown() keeps its old answer until this repaint has happened.
  update();
}

void CImagePreviewBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont f(ZtLoadString(1308));
  f.setPixelSize(11);
  f.setWeight(QFont::Medium);
  f.setStyleHint(QFont::SansSerif);
  p.setFont(f);
  if (!m_strPath.isEmpty()) {
    // Loaded anew at every paint and freed afterwards.
    CxImage image;
    const QByteArray file = m_strPath.toLocal8Bit();
    // The file must both load and draw; if either fails, control falls through to the placeholder
    // below and IsShown() becomes false.
    if (image.Load(file.constData(), static_cast<DWORD>(GetImageTypeFromExt(GetFileExt(m_strPath)))) &&
        image.Draw(&p, 0, 0, width(), height())) {
      m_bShown = TRUE;
      return;
    }
  }
  p.setPen(Qt::black);
  p.setBrush(Qt::white);
  // One less than the size, as the pen's outline adds a pixel that would fall outside the widget.
  p.drawRect(0, 0, width() - 1, height() - 1);
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, ZtLoadString(1110));
  m_bShown = FALSE;
}
