/*
 * Lets the user pick a project file and a target folder, then runs a CProjectCopier on them and
 * shows its questions, warnings and progress. The paths and the mode live twice, in the widgets
 * and in members, and UpdateData moves them one way or the other. Handlers therefore read the
 * controls first, change a member, then write everything back. OnCopy normalises both paths,
 * derives the target names from them and passes the dialog itself to the copier, with the copy
 * running inside the click handler.
 */
#include <relocator/RelocatorDlg.h>
#include <relocator/RelocatorStrings.h>

#include <ui/message.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Qt's std::string conversions use UTF-8 in both directions, so the path members hold UTF-8 and
// accented names survive the round trip.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The parent owns the label and deletes it, so callers may drop the pointer. An id of 0 means the
// label gets no control id.
QLabel* AddStatic(QWidget* parent, const QString& text, const QRect& r, int id = 0) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setGeometry(r);
  if (id) SetDlgCtrlID(label, id);
  return label;
}

QPushButton* AddButton(QWidget* parent, const QString& text, const QRect& r, int id) {
  auto* button = new QPushButton(text, parent);
  button->setGeometry(r);
  // Buttons in a QDialog are auto-default otherwise, and a focused one would take Enter away from
  // the default button.
  button->setAutoDefault(false);
  SetDlgCtrlID(button, id);
  return button;
}

QLineEdit* AddPathEdit(QWidget* parent, const QRect& r, int id) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(r);
  SetDlgCtrlID(edit, id);
  return edit;
}

}  // namespace

QIcon RelocatorIcon() {
  QPixmap pm(32, 32);
  // A new pixmap has undefined contents, so it is cleared before anything is drawn.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(70, 90, 120), 1.5));
  p.setBrush(QColor(236, 196, 92));
  p.drawRoundedRect(QRectF(3, 9, 22, 17), 2, 2);
  p.setBrush(QColor(72, 140, 210));
  // An arrow pointing right with its tip at (29, 13): the shaft spans x 10 to 17, the head y 4 to
  // 22.
  p.drawPolygon(QPolygonF({QPointF(17, 4), QPointF(29, 13), QPointF(17, 22), QPointF(17, 16), QPointF(10, 16),
                           QPointF(10, 10), QPointF(17, 10)}));
  return QIcon(pm);
}

CRelocatorAboutDlg::CRelocatorAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("QsUtil");
  setFixedSize(330, 96);
  auto* icon = new QLabel(this);
  icon->setPixmap(RelocatorIcon().pixmap(32, 32));
  icon->setGeometry(16, 16, 32, 32);
  AddStatic(this, "QsUtil 1.0", QRect(64, 14, 180, 18));
  AddStatic(this, QString::fromUtf8("Copyright © 2026"), QRect(64, 36, 180, 18));
  auto* ok = new QPushButton("OK", this);
  ok->setGeometry(250, 14, 64, 26);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

