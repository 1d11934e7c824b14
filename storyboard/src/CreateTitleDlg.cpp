/*
 * Runs a modal dialog in which a title's text, font, position, background and duration are edited,
 * with a canvas showing the result. RunCreateTitleDialog fills the dialog's members first, the
 * first show event copies them into the controls and the canvas, and after OK the results are read
 * back from both. Text and duration edits flow from the controls through change handlers into the
 * members. Background pictures are registered with the storyboard's frame sources while the dialog
 * is open, and those no longer needed are released when it ends.
 */
#include <storyboard/CreateTitleDlg.h>

#include <storyboard/Storyboard.h>
#include <storyboard/TimelineView.h>

#include <controls/ColorPicker.h>
#include <controls/DataExchange.h>
#include <controls/SpinButtonCtrl.h>
#include <titles/TitleLayout.h>
#include <ui/message.h>
#include <ui/resources.h>
#include <controls/DialogLayout.h>
#include <resources/ResourceIds.h>

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>

#include <algorithm>

namespace {

constexpr int kPictureWidth = 640, kPictureHeight = 480;
// Limits the spin arrows; typed digits are not held to it.
constexpr int kMaxDuration = 100;

QPushButton* Button(QWidget* parent, const QString& text, int id, QRect r) {
  auto* b = new QPushButton(text, parent);
  SetDlgCtrlID(b, id);
  b->setGeometry(r);
  // Qt makes push buttons in a dialog auto-default, so Enter would press whichever has the focus.
  // OK turns this on again for itself.
  b->setAutoDefault(false);
  return b;
}

QLabel* Label(QWidget* parent, const QString& text, QRect r, Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop) {
  auto* l = new QLabel(text, parent);
  // Wide enough for its text in whichever face stands in for the dialog's.
  r.setWidth(std::max(r.width(), l->sizeHint().width()));
  l->setGeometry(r);
  l->setAlignment(align);
  return l;
}

// The edit's "\n" lines as the title text's "\r\n" lines, and back.
QString ToTitleText(QString edit) { return edit.replace(QStringLiteral("\n"), QStringLiteral("\r\n")); }
QString ToEditText(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

}  // namespace

CCreateTitleDlg::CCreateTitleDlg(CStoryboard* storyboard, QWidget* parent)
    : QDialog(parent), m_pStoryboard(storyboard) {
  setWindowTitle(QStringLiteral("Create Title"));
  QFont font(QStringLiteral("Verdana"));
  font.setPointSize(9);
  setFont(font);
  const CDialogLayout layout(QStringLiteral("CreateTitle"), font);
  setFixedSize(layout.Size());

  // The controls without ids: the etched frame and the labels.
  for (const ZtDialogItem& item : layout.Items()) {
    // Items with an id are created one by one below, where their pointers are needed for the
    // connections.
    if (item.id != 0) continue;
    if (item.kind == QLatin1String("frame")) {
      auto* etched = new QFrame(this);
      etched->setFrameStyle(QFrame::Box | QFrame::Sunken);
      etched->setGeometry(item.rect);
    } else if (item.kind == QLatin1String("rightlabel")) {
      Label(this, item.text, item.rect, Qt::AlignRight | Qt::AlignVCenter);
    } else {
      Label(this, item.text, item.rect);
    }
  }
  m_btnColor = new CColorPicker(this);
  m_btnColor->setText(QStringLiteral("Color"));
  SetDlgCtrlID(m_btnColor, IDC_TITLE_BACKGROUND);
  m_btnColor->setGeometry(layout.Rect(IDC_TITLE_BACKGROUND));
  m_btnImage = Button(this, QStringLiteral("Image"), IDC_TITLE_IMAGE, layout.Rect(IDC_TITLE_IMAGE));
  QPushButton* zoomIn = Button(this, QStringLiteral("+"), IDC_TITLE_ZOOM_IN, layout.Rect(IDC_TITLE_ZOOM_IN));
  QPushButton* zoomOut = Button(this, QStringLiteral("-"), IDC_TITLE_ZOOM_OUT, layout.Rect(IDC_TITLE_ZOOM_OUT));
  QPushButton* zoomDefault =
      Button(this, QStringLiteral("Default"), IDC_TITLE_ZOOM_DEFAULT, layout.Rect(IDC_TITLE_ZOOM_DEFAULT));
  QPushButton* fontButton = Button(this, QStringLiteral("Font"), IDC_TITLE_FONT, layout.Rect(IDC_TITLE_FONT));
  m_placeholder = new QFrame(this);
  m_placeholder->setFrameStyle(QFrame::Box | QFrame::Plain);
  SetDlgCtrlID(m_placeholder, IDC_TITLE_CANVAS);
  m_placeholder->setGeometry(layout.Rect(IDC_TITLE_CANVAS));
  m_editText = new QPlainTextEdit(this);
  SetDlgCtrlID(m_editText, IDC_TITLE_TEXT);
  m_editText->setGeometry(layout.Rect(IDC_TITLE_TEXT));
  m_editText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_editText->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_editDuration = new QLineEdit(this);
  SetDlgCtrlID(m_editDuration, IDC_TITLE_DURATION);
  m_editDuration->setGeometry(layout.Rect(IDC_TITLE_DURATION));
  // The pattern also accepts an empty field, so the user can clear it before typing a new number.
  m_editDuration->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_editDuration));
  m_spinDuration = new CSpinButtonCtrl(this);
  SetDlgCtrlID(m_spinDuration, IDC_TITLE_DURATION_SPIN);
  m_spinDuration->setGeometry(layout.Rect(IDC_TITLE_DURATION_SPIN));
  QPushButton* ok = Button(this, QStringLiteral("OK"), IDOK, layout.Rect(IDOK));
  ok->setDefault(true);
  ok->setAutoDefault(true);
  QPushButton* cancel = Button(this, QStringLiteral("Cancel"), IDCANCEL, layout.Rect(IDCANCEL));

  connect(ok, &QPushButton::clicked, this, &CCreateTitleDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CCreateTitleDlg::reject);
  connect(m_btnImage, &QPushButton::clicked, this, &CCreateTitleDlg::OnBackgroundImage);
  // The canvas is created further down. The lambdas read m_wndCanvas when clicked, so the order
  // does no harm.
  connect(zoomIn, &QPushButton::clicked, this, [this] { m_wndCanvas->ZoomIn(); });
  connect(zoomOut, &QPushButton::clicked, this, [this] { m_wndCanvas->ZoomOut(); });
  connect(zoomDefault, &QPushButton::clicked, this, [this] { m_wndCanvas->ZoomDefault(); });
  connect(fontButton, &QPushButton::clicked, this, [this] { m_wndCanvas->ChooseFont(); });
  // OnTextChange uses the canvas, so the edit must not be given any text before the canvas exists.
  connect(m_editText, &QPlainTextEdit::textChanged, this, &CCreateTitleDlg::OnTextChange);
  connect(m_editDuration, &QLineEdit::textChanged, this, &CCreateTitleDlg::OnDurationChange);
  connect(m_spinDuration, &CSpinButtonCtrl::deltaPos, this, &CCreateTitleDlg::OnDurationSpin);

  // The canvas exists with the dialog so that its values can be read after
  // the run; it takes the placeholder's place when the dialog starts.
  m_wndCanvas = new CTitleCanvas(this);
  m_wndCanvas->hide();
}

