/*
 * Implements the tip and about dialogs, a DirectX version check and the launcher for a system
 * information program. Both dialogs build their widgets in the constructor and fill in texts at
 * the first show, guarded by m_bInitDone. The tip dialog steps through string resources and keeps
 * its startup choice in the profile. The version check compares packed numbers, so one integer
 * comparison covers major and minor.
 */
#include <controls/Dialogs.h>
#include <shellapi/shellapi.h>

#include <registry/registry.h>

#include <ui/format.h>
#include <ui/message.h>
#include <ui/msgbox.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cstdio>

namespace {
constexpr char kTipSection[] = "2.0\\TipOfTheDay";
constexpr char kTipEntry[] = "Check";
}  // namespace

// The check box and buttons get no geometry here; OnInitDialog places them at the first show, from
// the dialog's size at that time.
CTipOfTheDayDlg::CTipOfTheDayDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Tip Of The Day ");
  resize(458, 405);
  m_text = new QTextEdit(this);
  m_text->setReadOnly(true);
  m_text->setFrameShape(QFrame::NoFrame);
  m_text->setGeometry(26, 62, 406, 250);
  SetDlgCtrlID(m_text, IDC_DIALOG_TEXT);
  m_check = new QCheckBox("Show tips at startup", this);
  SetDlgCtrlID(m_check, IDC_TIP_SHOW_AT_START);
  m_next = new QPushButton("Next Tip", this);
  SetDlgCtrlID(m_next, IDC_TIP_NEXT);
  m_close = new QPushButton("Close", this);
  SetDlgCtrlID(m_close, IDC_TIP_CLOSE);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::Text, QColor(33, 33, 33));
  pal.setColor(QPalette::WindowText, QColor(33, 33, 33));
  setPalette(pal);
  QPalette cp = m_check->palette();
  cp.setColor(QPalette::WindowText, QColor(11, 11, 11));
  m_check->setPalette(cp);
  connect(m_next, &QPushButton::clicked, this, &CTipOfTheDayDlg::ShowNextTip);
  // The clicked signal fires for user action but not for setChecked, so loading the stored state
  // in OnInitDialog does not write it back.
  connect(m_check, &QCheckBox::clicked, this, &CTipOfTheDayDlg::WriteCheck);
  connect(m_close, &QPushButton::clicked, this, [this] {
    // Closing by this button stores the state even if the box was never touched, so a missing
    // profile entry becomes an explicit 0 or 1.
    WriteCheck();
    reject();
  });
}

namespace {
// The tips carry hard line ends (each line followed by an empty one) from a
// box that did not wrap. The text box wraps by itself: the pieces of a
// sentence are joined again, and only numbered steps start a new paragraph.
QString ReflowTip(QString text) {
  text.remove('\r');
  QStringList paragraphs;
  for (const QString& raw : text.split('\n', Qt::SkipEmptyParts)) {
    const QString line = raw.simplified();
    if (line.isEmpty()) continue;
    // A step is a digit directly followed by a period; the size test keeps line[1] in range for
    // one-character lines.
    const bool step = line.size() > 1 && line[0].isDigit() && line[1] == '.';
    if (paragraphs.isEmpty() || step)
      paragraphs << line;
    else
      paragraphs.last() += ' ' + line;
  }
  return paragraphs.join("\n\n");
}
}  // namespace

// Tips 1 to 15 are the strings from the Tool Help text on; the last one stands apart.
UINT CTipOfTheDayDlg::TipStringId(int step) {
  // Step 1 gives IDS_HELP_TOOL_HELP itself and step 15 that id plus 14, so these fifteen ids must
  // stay consecutive.
  return static_cast<UINT>(step == 16 ? int{IDS_TIP_ARMATURES} : IDS_HELP_TOOL_HELP - 1 + step);
}

void CTipOfTheDayDlg::ShowNextTip() {
  ++m_nStep;
  setWindowTitle(ZtLoadString(IDS_TIP_OF_THE_DAY));
  // After tip 16 the counter reaches 17 and wraps to 1. The check must come before the lookup,
  // since TipStringId does no range check of its own.
  if (m_nStep >= 17 || m_nStep < 1) m_nStep = 1;
  m_text->setPlainText(ReflowTip(ZtLoadString(TipStringId(m_nStep))));
}

QString CTipOfTheDayDlg::TipText() const { return m_text->toPlainText(); }

void CTipOfTheDayDlg::WriteCheck() { ZtWriteProfileInt(kTipSection, kTipEntry, m_check->isChecked() ? 1 : 0); }

