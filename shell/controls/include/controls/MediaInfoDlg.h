// Modeless properties dialogs of media files: the general one, the AVI one
// and the MPEG one. They read the file through small interfaces that the
// engine's media-file classes answer.
#pragma once

#include <ui/message.h>
#include <ui/resources.h>
#include <ui/winuser.h>

#include <QDialog>
#include <QString>

#include <map>
#include <set>
#include <utility>
#include <vector>

// What a properties dialog reads from a media file. The getters behave as
// the media file's own: each may probe first.
class IZtMediaFileInfo {
 public:
  virtual ~IZtMediaFileInfo() = default;
  virtual QString GetName() = 0;
  virtual BOOL Probe() = 0;
  virtual LONGLONG GetFileSize() = 0;  // as a signed 64-bit number
  virtual BOOL HasVideo() = 0;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
  virtual double GetFrameRate() = 0;
  virtual int GetBitRate() = 0;
  virtual double GetDuration() = 0;  // seconds
  virtual BOOL HasAudio() = 0;
  virtual const WAVEFORMATEX* GetAudioFormat() = 0;
  // The audio compression manager's name of the audio format's tag; empty
  // when it knows no such tag.
  virtual QString GetAudioFormatName() = 0;
};

class IZtAviFileInfo : public IZtMediaFileInfo {
 public:
  virtual BOOL IsDv() = 0;
  virtual BOOL IsDvType1() = 0;
  // The four-letter handler code of the video stream.
  virtual QString GetVideoHandler() = 0;
  // The description of the installed video compressor for that handler;
  // empty when none opens.
  virtual QString GetCodecDescription() = 0;
};

class IZtMpegFileInfo : public IZtMediaFileInfo {
 public:
  // Word 0..44 of the file's MPEG stream information (probes first).
  virtual DWORD GetStreamInfoWord(int word) = 0;
  // The MPEG code tables: kbit/s by layer code and index, Hz by index (0 outside the tables).
  virtual int AudioBitRateFromIndex(int layerCode, int index) = 0;
  virtual int SampleRateFromIndex(int index) = 0;
};

// Texts of the dialogs.
QString ZtFormatInfoFileSize(LONGLONG size);
// The general and AVI dialogs: whole seconds of the duration counted in 60ths.
QString ZtFormatInfoDuration(double seconds);
// The MPEG dialog: the duration truncated to whole seconds.
QString ZtFormatMpegDuration(double seconds);

// A properties dialog that exists and was not cancelled (a cancelled one is
// destroyed).
bool ZtIsLiveInfoWindow(const QWidget* window);

// Read-only text fields on numbered controls, moved into the controls by UpdateData.
class CInfoDlgBase : public QDialog {
  Q_OBJECT
 public:
  ~CInfoDlgBase() override;
  // The dialogs that exist and are not cancelled.
  static std::set<const QWidget*>& LiveWindows();

  QString FieldText(int controlId) const;  // the text the control shows
  void UpdateData();                        // fields into the controls

 protected:
  CInfoDlgBase(QWidget* parent, const QString& caption, const std::vector<std::pair<int, QString>>& rows,
               bool hiddenPair);
  // The general and AVI dialogs' video fields, then audio, size and duration.
  void FillVideo(IZtMediaFileInfo* file);
  void FillAudioSizeDuration(IZtMediaFileInfo* file);
  void EmptyFields();
  void HideHiddenPair();
  QString& Field(int controlId) { return m_fields[controlId]; }
  // Ends the dialog and destroys it: the class's pointer is cleared so that
  // the next request makes a new one.
  virtual void OnCancel() = 0;
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void EndAsCancelled();

 public slots:
  void reject() override { OnCancel(); }
  void accept() override { hide(); }  // OK: hidden, the same dialog shows again

 private:
  std::map<int, QString> m_fields;
};

class CMediaInfoDlg : public CInfoDlgBase {
  Q_OBJECT
 public:
  explicit CMediaInfoDlg(QWidget* parent);
  ~CMediaInfoDlg() override;
  BOOL Fill(IZtMediaFileInfo* file);

 protected:
  void OnCancel() override;
};

class CAviInfoDlg : public CInfoDlgBase {
  Q_OBJECT
 public:
  explicit CAviInfoDlg(QWidget* parent);
  ~CAviInfoDlg() override;
  BOOL Fill(IZtAviFileInfo* file);

 protected:
  void OnCancel() override;
};

class CMpegInfoDlg : public CInfoDlgBase {
  Q_OBJECT
 public:
  explicit CMpegInfoDlg(QWidget* parent);
  ~CMpegInfoDlg() override;
  // 0 when the object is no MPEG file or does not probe.
  BOOL FillFromFile(IZtMediaFileInfo* file);
  BYTE m_bVisible = 1;

 protected:
  void OnCancel() override;
};

// Each null while its dialog does not exist; the MPEG one is shared by all MPEG files.
extern CMediaInfoDlg* g_ZtMediaInfoDlg;
extern CAviInfoDlg* g_ZtAviInfoDlg;
extern CMpegInfoDlg* g_ZtMpegInfoDlg;

// The steps of a media file's ShowProperties on its class's dialog and
// pointer: another class's open window is closed, the dialog is made on
// first use and filled from the file with the engine's resources current.
// Returns the dialog's window, or null when the fill failed.
template <class Dlg, class File>
QWidget* ZtShowPropertiesDialog(Dlg*& dialog, BOOL (Dlg::*fill)(File*), File* file, QWidget* parent,
                                QWidget* openWindow, HRESOURCES engineResources) {
  if (!engineResources) engineResources = ZtBuiltinResources("zteerc");
  // A window passed back after it was cancelled is gone: nothing to close.
  if (!ZtIsLiveInfoWindow(openWindow)) openWindow = nullptr;
  if (dialog && openWindow && openWindow != dialog) SendMessage(openWindow, WM_CLOSE);
  const HRESOURCES previous = AfxGetResourceHandle();
  if (!dialog) {
    if (openWindow) SendMessage(openWindow, WM_CLOSE);
    AfxSetResourceHandle(engineResources);
    dialog = new Dlg(parent);
    AfxSetResourceHandle(previous);
  }
  Dlg* shown = dialog;
  AfxSetResourceHandle(engineResources);
  const BOOL filled = (shown->*fill)(file);
  AfxSetResourceHandle(previous);
  return filled ? shown : nullptr;
}