CCreateTitleDlg::~CCreateTitleDlg() = default;

// Only stores the values; OnInitDialog hands them to the controls, so this has to run before the
// dialog is shown. The two unnamed arguments are ignored.
void CCreateTitleDlg::SetPresets(const QString& text, const QString& faceName, int fontSize, bool underline,
                                 bool bold, bool italic, COLORREF textColor, const QString&, int, int x, int y,
                                 int frames) {
  m_strText = text;
  m_strFaceName = faceName;
  m_nFontSize = fontSize;
  m_bUnderline = underline;
  m_bBold = bold;
  m_bItalic = italic;
  m_crTextColor = textColor;
  m_nX = x;
  m_nY = y;
  m_nDuration = frames;
}

// Overrides the presets for just those keys that occur in the parameters, so it has to follow
// SetPresets. Two title entries "A" and "B" give the text "A\r\nB"; for the other keys the last
// entry wins.
void CCreateTitleDlg::ParseParameters(const std::string& parameters) {
  std::string text;
  bool anyTitle = false;
  ZtForEachTitleEntry(parameters, [&](const std::string& key, const std::string& value) {
    const long n = ZtLeadingInteger(value);
    if (key == "title") {
      // Every line after the first is joined with a line end, so an empty
      // first line stays.
      if (anyTitle) text += "\r\n";
      text += value;
      anyTitle = true;
    } else if (key == "fontname") {
      m_strFaceName = QString::fromStdString(value);
    } else if (key == "fontsize") {
      m_nFontSize = static_cast<int>(n);
    } else if (key == "x") {
      m_nX = static_cast<int>(n);
    } else if (key == "y") {
      m_nY = static_cast<int>(n);
    } else if (key == "textcolor") {
      m_crTextColor = static_cast<COLORREF>(n);
    } else if (key == "bold") {
      m_bBold = n != 0;
    } else if (key == "italic") {
      m_bItalic = n != 0;
    } else if (key == "underline") {
      m_bUnderline = n != 0;
    }
  });
  // Without a title entry the preset text stays, whereas a single empty title entry clears it.
  if (anyTitle) m_strText = QString::fromStdString(text);
}

