// project-tool export: opens a project through the storyboard and renders it
// with the engine calls of the Export command, a parameter string standing in
// for the settings dialogs.
#include "ProjectExport.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <engine/ZtFile.h>
#include <engine/ZtFlat.h>
#include <render/ZtDShowEditTarget.h>
#include <host/QuietHost.h>
#include <storyboard/IniDocument.h>
#include <storyboard/ProjectFile.h>
#include <storyboard/Storyboard.h>
#include <ui/message.h>

namespace {

// The window that receives the engine's notifications: progress and errors
// go to standard error.
class ExportWindow : public QWidget {
 public:
  bool event(QEvent* e) override {
    CMessageEvent* m = IsMessage(e);
    if (m == nullptr || m->message != WM_ENGINE_NOTIFY) return QWidget::event(e);
    if (m->wParam != 30) {
      char* text = reinterpret_cast<char*>(m->lParam);
      if (text != nullptr) {
        if (m->wParam == 20) {
          const int percent = static_cast<int>(std::atof(text));
          if (percent != lastPercent) std::fprintf(stderr, "progress %d%%\n", percent);
          lastPercent = percent;
        } else if (m->wParam == 13) {
          std::fprintf(stderr, "project-tool: %s\n", text);
          errors = true;
        }
        delete[] text;
      }
    }
    m->result = 0;
    return true;
  }
  int lastPercent = -1;
  bool errors = false;
};

// Messages go to standard error; the export window is the dialogs' parent.
class ToolHost : public CQuietHost {
 public:
  explicit ToolHost(ExportWindow& w) : CQuietHost(&w) {}
  int MessageBoxById(UINT id, UINT) override {
    std::fprintf(stderr, "project-tool: message %u\n", id);
    return IDOK;
  }
  int MessageBoxText(const QString& text, UINT) override {
    std::fprintf(stderr, "project-tool: %s\n", text.toLocal8Bit().constData());
    return IDOK;
  }
  void PumpMessages() override { QCoreApplication::processEvents(); }
};

// The files one after another in the first video track, their sound in
// the first audio track. A smart export takes the first clip's format, as
// the settings dialogs take their reference clip's.
bool AddClips(CStoryboard& storyboard, const std::vector<std::string>& clips) {
  auto* target = static_cast<ZtDShowEditTarget*>(storyboard.Target());
  double at = 0.0;
  ZtFile* first = nullptr;
  for (const std::string& path : clips) {
    auto* file = static_cast<ZtFile*>(ZteeOpenFile(path.c_str(), nullptr));
    double length = file != nullptr ? file->GetDuration() : 0.0;
    // A clip with pictures holds whole frames.
    const double rate = file != nullptr && file->HasVideo() ? file->GetFrameRate() : 0.0;
    if (rate > 0.0) length = std::round(length * rate) / rate;
    if (file == nullptr || length <= 0.0 || ZteeAddClip(target, file, 0.0, length, at) == nullptr) {
      std::fprintf(stderr, "project-tool: cannot open %s as a clip\n", path.c_str());
      return false;
    }
    if (first == nullptr) first = file;
    at += length;
  }
  if (target->m_nRenderMode == ZtRenderFull || first == nullptr) return true;
  if (target->GetOutputType() == ZtOutputMpeg) {
    // The stream facts of the clip; the sound as the parameters say.
    const ZtMpegStreamInfo asked = target->m_mpegInfo;
    const DWORD rate = target->m_audioFormat.nSamplesPerSec;
    const WORD channels = target->m_audioFormat.nChannels;
    target->SetFormatFromFile(first);
    target->m_mpegInfo.nAudioLayer = 2;
    target->m_mpegInfo.nAudioMode = asked.nAudioMode;
    target->m_mpegInfo.nAudioBitRateIndex = asked.nAudioBitRateIndex;
    target->m_mpegInfo.nSampleRateIndex = asked.nSampleRateIndex;
    target->m_audioFormat.nSamplesPerSec = rate;
    target->m_audioFormat.nChannels = channels;
    target->m_audioFormat.nBlockAlign = static_cast<WORD>(channels * 2);
    target->m_audioFormat.nAvgBytesPerSec = rate * channels * 2;
    target->m_bInterlaced = 0;
    target->m_nTopFirst = -1;
    target->m_bDeinterlace = 0;
  } else if (target->GetOutputType() == ZtOutputAvi) {
    target->SetFormatFromFile(first);
  }
  return true;
}

// How many of the project's frame lines have no frame in the storyboard, or
// only a stand-in for a missing picture.
int FramesNotOpened(const char* project, CStoryboard& storyboard) {
  CIniDocument doc;
  ProjectData data;
  if (!doc.Open(project, false) || ReadProjectDocument(doc, project, data) != ProjectReadResult::Ok) return 0;
  const int expected = static_cast<int>(data.frames.size());
  return std::max(0, expected - storyboard.FrameCount()) + static_cast<int>(storyboard.MissingPictures().size());
}

}  // namespace

int ExportProject(const char* project, const char* output, const char* parameters) {
  return ExportClips(project, {}, output, parameters);
}

int ExportClips(const char* project, const std::vector<std::string>& clips, const char* output,
                const char* parameters) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "project-tool";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ZtInstallRenderTargets();
  ZteeInitialize();
  int result = 1;
  {
    ExportWindow window;
    ToolHost host(window);
    CStoryboard storyboard(host);
    storyboard.Project().InitTempFolder();
    storyboard.InitEditor();
    if (clips.empty() && !storyboard.Project().OpenProject(project, true)) {
      std::fprintf(stderr, "project-tool: cannot open %s\n", project);
    } else if (const int missing = clips.empty() ? FramesNotOpened(project, storyboard) : 0; missing != 0) {
      // The reasons were told while the project opened.
      std::fprintf(stderr, "project-tool: %d of the project's frames could not be opened; the movie would not be whole\n",
                   missing);
    } else if (!ZteeSetTargetParameters(storyboard.Target(), parameters)) {
      std::fprintf(stderr, "project-tool: the parameters \"%s\" are incomplete\n", parameters);
    } else if (!clips.empty() && !AddClips(storyboard, clips)) {
    } else if (!ZteeOpenTargetOutput(storyboard.Target(), output)) {
      std::fprintf(stderr, "project-tool: cannot create %s\n", output);
    } else {
      int cancel = 0;
      ZteeStartJoblist(nullptr, &cancel, nullptr);
      QEventLoop loop;
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!ZteeIsJoblistRunning(nullptr)) loop.quit();
      });
      poll.start(20);
      loop.exec();
      if (ZteeGetRenderResult(storyboard.Target())) {
        result = 0;
      } else if (!window.errors) {
        std::fprintf(stderr, "project-tool: the render failed\n");
      }
    }
  }
  ZteeUninitialize();
  return result;
}
