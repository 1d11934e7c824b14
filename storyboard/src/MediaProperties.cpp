/*
 * Shows the properties of a media file by wrapping the engine's file object in a small adapter and
 * passing that to the matching dialog. FileInfo forwards the general queries, while AviInfo and
 * MpegInfo add what belongs to their formats. Codec and audio format names are looked up through
 * VFW and ACM. ZtRegisterMediaProperties installs the entry function as the properties hook.
 */
#include <storyboard/MediaProperties.h>

#include <engine/ZtAviFile.h>
#include <engine/ZtFile.h>
#include <engine/ZtMpegFile.h>
#include <controls/MediaInfoDlg.h>
#include <vfw/vfw.h>

#include <QWidget>

namespace {

// The description of the installed decompressor for a handler code.
QString CodecDescription(DWORD fccHandler) {
  // The query mode opens the driver for information only. Without a matching driver the result is
  // a null QString.
  HIC hic = ICOpen(ICTYPE_VIDEO, fccHandler, ICMODE_QUERY);
  if (hic == nullptr) return QString();
  ICINFO info{};
  info.dwSize = sizeof(info);
  ICGetInfo(hic, &info, sizeof(info));
  ICClose(hic);
  // Only ASCII is kept from the wide description; a character from 0x80 up becomes "?".
  QString text;
  for (const WCHAR* p = info.szDescription; *p && p < info.szDescription + 128; ++p)
    text += QChar(*p < 0x80 ? static_cast<char16_t>(*p) : u'?');
  return text;
}

QString FormatTagName(WORD tag) {
  ACMFORMATTAGDETAILSA details{};
  // The ACM call needs the structure size up front, and its flag makes it search by dwFormatTag.
  details.cbStruct = sizeof(details);
  details.dwFormatTag = tag;
  if (acmFormatTagDetailsA(nullptr, &details, ACM_FORMATTAGDETAILSF_FORMATTAG) != MMSYSERR_NOERROR)
    return QString();
  return QString::fromLatin1(details.szFormatTag);
}

// The general answers of every file class.
template <class Base>
class FileInfo : public Base {
 public:
  // The file is borrowed: the adapter neither frees it nor checks it for null, and must not
  // outlive it.
  explicit FileInfo(ZtFile* file) : m_file(file) {}
  QString GetName() override { return QString::fromStdString(m_file->GetName()); }
  BOOL Probe() override { return m_file->Probe(); }
  LONGLONG GetFileSize() override { return static_cast<LONGLONG>(m_file->GetFileSize()); }
  BOOL HasVideo() override { return m_file->HasVideo(); }
  int GetWidth() override { return m_file->GetWidth(); }
  int GetHeight() override { return m_file->GetHeight(); }
  double GetFrameRate() override { return m_file->GetFrameRate(); }
  int GetBitRate() override { return m_file->GetBitRate(); }
  double GetDuration() override { return m_file->GetDuration(); }
  BOOL HasAudio() override { return m_file->HasAudio(); }
  const WAVEFORMATEX* GetAudioFormat() override { return m_file->GetAudioFormat(); }
  QString GetAudioFormatName() override {
    const WAVEFORMATEX* wf = m_file->GetAudioFormat();
    return wf ? FormatTagName(wf->wFormatTag) : QString();
  }

 protected:
  ZtFile* m_file;
};

class AviInfo final : public FileInfo<IZtAviFileInfo> {
 public:
  explicit AviInfo(ZtAviFile* file) : FileInfo(file), m_avi(file) {}
  BOOL IsDv() override { return m_avi->IsDv(); }
  BOOL IsDvType1() override { return m_avi->IsDvType1(); }
  QString GetVideoHandler() override { return QString::fromStdString(m_avi->m_strVideoHandler); }
  QString GetCodecDescription() override { return CodecDescription(m_avi->m_videoHeader.fccHandler); }

 private:
  // The same object as m_file, kept with its own type to reach the AVI members.
  ZtAviFile* m_avi;
};

class MpegInfo final : public FileInfo<IZtMpegFileInfo> {
 public:
  explicit MpegInfo(ZtMpegFile* file) : FileInfo(file), m_mpeg(file) {}
  DWORD GetStreamInfoWord(int word) override {
    // The block is read as 45 DWORDs, so indexes 0 to 44 are valid and others give 0.
    if (word < 0 || word >= 45) return 0;
    return reinterpret_cast<const DWORD*>(m_mpeg->GetStreamInfo())[word];
  }
  int AudioBitRateFromIndex(int layerCode, int index) override {
    return ZtMpegFile::AudioBitRateFromIndex(layerCode, index);
  }
  int SampleRateFromIndex(int index) override { return ZtMpegFile::SampleRateFromIndex(index); }

 private:
  ZtMpegFile* m_mpeg;
};

QWidget* OpenWindow(HWND hOpenWindow) { return static_cast<QWidget*>(hOpenWindow); }

}  // namespace

// The IsKindOf tests make the static_casts valid. A number that does not fit the file, such as 1
// with a file that is not a ZtAviFile, falls through to the general dialog. Each adapter is a
// local, so its address must not be kept after the return.
HWND ZtShowMediaProperties(int nDialog, ZtFile* pFile, HWND hParent, HWND hOpenWindow) {
  if (pFile == nullptr) return nullptr;
  auto* parent = static_cast<QWidget*>(hParent);
  if (nDialog == 1 && pFile->IsKindOf(ZT_RUNTIME_CLASS(ZtAviFile))) {
    AviInfo info(static_cast<ZtAviFile*>(pFile));
    return ZtShowPropertiesDialog(g_ZtAviInfoDlg, &CAviInfoDlg::Fill, static_cast<IZtAviFileInfo*>(&info), parent,
                                  OpenWindow(hOpenWindow), nullptr);
  }
  if (nDialog == 2 && pFile->IsKindOf(ZT_RUNTIME_CLASS(ZtMpegFile))) {
    MpegInfo info(static_cast<ZtMpegFile*>(pFile));
    return ZtShowPropertiesDialog(g_ZtMpegInfoDlg, &CMpegInfoDlg::FillFromFile,
                                  static_cast<IZtMediaFileInfo*>(&info), parent, OpenWindow(hOpenWindow), nullptr);
  }
  FileInfo<IZtMediaFileInfo> info(pFile);
  return ZtShowPropertiesDialog(g_ZtMediaInfoDlg, &CMediaInfoDlg::Fill, static_cast<IZtMediaFileInfo*>(&info), parent,
                                OpenWindow(hOpenWindow), nullptr);
}

void ZtRegisterMediaProperties() { ZtSetPropertiesHook(&ZtShowMediaProperties); }
