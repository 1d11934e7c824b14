// The Settings dialog: project information, capture and audio folders, frame
// rate, the stop-at-last-frame switch, and the camera and capture size,
// which it switches while it is open.
#pragma once

#include <win/types.h>

#include <QDialog>
#include <QString>

class CStudioMainDlg;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// Timers of the dialog.
enum : UINT_PTR { IDT_SETTINGS_CAMERA = 0x1000, IDT_SETTINGS_SIZE = 0x2000 };

class CSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CSettingsDlg(CStudioMainDlg* main);
  ~CSettingsDlg() override;

  BOOL m_bStopAtLastFrame = FALSE;
  QString m_strCaptureFolder, m_strAudioFolder;

  // Frames per second of a frame-rate entry (5 for anything else).
  static int FramesPerSecondOfEntry(int index);
  // The width and height of a "%d x %d" size text; false for "None" and
  // texts that are no size.
  static bool ParseCaptureSize(const QString& text, int* width, int* height);

  void OnSearchCaptureFolder();
  void OnSearchAudioFolder();
  void OnStopAtLastFrame();
  void OnCameraChange();
  void OnCaptureSizeChange();
  void OnDeviceSetup();
  void OnTimer(UINT_PTR id);
  void FillCaptureSizes();

  QComboBox* CameraList() const { return m_cameraList; }
  QComboBox* SizeList() const { return m_sizeList; }
  QComboBox* RateList() const { return m_rateList; }
  QCheckBox* StopCheck() const { return m_stopCheck; }
  QLineEdit* Edit(int id) const;
  QPushButton* Button(int id) const;

 public slots:
  void accept() override;

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void OnInitDialog();
  void PumpMessages();
  bool SearchFolder(QString& folder, QLineEdit* edit);

  CStudioMainDlg* m_pMain;
  bool m_bInitDone = false;
  QComboBox* m_sizeList;
  QComboBox* m_cameraList;
  QCheckBox* m_stopCheck;
  QComboBox* m_rateList;
  QLineEdit* m_editTitle;
  QLineEdit* m_editAuthor;
  QLineEdit* m_editComments;
  QLineEdit* m_editCapture;
  QLineEdit* m_editAudio;
};

// Set while a camera or size switch is in progress.
extern int g_bSettingsTimerBusy;
