/*
 * Checks and creates folder paths, and runs a modal folder picker on top of that. CFolderBrowser
 * holds the result and the rules, while CFolderBrowserWnd holds the widgets and passes its events
 * back. A tree selection goes through OnSelChanged into the path box, and OnPathChanged then
 * copies it to m_strPath and enables or disables OK. Pressing OK leads to OnOK, which closes the
 * dialog only once CreateFolderPath succeeds.
 */
#include <controls/FolderBrowser.h>
#include <shellapi/shellapi.h>

#include <ui/message.h>
#include <ui/msgbox.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeView>

namespace {
bool IsEdgeChar(QChar c) { return c == '\t' || c == ' ' || c == '.'; }
}  // namespace

// Checks a single path component, not a whole path. The edge rule refuses "..", so a path cannot
// climb upwards, and also names with a leading dot such as ".config".
bool IsValidFolderName(const QString& name) {
  if (name.isEmpty() || IsEdgeChar(name.front()) || IsEdgeChar(name.back())) return false;
  for (QChar c : name)
    if (QStringLiteral("\"*/:<>?\\|").contains(c)) return false;
  return true;
}

// Without create this is a pure syntax check that does not touch the disk; with it, missing levels
// are made on the way down.
int CheckFolderPath(const QString& path, bool create) {
  if (path.isEmpty() || path.size() > kMaxFolderPath || path.front() != '/') return kFolderPathInvalid;
  // The root has no component to check, and the loop below would reject it for its empty name.
  if (path.size() == 1) return create && !ZtIsDirectory(path) ? kFolderPathUnreachable : kFolderPathValid;
  // Every component after the root, each ended by '/' or the end.
  int start = 1;
  while (true) {
    const qsizetype slash = path.indexOf('/', start);
    const int end = slash < 0 ? static_cast<int>(path.size()) : static_cast<int>(slash);
    // For "/a/b/" the loop checks "a" and "b", then an empty name at index 5, and returns invalid.
    if (!IsValidFolderName(path.mid(start, end - start))) return kFolderPathInvalid;
    if (create) {
      // The prefix grows by one component per round, "/a" and then "/a/b", so a parent exists
      // before its child is made. Levels already created stay behind if a deeper one fails.
      const QString level = path.left(end);
      ZtCreateDirectory(level);  // an existing one is fine
      if (!ZtIsDirectory(level)) return kFolderPathUnreachable;
    }
    if (slash < 0) return kFolderPathValid;
    start = end + 1;  // a trailing '/' leaves an empty, invalid last name
  }
}

int CreateFolderPath(const QString& path) {
  // The whole path is checked before anything is created, so a bad last name leaves no new parent
  // folders and raises no question.
  int error = CheckFolderPath(path, false);
  if (error == kFolderPathValid) {
    if (!ZtIsDirectory(path)) {
      const QString question = ZtLoadString(IDS_CREATE_MISSING_FOLDER) + "\n " + path;
      // Declining returns -1 without a further message; other failures are reported below before
      // their code is returned.
      if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES) return -1;
    }
    error = CheckFolderPath(path, true);
    if (error == kFolderPathValid) return 0;
  }
  AfxMessageBox(ZtLoadString(error == kFolderPathInvalid ? IDS_INVALID_FOLDER_PATH : IDS_CANNOT_CREATE_FOLDER) + "\n" + path,
                MB_OK | MB_ICONEXCLAMATION);
  return error;
}

// ---------------------------------------------------------------------------

CFolderBrowserWnd::CFolderBrowserWnd(CFolderBrowser* browser, QWidget* owner)
    : QDialog(owner), m_pBrowser(browser) {
  setWindowTitle("Browse for Folder");
  setFixedSize(340, 400);
  m_prompt = new QLabel(this);
  m_prompt->setGeometry(12, 8, 316, 20);
  m_status = new QLabel(this);
  SetDlgCtrlID(m_status, 14147);
  m_status->setGeometry(12, 30, 316, 16);
  m_model = new QFileSystemModel(this);
  m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  m_model->setRootPath("/");
  m_tree = new QTreeView(this);
  SetDlgCtrlID(m_tree, 14145);
  m_tree->setModel(m_model);
  // Leaves just the name column; the model's size, type and date columns are hidden.
  for (int column = 1; column < m_model->columnCount(); ++column) m_tree->hideColumn(column);
  m_tree->header()->hide();
  m_tree->setGeometry(12, 90, 316, 255);
  m_ok = new QPushButton("OK", this);
  SetDlgCtrlID(m_ok, IDOK);
  m_ok->setGeometry(166, 360, 76, 26);
  m_ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  SetDlgCtrlID(cancel, IDCANCEL);
  cancel->setGeometry(252, 360, 76, 26);
  connect(m_ok, &QPushButton::clicked, this, &CFolderBrowserWnd::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Must follow setModel, which gives the view a new selection model; a connection to the earlier
  // one would miss the changes.
  connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { m_pBrowser->OnSelChanged(current); });
}

