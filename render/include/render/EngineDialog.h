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

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabBar;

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

 private:
  UINT m_nTemplateId;
};

// List helpers of the settings dialogs.
// The first entry that begins with text, ignoring case; -1 when none does.
int FindPrefix(const QComboBox* combo, const QString& text);
// The entry equal to text (case kept); -1 when none is.
int FindExact(const QComboBox* combo, const QString& text);
// Selects by prefix; the selection stays when nothing matches.
bool SelectPrefix(QComboBox* combo, const QString& text);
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
