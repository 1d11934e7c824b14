// Base of the export settings dialogs: a modal Qt dialog whose controls
// carry the template's numeric ids, with the dialog life cycle the settings
// dialogs share (initialisation before the loop, data exchange, OK handling)
// and the list helpers they use.
#pragma once

#include <win/types.h>
#include <ui/resources.h>
#include <ui/winuser.h>

#include <QDialog>
#include <QRect>
#include <QString>

#include <span>
#include <vector>

class CDialogLayout;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabBar;
class ZtClip;

class CEngineDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CEngineDialog(QWidget* parent, UINT templateId, const QString& caption);
  ~CEngineDialog() override;

  // Runs OnInitDialog, then the modal loop: IDOK or IDCANCEL.
  int DoModal();
  UINT TemplateId() const { return m_nTemplateId; }
  // The control with this id (the dialog's children only).
  QWidget* Item(int id) const;

  // Data exchange: true takes the values out of the controls, false puts
  // them in. The default OK handling takes them out and closes with IDOK.
  virtual void DoDataExchange(bool save) { (void)save; }
  void UpdateData(bool save) { DoDataExchange(save); }
  // A text of the engine's resource library, or the fallback without one.
  static QString ResString(UINT id, const char* fallback);

 protected:
  virtual void OnInitDialog() {}
  virtual void OnOK();
  void EndDialogOk() { QDialog::accept(); }
  void reject() override { QDialog::reject(); }
  void accept() override { OnOK(); }

  // Controls of the template.
  QComboBox* AddCombo(int id, QRect r, bool editable = false);
  QLineEdit* AddEdit(int id, QRect r);
  QLabel* AddStatic(int id, const QString& text, QRect r);
  QGroupBox* AddGroup(int id, const QString& text, QRect r);
  QPushButton* AddPushButton(int id, const QString& text, QRect r);
  QCheckBox* AddCheck(int id, const QString& text, QRect r);
  // A radio group: the buttons in group order, exchanged as one index.
  QRadioButton* AddRadio(QButtonGroup* group, int index, int id, const QString& text, QRect r);
  QSpinBox* AddSpin(int id, QRect r);
  QSlider* AddSlider(int id, QRect r);
  QTabBar* AddTab(int id, QRect r);
  // OK (1) and Cancel (2).
  void AddOkCancel(QRect ok, QRect cancel);
  void Place(int id, int x, int y, int w, int h);
  void Show(int id, bool show);
  void Enable(int id, bool enable);
  // The standard system beep.
  static void Beep();
  // The first candidate as the reference clip; with two or more, the spin
  // chooses among them.
  static ZtClip* OfferReferenceClips(QSpinBox* spin, const std::vector<ZtClip*>& candidates);

 private:
  UINT m_nTemplateId;
};

// A settings dialog with a profile page: the tab bar, the profile's name and
// description, and a smart render that copies from a reference clip chosen
// among the edit's clips.
class CProfileSettingsDlg : public CEngineDialog {
  Q_OBJECT
 public:
  CProfileSettingsDlg(QWidget* parent, UINT templateId, const QString& caption);
  ~CProfileSettingsDlg() override;

  // Exchanged values.
  int m_bSmart = 0;
  QString m_strDesc;
  QString m_strName;

  ZtClip* m_pReference = nullptr;
  std::vector<ZtClip*> m_candidates;  // the edit's clips, not owned

  // Exchanges the profile's values; a dialog exchanging more calls this too.
  void DoDataExchange(bool save) override;
  void OnSmartClicked();
  virtual void OnTabChange() = 0;
  virtual void EnterSmartMode() = 0;
  virtual void EnterFullMode() = 0;

  QTabBar* m_tab = nullptr;
  QCheckBox* m_smartCheck = nullptr;
  QSpinBox* m_referenceSpin = nullptr;
  QLineEdit* m_nameEdit = nullptr;
  QPlainTextEdit* m_descEdit = nullptr;

 protected:
  // These take their places from the dialog's layout.
  void AddProfileTab(const CDialogLayout& layout);
  // The smart-render check and the reference clip's spin.
  void AddSmartRender(const CDialogLayout& layout);
  // The name and description edits, each under its label.
  void AddProfileFields(const CDialogLayout& layout);
  // The smart-render check is disabled (the options decide it); a dialog
  // opened for a smart render goes into it: true then.
  bool OpenSmartRender();
  // Shows a stored profile: its name and escaped description, lower case.
  void ShowProfile(const QString& name, const QString& escapedDesc);
};

// A stored profile description as the dialogs show it: unescaped, lower case.
QString ProfileDescText(const QString& escapedDesc);

// List helpers of the settings dialogs.
// The first entry that begins with text, ignoring case; -1 when none does.
int FindPrefix(const QComboBox* combo, const QString& text);
// The entry equal to text (case kept); -1 when none is.
int FindExact(const QComboBox* combo, const QString& text);
// Selects by prefix; the selection stays when nothing matches.
bool SelectPrefix(QComboBox* combo, const QString& text);
// Adds each text as an entry.
void AddEntries(QComboBox* combo, std::span<const char* const> texts);
// Adds text when no entry equals it, then selects it; the index.
int AddUniqueAndSelect(QComboBox* combo, const QString& text);
// "%dx%d" of a size text; false when it is not one.
bool ParseSizeText(const QString& text, int* width, int* height);
// The selected entry's text, or an empty one.
QString SelectedText(const QComboBox* combo);

// Makes the engine's resource module the current one of the user interface
// for its lifetime, then restores the previous one.
class CEngineResourceScope {
 public:
  CEngineResourceScope();
  ~CEngineResourceScope();
  CEngineResourceScope(const CEngineResourceScope&) = delete;
  CEngineResourceScope& operator=(const CEngineResourceScope&) = delete;

 private:
  HRESOURCES m_previous;
};