// A path the model cannot find gives an invalid index, which empties the path box and disables OK.
void CFolderBrowserWnd::SelectFolder(const QString& path) { SelectItem(m_model->index(path)); }

void CFolderBrowserWnd::SelectItem(const QModelIndex& index) {
  if (index.isValid()) m_tree->scrollTo(index);
  m_tree->setCurrentIndex(index);
  // Setting the current item again (or none twice) reports no change; the
  // selection still counts as made.
  m_pBrowser->OnSelChanged(index);
}

// Does not close the dialog itself: OnOK decides, so a refused folder leaves it open.
void CFolderBrowserWnd::accept() { m_pBrowser->OnOK(); }

// ---------------------------------------------------------------------------

CFolderBrowser::CFolderBrowser(const QString& title, const QString& prompt, const QString& initialFolder,
                               const QString& requiredName, QWidget* parent)
    : m_strRequired(requiredName),
      m_strTitle(title),
      m_strInitial(initialFolder),
      m_strPrompt(prompt),
      m_pOwner(parent ? parent->window() : QApplication::activeWindow()) {}

int CFolderBrowser::Browse() {
  m_bAccepted = false;
  CFolderBrowserWnd dlg(this, m_pOwner);
  // The pointer must be set before OnInitialized, which uses it. It refers to a local object, so
  // it is cleared after exec(), and OnSelChanged ignores calls while it is null.
  m_pDialog = &dlg;
  OnInitialized();
  dlg.exec();
  m_pDialog = nullptr;
  return m_bAccepted ? 1 : -1;
}

void CFolderBrowser::OnInitialized() {
  CFolderBrowserWnd* dlg = m_pDialog;
  if (!m_strTitle.isEmpty()) dlg->setWindowTitle(m_strTitle);
  dlg->m_prompt->setText(m_strPrompt);
  dlg->m_status->hide();
  // The path box: as wide as the tree, from 35 to 15 pixels above its top.
  const QRect tree = dlg->m_tree->geometry();
  auto* box = new QLineEdit(dlg);
  box->setReadOnly(true);
  box->setFrame(true);
  box->setGeometry(tree.left(), tree.top() - 35, tree.width(), 20);
  SetDlgCtrlID(box, 14148);
  box->setFont(dlg->font());
  box->show();
  // Must be stored before SelectFolder below, or OnSelChanged would return early and the initial
  // folder would not reach the path box.
  dlg->m_pathBox = box;
  QObject::connect(box, &QLineEdit::textChanged, dlg, [this] { OnPathChanged(); });
  dlg->SelectFolder(m_strInitial.isEmpty() ? QDir::currentPath() : m_strInitial);
}

void CFolderBrowser::OnSelChanged(const QModelIndex& index) {
  CFolderBrowserWnd* dlg = m_pDialog;
  if (!dlg || !dlg->m_pathBox) return;
  // Only items with a file-system path count; anything else empties the path.
  QString path = index.isValid() ? dlg->m_model->filePath(index) : QString();
  if (!path.startsWith('/')) path.clear();
  dlg->m_ok->setEnabled(!path.isEmpty());
  dlg->m_status->setText(path);
  {
    // Setting the box's text is a change even when the text stays the same.
    const QSignalBlocker quiet(dlg->m_pathBox);
    dlg->m_pathBox->setText(path);
  }
  // The blocker above held back textChanged, so the update is made by hand, once per selection.
  OnPathChanged();
}

void CFolderBrowser::OnPathChanged() {
  CFolderBrowserWnd* dlg = m_pDialog;
  m_strPath = dlg->m_pathBox->text();
  if (m_strPath.isEmpty()) {
    dlg->m_ok->setEnabled(false);
  } else if (m_strRequired.isEmpty()) {
    dlg->m_ok->setEnabled(true);
  } else {
    // With "Textures" required, "/home/me/textures" enables OK and "/home/me" does not. The root
    // yields an empty last name and is refused too.
    const QString last = m_strPath.mid(m_strPath.lastIndexOf('/') + 1);
    dlg->m_ok->setEnabled(last.compare(m_strRequired, Qt::CaseInsensitive) == 0);
  }
}

void CFolderBrowser::OnOK() {
  CFolderBrowserWnd* dlg = m_pDialog;
  m_strPath = dlg->m_pathBox->text();
  // On refusal or error the dialog stays open with the focus on the path, so another folder can be
  // chosen.
  if (CreateFolderPath(m_strPath) != 0) {
    dlg->m_pathBox->setFocus();
    return;
  }
  m_bAccepted = true;
  // The qualified call bypasses the accept override, which would lead straight back into OnOK
  // without end.
  dlg->QDialog::accept();
}
