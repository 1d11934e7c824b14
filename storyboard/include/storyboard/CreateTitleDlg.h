// The Create Title dialog: the title's text, font, colour and position over
// a background colour or picture, and the title frame's length in frames.
// The layout canvas shows the title and lets the user place it; font, text
// colour and position are read back from the canvas after the run.
#pragma once

#include <storyboard/TitleCanvas.h>
#include <storyboard/TitleSettings.h>

#include <win/types.h>

#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class CColorPicker;
class CSpinButtonCtrl;
class CStoryboard;
class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class CCreateTitleDlg : public QDialog {
  Q_OBJECT
 public:
  // The storyboard registers the background pictures (none: no pictures).
  explicit CCreateTitleDlg(CStoryboard* storyboard, QWidget* parent = nullptr);
  ~CCreateTitleDlg() override;

  // The caller's presets; the string and the integer in eighth and ninth
  // place are accepted and not used.
  void SetPresets(const QString& text, const QString& faceName, int fontSize, bool underline, bool bold, bool italic,
                  COLORREF textColor, const QString& unused, int unusedNumber, int x, int y, int frames);
  // Overwrites the presets with the values of an existing title's parameter text.
  void ParseParameters(const std::string& parameters);
  // Makes the picture at path the background; nothing when it does not
  // exist or cannot be registered.
  void SetBackgroundFromFile(const QString& path);

  CTitleCanvas& Canvas() { return *m_wndCanvas; }

  int m_bFixedBackground = 0;
  COLORREF m_crBackground = 0x804010;
  QImage m_hBackgroundBitmap;
  int m_nDuration = 30;
  QString m_strText;
  QString m_strFaceName;
  int m_nFontSize = 0;
  bool m_bUnderline = false, m_bBold = false, m_bItalic = false;
  COLORREF m_crTextColor = 0;
  int m_nX = 0, m_nY = 0;
  int m_bColorBackground = 1;
  QString m_strBackgroundPath;

  // The picture files chosen in the Image dialog; tests replace it.
  std::function<QStringList()> m_chooseImageFiles;

 public slots:
  void accept() override;
  void reject() override;

 protected:
  void showEvent(QShowEvent*) override;
  bool event(QEvent*) override;

 private:
  void OnInitDialog();
  void UpdateData(bool save);
  void OnBackgroundImage();
  void OnTextChange();
  void OnDurationSpin(int delta);
  void OnDurationChange();
  // Releases the pictures this run registered and no longer needs.
  void ReleasePictures(bool accepted);

  CStoryboard* m_pStoryboard;
  CTitleCanvas* m_wndCanvas = nullptr;
  CColorPicker* m_btnColor;
  QPushButton* m_btnImage;
  QPlainTextEdit* m_editText;
  QLineEdit* m_editDuration;
  CSpinButtonCtrl* m_spinDuration;
  QFrame* m_placeholder;
  bool m_bInitDone = false;
  bool m_bTextShown = false;
  std::vector<std::string> m_registered;  // pictures this run registered
};

// Runs the dialog for a title command: the settings' presets, an existing
// title's parameter text and background in; after OK the results out.
// False when cancelled.
bool RunCreateTitleDialog(CStoryboard& storyboard, CTitleSettings& settings, QWidget* parent);