// With save true the picker's colour goes into m_crBackground, with false the member goes into the
// picker.
void CCreateTitleDlg::UpdateData(bool save) { DDX_ColorPicker(this, save, IDC_TITLE_BACKGROUND, m_crBackground); }

void CCreateTitleDlg::showEvent(QShowEvent* e) {
  // Spontaneous show events come from the window system, for example after minimising. The flag
  // keeps a later hide and show from resetting what the user has edited.
  if (!e->spontaneous() && !m_bInitDone) {
    m_bInitDone = true;
    OnInitDialog();
  }
  QDialog::showEvent(e);
}

void CCreateTitleDlg::OnInitDialog() {
  UpdateData(false);
  if (m_bFixedBackground) {
    m_btnColor->setEnabled(false);
    m_btnImage->setEnabled(false);
  }
  // The canvas takes over the placeholder's rectangle, which must be read before the frame is
  // deleted. The fallback corners are inclusive and make 389 by 292 pixels.
  const QRect place = m_placeholder ? m_placeholder->geometry() : QRect(QPoint(55, 15), QPoint(443, 306));
  delete m_placeholder;
  m_placeholder = nullptr;
  m_wndCanvas->setGeometry(place);
  SetDlgCtrlID(m_wndCanvas, IDC_TITLE_CANVAS);
  m_wndCanvas->show();
  // Both sizes must be positive, which also rules out a division by zero. The cast keeps the
  // fraction: 720 by 576 gives 1.25, not 1.
  if (m_pStoryboard && m_pStoryboard->m_nWidth > 0 && m_pStoryboard->m_nHeight > 0)
    m_wndCanvas->SetMovieAspect(static_cast<double>(m_pStoryboard->m_nWidth) / m_pStoryboard->m_nHeight);
  m_wndCanvas->m_crBackground = m_crBackground;
  m_wndCanvas->SetTextColor(m_crTextColor);
  m_wndCanvas->Relayout(m_strText, m_strFaceName, m_nFontSize, m_bBold, m_bUnderline, m_bItalic, m_crTextColor, m_nX,
                        m_nY);
  m_editText->setPlainText(ToEditText(m_strText));
  // Set only after the text is filled in, because setPlainText fires OnTextChange and that would
  // otherwise pull a saved title inside the frame.
  m_bTextShown = true;
  // Has to precede SetBackgroundFromFile, which clears the canvas flag once it has a picture.
  m_wndCanvas->m_bColorBackground = m_bColorBackground;
  SetBackgroundFromFile(m_strBackgroundPath);
  // A new canvas shows its frame at 50 %: the dialog opens at 100 %.
  m_wndCanvas->ZoomIn();
  m_wndCanvas->ZoomIn();
  // A copy, because setText runs OnDurationChange, which writes m_nDuration before the test below.
  const int duration = m_nDuration;
  m_editDuration->setText(QString::number(duration));
  if (duration <= 0) m_editDuration->setEnabled(false);
  // Lower bound 1 above the upper one: the up arrow reports a negative step.
  m_spinDuration->SetRange32(1, static_cast<short>(100000 & 0xFFFF));
}