void CTipOfTheDayDlg::OnInitDialog() {
  ShowNextTip();
  // The default of -1 counts as checked, so tips stay on until a 0 has been stored.
  m_check->setChecked(static_cast<int>(ZtGetProfileInt(kTipSection, kTipEntry, -1)) != 0);
  m_check->show();
  const int R = width(), B = height();
  m_check->setGeometry(20, B - 45, 280, 25);
  // At the initial size of 458 by 405, Next Tip spans x 178 to 308 and Close starts at 318, both
  // at y 355.
  m_next->setGeometry(R - 280, B - 50, 130, 35);
  m_close->setGeometry(R - 140, B - 50, 120, 35);
  QFont f(ZtLoadString(IDS_DIALOG_FONT));
  f.setPixelSize(16);
  f.setWeight(QFont::Thin);
  m_text->setFont(f);
}

// The flag keeps later shows of the same dialog, such as a restore after minimising, from
// advancing the tip or resetting the check box.
void CTipOfTheDayDlg::showEvent(QShowEvent* e) {
  if (!m_bInitDone) {
    m_bInitDone = true;
    OnInitDialog();
  }
  QDialog::showEvent(e);
}

void CTipOfTheDayDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.setPen(Qt::black);
  p.setBrush(Qt::white);
  // At 458 by 405 the frame's corner is at (432, 319), just outside the text box, whose last pixel
  // is at (431, 311).
  p.drawRect(QRect(QPoint(20, 20), QPoint(width() - 25 - 1, height() - 85 - 1)));
  QFont f(ZtLoadString(IDS_DIALOG_FONT));
  f.setPixelSize(20);
  p.setFont(f);
  p.save();
  // Moving the origin to the start of the baseline first makes the rotation pivot there. The
  // negative angle tilts the line upwards to the right; without save and restore, later drawing
  // would be tilted too.
  p.translate(35, 33 + 20);
  p.rotate(-0.5);  // escapement of half a degree
  p.drawText(0, 0, ZtLoadString(IDS_DID_YOU_KNOW));
  p.restore();
}

// ---------------------------------------------------------------------------

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About " + ZtLoadString(IDS_APP_TITLE));
  auto* layout = new QVBoxLayout(this);
  auto* name = new QLabel(ZtLoadString(IDS_APP_TITLE), this);
  QFont nf = name->font();
  nf.setBold(true);
  name->setFont(nf);
  auto* maker = new QLabel(this);
  SetDlgCtrlID(maker, IDC_ABOUT_MAKER);
  auto* version = new QLabel(this);
  SetDlgCtrlID(version, IDC_ABOUT_VERSION);
  m_link = new CTextLabel(this);
  SetDlgCtrlID(m_link, IDC_ABOUT_LINK);
  auto* ok = new QPushButton("OK", this);
  SetDlgCtrlID(ok, IDOK);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(6);
  for (QWidget* w : {static_cast<QWidget*>(name), static_cast<QWidget*>(maker), static_cast<QWidget*>(version),
                     static_cast<QWidget*>(m_link)})
    layout->addWidget(w);
  layout->addSpacing(10);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  layout->addLayout(buttons);
}

// Searches the text for a language key and returns the site of the first match, so "0x0407"
// anywhere in it selects the /de/ page. The input is lowercased, so keys in the table must be
// lower case. Text without a known key gets the first entry's site.
QString CAboutDlg::LinkForLanguage(const QString& languageString) {
  static const struct {
    const char* key;
    const char* site;
  } kSites[] = {{"0x409", "https://www.vantorell.example/"},    {"0x0c0c", "https://www.vantorell.example/fr/"},
                {"0x0416", "https://www.vantorell.example/"},   {"0x080a", "https://www.vantorell.example/es/"},
                {"0x0407", "https://www.vantorell.example/de/"}, {"0x0411", "https://www.vantorell.example/jp/"},
                {"0x0412", "https://www.vantorell.example/kr/"}};
  const QString s = languageString.toLower();
  for (const auto& site : kSites)
    if (s.contains(site.key)) return site.site;
  return kSites[0].site;
}

// Version and maker texts are set here rather than in the constructor because the caller assigns
// m_strVersion after construction.
void CAboutDlg::showEvent(QShowEvent* e) {
  if (!m_bInitDone) {
    m_bInitDone = true;
    // The toUtf8() temporaries live until the end of this full statement, so the pointers passed
    // to ZtFormat stay valid during the call.
    GetDlgItemAs<QLabel>(this, IDC_ABOUT_VERSION)->setText(ZtFormat("%s : %s",
        ZtLoadString(IDS_PRODUCT_VERSION).toUtf8().constData(),
                                                        m_strVersion.toUtf8().constData()));
    GetDlgItemAs<QLabel>(this, IDC_ABOUT_MAKER)->setText(ZtLoadString(IDS_COPYRIGHT).remove('\r'));
    // The link sits on the dialog's own background, not on a band of its own.
    m_link->SetBkColor(FromQColor(palette().color(QPalette::Window)));
    m_link->SetTextColor(RGB(0, 0, 255)).SetFontSize(12).SetFontUnderline(TRUE).SetLinkCursor(ZtLoadCursor(20084));
    const QString url = LinkForLanguage(ZtLoadString(IDS_SUPPORT_ADDRESS));
    m_link->SetText(url).SetLinkUrl(url).SetLink(TRUE);
    // The texts arrive after the first layout pass: size the dialog to them.
    layout()->activate();
    adjustSize();
  }
  QDialog::showEvent(e);
}

