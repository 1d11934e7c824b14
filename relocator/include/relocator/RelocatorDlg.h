// The Relocator's windows: the main dialog (choose a project and a target
// folder, copy) and its about box.
#pragma once

#include <relocator/ProjectCopier.h>

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QRadioButton;

enum RelocatorControlId : int {
  kIdBrowseSource = 1000,
  kIdBrowseTarget = 1005,
  kIdCopy = 1007,
  kIdStatus = 1008,
  kIdOptionCopy = 1009,
  kIdOptionRewrite = 1010,
  kIdSource = 1013,
  kIdTarget = 1014,
  kIdTargetLabel = 1015,
};

class CRelocatorAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CRelocatorAboutDlg(QWidget* parent);
};

class CRelocatorDlg : public QDialog, public IProjectCopierHost {
  Q_OBJECT
 public:
  explicit CRelocatorDlg(QWidget* parent = nullptr);

  // Pixels of a dialog-unit rectangle in the dialog's font.
  QRect DialogRect(int x, int y, int w, int h) const;

  // IProjectCopierHost
  int Message(int stringId, const std::vector<std::string>& args, bool yesNo) override;
  void MessageText(const std::string& text) override;
  void SetStatus(const std::string& text) override;

 public slots:
  void OnBrowseSource();
  void OnBrowseTarget();
  void ShowTargetLabel();
  void OnCopy();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void UpdateData(bool fromControls);

  // Fields, kept as the controls show them.
  std::string m_strTargetProject;
  std::string m_strPictureFolder;
  std::string m_strSourceTitle;
  std::string m_strSoundFolder;
  std::string m_strMessage;
  std::string m_strSource;
  int m_nOption = 0;
  std::string m_strTargetFolder;

  QLineEdit* m_source;
  QLineEdit* m_target;
  QLabel* m_targetLabel;
  QLabel* m_status;
  QRadioButton* m_optionCopy;
  QRadioButton* m_optionRewrite;
};

// The program's icon, drawn at start.
QIcon RelocatorIcon();