CRelocatorDlg::CRelocatorDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Quendrik Studio : Relocateur");
  setWindowIcon(RelocatorIcon());
  // DialogRect measures the dialog's font, so the font must be set before the first rectangle is
  // computed.
  QFont font("Verdana");
  font.setPointSize(9);
  setFont(font);
  const QRect all = DialogRect(0, 0, 319, 212);
  setFixedSize(all.size());

  AddStatic(this,
            QString::fromUtf8("Le Relocatrix de Quendrik Studio vous aidera à transférer un projet Quendrik Studio "
                              "vers un autre ordinateur.  Veuillez sélectionner le fichier de projet que vous "
                              "désirez transférer et sélectionnez un dossier cible."),
            DialogRect(13, 19, 292, 25));
  AddStatic(this,
            QString::fromUtf8("Une copie de votre projet et de tous les fichiers qui y sont associés sera créée "
                              "dans le dossier cible. Vous pouvez transférer ce dossier cible vers un autre "
                              "ordinateur et accéder au projet de façon habituelle."),
            DialogRect(13, 45, 292, 25));
  AddStatic(this, "Fichier de projet source", DialogRect(17, 75, 273, 10));
  m_source = AddPathEdit(this, DialogRect(27, 89, 226, 14), kIdSource);
  auto* browseSource = AddButton(this, "Parcourir...", DialogRect(259, 89, 44, 14), kIdBrowseSource);
  m_targetLabel = AddStatic(this, QString::fromUtf8("Répertoire cible"), DialogRect(17, 112, 281, 13), kIdTargetLabel);
  m_target = AddPathEdit(this, DialogRect(27, 129, 226, 14), kIdTarget);
  auto* browseTarget = AddButton(this, "Parcourir...", DialogRect(259, 129, 44, 14), kIdBrowseTarget);
  // The second mode stays in the dialog but is never shown: a copy always
  // takes the files with it.
  m_optionCopy = new QRadioButton("Copy data & enable modification ", this);
  m_optionCopy->setGeometry(DialogRect(19, 158, 283, 15));
  m_optionCopy->hide();
  SetDlgCtrlID(m_optionCopy, kIdOptionCopy);
  m_optionRewrite = new QRadioButton("Enable modification ", this);
  m_optionRewrite->setGeometry(DialogRect(19, 172, 285, 17));
  m_optionRewrite->hide();
  SetDlgCtrlID(m_optionRewrite, kIdOptionRewrite);
  auto* copy = AddButton(this, "Copier", DialogRect(90, 159, 58, 18), kIdCopy);
  // Carries IDOK and is connected to accept, so closing with this button ends the dialog as
  // accepted whether or not a copy was made.
  auto* close = AddButton(this, "Fermer", DialogRect(160, 158, 58, 18), IDOK);
  close->setDefault(true);
  AddStatic(this, QString::fromUtf8("État :"), DialogRect(21, 181, 29, 24));
  m_status = AddStatic(this, QString(), DialogRect(56, 181, 249, 24), kIdStatus);

  connect(browseSource, &QPushButton::clicked, this, &CRelocatorDlg::OnBrowseSource);
  connect(browseTarget, &QPushButton::clicked, this, &CRelocatorDlg::OnBrowseTarget);
  connect(copy, &QPushButton::clicked, this, &CRelocatorDlg::OnCopy);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  m_source->installEventFilter(this);
  m_target->installEventFilter(this);
  // A typed project names the copy in the target folder's label.
  connect(m_source, &QLineEdit::textEdited, this, [this] {
    // textEdited fires for user edits only, not for the setText calls in UpdateData, which is why
    // OnBrowseSource refreshes the label itself.
    m_strSource = S(m_source->text());
    ShowTargetLabel();
  });

  m_nOption = 0;
  UpdateData(false);
}

// Converts dialog units to pixels: a horizontal unit is a quarter of the average letter width, a
// vertical one an eighth of the font height. If the 52 letters measure 416 pixels and the height
// is 16, both units are 2 pixels and (27, 89, 226, 14) becomes (54, 178, 452, 28).
QRect CRelocatorDlg::DialogRect(int x, int y, int w, int h) const {
  const QFontMetrics fm(font());
  const double unitX = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0 / 4.0;
  const double unitY = fm.height() / 8.0;
  return QRect(qRound(x * unitX), qRound(y * unitY), qRound(w * unitX), qRound(h * unitY));
}

// True reads the controls into the members, false writes the members out. It overwrites all three
// values, so a member changed before a read is lost. The hidden radio buttons still carry the
// mode: 0 copies the data, 1 only rewrites.
void CRelocatorDlg::UpdateData(bool fromControls) {
  if (fromControls) {
    m_strSource = S(m_source->text());
    m_strTargetFolder = S(m_target->text());
    m_nOption = m_optionRewrite->isChecked() ? 1 : 0;
  } else {
    m_source->setText(Q(m_strSource));
    m_target->setText(Q(m_strTargetFolder));
    (m_nOption == 1 ? m_optionRewrite : m_optionCopy)->setChecked(true);
  }
}

