// Folder browser: a folder tree with the chosen path shown above it, checked
// on OK, with the offer to create a folder that does not exist yet.
#pragma once

#include <ui/winuser.h>

#include <QDialog>
#include <QModelIndex>
#include <QString>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

// Results of checking a folder path.
enum : int { kFolderPathValid = 0, kFolderPathInvalid = 1, kFolderPathUnreachable = 2 };
// Longest path accepted (the program's path buffers hold 260 characters).
constexpr int kMaxFolderPath = 259;

// A folder name: not empty, no leading or trailing tab, space or '.', and none
// of the characters " * / : < > ? \ |.
bool IsValidFolderName(const QString& name);
// Checks an absolute POSIX path ("/" and components separated by single '/',
// no trailing '/'); with `create`, makes every missing level on the way.
int CheckFolderPath(const QString& path, bool create);
// Checks the path, asks before creating a missing folder and creates it:
// 0 success, -1 the user declined, 1 or 2 an error that has been shown.
int CreateFolderPath(const QString& path);

class CFolderBrowser;

// The browse dialog window, its handlers forwarding to the browser.
class CFolderBrowserWnd : public QDialog {
  Q_OBJECT
 public:
  CFolderBrowserWnd(CFolderBrowser* browser, QWidget* owner);
  CFolderBrowser* m_pBrowser;
  QTreeView* Tree() const { return m_tree; }
  QFileSystemModel* Model() const { return m_model; }
  QLineEdit* PathBox() const { return m_pathBox; }
  QPushButton* OkButton() const { return m_ok; }
  QLabel* StatusText() const { return m_status; }
  // Selects the folder in the tree, as a click on it does.
  void SelectFolder(const QString& path);
  void SelectItem(const QModelIndex& index);

 public slots:
  void accept() override;

 private:
  friend class CFolderBrowser;
  QTreeView* m_tree;
  QFileSystemModel* m_model;
  QLabel* m_prompt;
  QLabel* m_status;
  QLineEdit* m_pathBox = nullptr;
  QPushButton* m_ok;
};

class CFolderBrowser {
 public:
  // Each text may be empty (none).
  CFolderBrowser(const QString& title, const QString& prompt, const QString& initialFolder,
                 const QString& requiredName, QWidget* parent);
  virtual ~CFolderBrowser() = default;
  CFolderBrowser(const CFolderBrowser&) = delete;
  CFolderBrowser& operator=(const CFolderBrowser&) = delete;

  // 1 when the user accepted a valid folder, -1 otherwise.
  virtual int Browse();
  QString GetPath() const { return m_strPath; }
  // The running dialog (null outside Browse).
  CFolderBrowserWnd* Dialog() const { return m_pDialog; }

 private:
  friend class CFolderBrowserWnd;
  void OnInitialized();
  void OnSelChanged(const QModelIndex& index);
  void OnPathChanged();
  void OnOK();

  QString m_strRequired;
  QString m_strTitle;
  QString m_strInitial;
  QString m_strPath;
  QString m_strPrompt;
  CFolderBrowserWnd* m_pDialog = nullptr;
  QWidget* m_pOwner;
  bool m_bAccepted = false;
};