// Shows a picture file as the canvas background. An empty path, a file that does not exist or a
// dialog without a storyboard leaves everything as it was.
void CCreateTitleDlg::SetBackgroundFromFile(const QString& path) {
  if (path.isEmpty() || !QFileInfo::exists(path) || m_pStoryboard == nullptr) return;
  m_strBackgroundPath = path;
  const std::string file = path.toStdString();
  ZtHandle hClip = m_pStoryboard->FrameSources().MakeImageFileClip(file);
  // MakeImageFileClip gives null for a picture that is already registered, and the existing clip
  // is then looked up. Only clips made here are noted in m_registered, so ReleasePictures does not
  // touch pictures the storyboard had before.
  if (hClip != nullptr) m_registered.push_back(file);
  else hClip = m_pStoryboard->FrameSources().FindImageFileClip(file);
  if (hClip == nullptr) return;
  m_hBackgroundBitmap = ZtClipPicture(hClip, kPictureWidth, kPictureHeight);
  if (m_hBackgroundBitmap.isNull()) {
    // Without a rendered picture the canvas drops its previous bitmap and keeps its colour flag.
    m_wndCanvas->SetBackgroundBitmap(nullptr);
    return;
  }
  m_wndCanvas->m_bColorBackground = 0;
  m_wndCanvas->SetBackgroundBitmap(&m_hBackgroundBitmap);
}

void CCreateTitleDlg::OnBackgroundImage() {
  QStringList files;
  // A chooser function, when set, takes the place of the storyboard's picture dialog. If there is
  // neither, the list stays empty and nothing changes.
  if (m_chooseImageFiles) {
    files = m_chooseImageFiles();
  } else {
    const QString filter =
        ZtLoadString(IDS_IMAGE_FILE) + QStringLiteral("(*.bmp,*.jpg,*.jpeg,*.jpe,*.gif) (*.bmp *.jpg *.jpeg *.jpe *.gif)");
    const QString folder = m_pStoryboard ? QString::fromStdString(m_pStoryboard->m_strImageFolder) : QString();
    if (IStoryboardDialogs* dialogs = m_pStoryboard ? m_pStoryboard->Dialogs() : nullptr)
      files = dialogs->ChoosePictureFiles(this, filter, folder);
  }
  if (files.isEmpty()) return;
  // Override cursors form a stack, so each set needs its restore. The early returns in
  // SetBackgroundFromFile still come back here.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  SetBackgroundFromFile(files.front());
  QApplication::restoreOverrideCursor();
  // The chosen files' own folder, however many were chosen.
  if (m_pStoryboard) m_pStoryboard->m_strImageFolder = QFileInfo(files.front()).absolutePath().toStdString();
}

// Carries each edit into m_strText and the canvas. The edit separates lines with "\n" and the
// title with "\r\n", so two typed lines grow by one character on the way.
void CCreateTitleDlg::OnTextChange() {
  UpdateData(true);
  m_strText = ToTitleText(m_editText->toPlainText());
  m_wndCanvas->SetText(m_strText);
  // What the user types stays inside the frame; a title as it was saved is
  // shown where it was put.
  if (m_bTextShown) m_wndCanvas->KeepTextInside();
  UpdateData(false);
}

void CCreateTitleDlg::OnDurationSpin(int delta) {
  const int n = static_cast<int>(ZtLeadingInteger(m_editDuration->text().toStdString()));
  // The range is upside down, so a negative step means up: 5 becomes 6, and 100 stays 100. Down
  // stops at 1.
  const int next = delta < 0 ? std::min(n + 1, kMaxDuration) : std::max(n - 1, 1);
  // setText fires OnDurationChange, which is how the new number reaches m_nDuration.
  m_editDuration->setText(QString::number(next));
}