bool CRelocatorDlg::eventFilter(QObject* watched, QEvent* event) {
  // Enter in either path box must not press the default "Fermer".
  if ((watched == m_source || watched == m_target) && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Returning true consumes the key before the line edit or the dialog sees it; other keys take
    // the normal route.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void CRelocatorDlg::contextMenuEvent(QContextMenuEvent* event) {
  const QString entry = Q(RelocatorString(kStrAboutEntry));
  // RelocatorString gives an empty text for an id without an entry, and then no menu opens.
  if (entry.isEmpty()) return;
  QMenu menu(this);
  QAction* about = menu.addAction(entry);
  // Dismissing the menu returns null, which never equals the action.
  if (menu.exec(event->globalPos()) == about) CRelocatorAboutDlg(this).exec();
}

void CRelocatorDlg::OnBrowseSource() {
  QFileDialog dlg(this, QString(), m_strSource.empty() ? QString() : Q(CProjectCopier::FolderOf(m_strSource)),
                  Q(RelocatorString(kStrProjectFilter)) + " (*.cms)");
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setDefaultSuffix("cms");
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  // Saves what was typed in the target box, which the UpdateData(false) below would otherwise
  // overwrite with the old member.
  UpdateData(true);
  m_strSource = S(dlg.selectedFiles().front());
  ShowTargetLabel();
  UpdateData(false);
}

// Needs m_strSource to be current. A title of "film" shows "film_Copy.cms" inside the label text.
void CRelocatorDlg::ShowTargetLabel() {
  m_strSourceTitle = CProjectCopier::TitleOf(m_strSource);
  m_targetLabel->setText(Q(FormatRelocatorString(kStrTargetLabel, {m_strSourceTitle + "_Copy.cms"})));
}

void CRelocatorDlg::OnBrowseTarget() {
  QFileDialog dlg(this, Q(RelocatorString(kStrChooseFolder)),
                  m_strTargetFolder.empty() ? QString() : Q(m_strTargetFolder));
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setOption(QFileDialog::ShowDirsOnly);
  dlg.setFileMode(QFileDialog::Directory);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  UpdateData(true);
  m_strTargetFolder = S(dlg.selectedFiles().front());
  // OnCopy appends names directly to the folder, so it must end with '/'. Emptiness is tested
  // first because back() needs a character.
  if (m_strTargetFolder.empty() || m_strTargetFolder.back() != '/') m_strTargetFolder += '/';
  UpdateData(false);
}

void CRelocatorDlg::OnCopy() {
  UpdateData(true);
  // Typed paths: spaces around them are not part of them, and a typed
  // folder is a folder whether or not it ends with '/'.
  m_strSource = S(Q(m_strSource).trimmed());
  m_strTargetFolder = S(Q(m_strTargetFolder).trimmed());
  // An empty folder stays empty here, so that the test below can replace it with the source's
  // folder.
  if (!m_strTargetFolder.empty() && m_strTargetFolder.back() != '/') m_strTargetFolder += '/';
  UpdateData(false);
  if (!m_strSource.empty() && m_strTargetFolder.empty()) {
    m_strTargetFolder = CProjectCopier::FolderOf(m_strSource);
    UpdateData(false);
  }
  // The derived names come after the default folder is settled. A target of "/data/out/" gives
  // "/data/out/Capture" and "/data/out/AudioCapture".
  m_strSourceTitle = CProjectCopier::TitleOf(m_strSource);
  m_strTargetProject = CProjectCopier::TargetProjectPath(m_strTargetFolder, m_strSource);
  m_strPictureFolder = m_strTargetFolder + "Capture";
  m_strSoundFolder = m_strTargetFolder + "AudioCapture";
  // Override cursors form a stack, so this call is paired with the restore after the copy.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  CProjectCopier copier(*this);
  copier.Copy(m_strSource, m_strTargetFolder, m_nOption == 1 ? CProjectCopier::RewriteOnly : CProjectCopier::CopyData);
  QApplication::restoreOverrideCursor();
}

// With yesNo, any outcome but Yes counts as IDNO; otherwise a warning is shown and the result is
// IDOK.
int CRelocatorDlg::Message(int stringId, const std::vector<std::string>& args, bool yesNo) {
  m_strMessage = FormatRelocatorString(stringId, args);
  const QString title = Q(RelocatorString(kStrAppTitle));
  if (yesNo)
    return QMessageBox::question(this, title, Q(m_strMessage), QMessageBox::Yes | QMessageBox::No) ==
                   QMessageBox::Yes
               ? IDYES
               : IDNO;
  QMessageBox::warning(this, title, Q(m_strMessage));
  return IDOK;
}

// Takes finished text: no table lookup, and a "%s" in it is shown as it stands.
void CRelocatorDlg::MessageText(const std::string& text) {
  m_strMessage = text;
  QMessageBox::warning(this, Q(RelocatorString(kStrAppTitle)), Q(text));
}

void CRelocatorDlg::SetStatus(const std::string& text) {
  m_strMessage = text;
  m_status->setText(Q(text));
  // Paints at once, since a merely scheduled update would wait for the event loop while OnCopy is
  // still running.
  m_status->repaint();
}