void AboutDialogCommand(QWidget* parent) {
  CAboutDlg dlg(parent);
  // Must be set before exec(), which shows the dialog and so reads the version.
  dlg.m_strVersion = "2.0.27.0";
  dlg.exec();
}

// ---------------------------------------------------------------------------

DWORD PackDxVersion(int major, int minor, char letter) {
  // Layout from high to low: major, minor in eight bits, letter in eight bits. Version 9.0c gives
  // 0x090003. A minor above 255 would carry into the major part.
  DWORD packed = ((static_cast<DWORD>(major) << 8) + static_cast<DWORD>(minor)) << 8;
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  // Letters count from a = 1, so a version without a letter sorts below the same version with one;
  // other characters add nothing.
  if (letter >= 'a' && letter <= 'z') packed += static_cast<DWORD>(letter - 'a' + 1);
  return packed;
}

// Both outputs are optional and are cleared before being filled. The result is fixed: 0x090000 in
// packed and "9.0" in text, cut to textSize if the buffer is shorter.
HRESULT GetDirectXVersion(DWORD* packed, char* text, int textSize) {
  if (packed) *packed = 0;
  if (text && textSize > 0) text[0] = 0;
  // There is no DirectX here: the media layer fills its place and counts as 9.0.
  const int major = 9, minor = 0;
  const char letter = ' ';
  if (packed) *packed = PackDxVersion(major, minor, letter);
  if (text && textSize > 0) std::snprintf(text, static_cast<size_t>(textSize), "%d.%d", major, minor);
  return 0;
}

// Returns 1 if the reported version is at least major.minor; otherwise shows a message and returns
// 0.
int CheckDirectXVersion(int major, int minor) {
  DWORD packed = 0;
  char text[10];
  if (GetDirectXVersion(&packed, text, sizeof text) < 0) {
    AfxMessageBox(IDS_DX_UNKNOWN_VERSION);
    return 0;
  }
  // The request is packed with an empty letter byte, so a letter release satisfies its plain
  // version. A request for 8.1 is 0x080100 and passes against 0x090000, while 9.1 is 0x090100 and
  // fails.
  if (packed >= ((static_cast<DWORD>(major) << 8) | static_cast<DWORD>(minor)) << 8) return 1;
  if (packed) {
    // The text may come from the resource library: it gets arguments only when
    // its conversions are the expected ones.
    QString format = ZtLoadString(IDS_DX_VERSION_TOO_OLD);
    // The expected conversions mirror the arguments below: two decimal integers, then the packed
    // version in hexadecimal. Change both together.
    if (!ZtFormatMatches(format, "ddx")) format = ZtLoadString(IDS_DX_VERSION_TOO_OLD, ZtBuiltinResources("Quendrik"));
    AfxMessageBox(ZtFormat(format.toUtf8().constData(), major, minor, packed));
    return 0;
  }
  AfxMessageBox(IDS_DX_NOT_INSTALLED);
  return 0;
}

namespace {
const char* const kSystemInfoPrograms[] = {"hardinfo", "hardinfo2", "gnome-system-monitor", "kinfocenter"};
}  // namespace

// Takes the first program found in list order. If none is found, path ends up empty, which Run
// uses to choose its message.
BOOL CMsInfo::GetPath(QString& path) const {
  for (const char* name : kSystemInfoPrograms) {
    path = QStandardPaths::findExecutable(name);
    if (!path.isEmpty()) return TRUE;
  }
  return FALSE;
}

void CMsInfo::Run() const {
  QString path;
  if (GetPath(path) && ZtShellOpen(path)) return;
  QStringList names;
  for (const char* name : kSystemInfoPrograms) names << QString::fromLatin1(name);
  // An empty path means no program was found; otherwise one was found but could not be started,
  // and the message shows its path.
  AfxMessageBox(path.isEmpty() ? QStringLiteral("No system information program is installed. Any of these shows "
                                                "what your computer is made of: %1.")
                                     .arg(names.join(QStringLiteral(", ")))
                               : QStringLiteral("The system information program could not be started:\n%1").arg(path),
                MB_OK | MB_ICONEXCLAMATION);
}