void CCreateTitleDlg::OnDurationChange() {
  m_nDuration = static_cast<int>(ZtLeadingInteger(m_editDuration->text().toStdString()));
}

// The picker reports a chosen colour with a message. Choosing a colour also switches the canvas
// from a picture to a plain background.
bool CCreateTitleDlg::event(QEvent* e) {
  if (CMessageEvent* m = IsMessage(e)) {
    if (m->message == WM_COLOR_SELENDOK) {
      UpdateData(true);
      // Keeps the three colour bytes of the COLORREF and drops the high byte.
      m_wndCanvas->m_crBackground = m_crBackground & 0xFFFFFF;
      m_wndCanvas->m_bColorBackground = 1;
      // A scroll area paints on its viewport, so updating the canvas widget alone would not redraw
      // the frame.
      m_wndCanvas->viewport()->update();
      UpdateData(false);
      m->result = 0;
      return true;
    }
  }
  return QDialog::event(e);
}

// Releases the pictures this dialog registered, except the one the title will use. After trying A
// and then B, OK with B showing releases A and keeps B; OK with a colour, or Cancel, releases
// both.
void CCreateTitleDlg::ReleasePictures(bool accepted) {
  if (m_pStoryboard == nullptr) return;
  const bool keepPicture = accepted && !m_wndCanvas->m_bColorBackground;
  for (const std::string& path : m_registered)
    if (!(keepPicture && QString::fromStdString(path) == m_strBackgroundPath))
      m_pStoryboard->FrameSources().ReleaseUnusedImageFile(path);
  m_registered.clear();
}

// Takes the picker's colour over and tidies the pictures while the dialog and its canvas still
// stand.
void CCreateTitleDlg::accept() {
  UpdateData(true);
  ReleasePictures(true);
  QDialog::accept();
}

// QDialog also comes here for Escape, so leaving that way releases the pictures too.
void CCreateTitleDlg::reject() {
  ReleasePictures(false);
  QDialog::reject();
}

// Returns false on Cancel and leaves the settings untouched; they are written only after OK.
bool RunCreateTitleDialog(CStoryboard& storyboard, CTitleSettings& s, QWidget* parent) {
  CCreateTitleDlg dlg(&storyboard, parent);
  dlg.SetPresets(QString::fromStdString(s.text), QString::fromStdString(s.fontName), s.fontSize, s.underline, s.bold,
                 s.italic, s.textColor, QString(), 0, s.x, s.y, s.frames);
  // Runs after SetPresets so that an entry in the parameters beats the matching single setting.
  if (!s.parameters.empty()) dlg.ParseParameters(s.parameters);
  if (s.pictureBackground) {
    dlg.m_bColorBackground = 0;
    dlg.m_strBackgroundPath = QString::fromStdString(s.backPicture);
  } else {
    dlg.m_bColorBackground = 1;
    dlg.m_crBackground = s.backColor;
  }
  dlg.m_bFixedBackground = s.fixedBackground ? 1 : 0;
  if (dlg.exec() != QDialog::Accepted) return false;
  // Font, colour, position and background kind are read from the canvas, since the user changes
  // them there and the dialog's own members still hold the starting values.
  CTitleCanvas& c = dlg.Canvas();
  s.text = dlg.m_strText.toStdString();
  s.frames = dlg.m_nDuration;
  s.backPicture = dlg.m_strBackgroundPath.toStdString();
  s.pictureBackground = c.m_bColorBackground == 0;
  s.backColor = c.m_crBackground & 0xFFFFFF;
  s.fontName = c.GetFaceName().toStdString();
  s.fontSize = c.GetFontSize();
  s.bold = c.GetBold() != 0;
  s.italic = c.GetItalic() != 0;
  s.underline = c.GetUnderline() != 0;
  s.textColor = c.GetTextColor();
  s.x = c.GetX();
  s.y = c.GetY();
  return true;
}
