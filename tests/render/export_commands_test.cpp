// The Export command as a person uses it: the save dialog, the progress
// dialog with its percentage, Cancel, and a folder that takes no file.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <com/combase.h>
#include <dshow/transform.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <render/EngineDialog.h>
#include <render/ExportCommands.h>
#include <render/ZtDShowEditTarget.h>
#include <controls/ProgressDlg.h>
#include <host/StudioHost.h>
#include <storyboard/Storyboard.h>
#include <ui/msgbox.h>
#include <ui/resources.h>

#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/gui_test.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>

namespace {

std::string Folder() {
  const std::string dir = zt_test::ScratchRoot() + "/export_commands";
  QDir().mkpath(QString::fromStdString(dir));
  return dir;
}

void Screenshot(QWidget* w, const char* name) {
  QDir().mkpath(ZT_SCREENSHOT_DIR);
  Grab(w).save(QString(ZT_SCREENSHOT_DIR) + "/" + name + ".png");
}

class ExportCommandsTest;

// A video "compressor" that takes the Video Editor's RGB24 frames, offers the
// same type onwards and refuses every frame it is given.
const CLSID kRefusingCompressor = {0x7a3c51e0, 0x52d4, 0x4b8e, {0x9d, 0x21, 0x6f, 0x0b, 0x3e, 0x44, 0x5a, 0x17}};
const char kRefusingCompressorName[] = "clsid:{7A3C51E0-52D4-4B8E-9D21-6F0B3E445A17}";

class RefusingCompressor final : public CTransformFilter {
 public:
  RefusingCompressor() : CTransformFilter("Refusing compressor", nullptr, kRefusingCompressor) {}
  static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* filter = new RefusingCompressor();
    filter->NonDelegatingAddRef();
    const HRESULT hr = filter->NonDelegatingQueryInterface(riid, ppv);
    filter->NonDelegatingRelease();
    return hr;
  }
  HRESULT CheckInputType(const CMediaType* mt) override {
    return *mt->Subtype() == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return *in->Subtype() == *out->Subtype() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i < 0) return E_INVALIDARG;
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(m_pInput->CurrentMediaType());
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
    p->cBuffers = 1;
    p->cbBuffer = static_cast<LONG>(m_pInput->CurrentMediaType().GetSampleSize());
    if (p->cbAlign == 0) p->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return a->SetProperties(p, &actual);
  }
  HRESULT Receive(IMediaSample*) override {
    ++refused;
    return E_FAIL;
  }
  static inline std::atomic<int> refused{0};
};

// The main window as far as the export commands see it.
class Window : public QWidget {
 public:
  std::function<LRESULT(WPARAM, LPARAM)> onEngine;
  bool event(QEvent* e) override {
    if (CMessageEvent* m = IsMessage(e)) {
      m->result = m->message == WM_ENGINE_NOTIFY && onEngine ? onEngine(m->wParam, m->lParam) : 0;
      return true;
    }
    return QWidget::event(e);
  }
};

struct WithTestApp {
  WithTestApp() { ZtTestApp(); }
};

class Host : private WithTestApp, public IStudioHost {
 public:
  int MessageBoxById(UINT id, UINT) override {
    boxes.push_back(static_cast<int>(id));
    return IDOK;
  }
  int MessageBoxText(const QString& text, UINT) override {
    texts.push_back(text);
    return IDOK;
  }
  void PumpMessages() override { QCoreApplication::processEvents(); }
  bool StopRequested() const override { return false; }
  void ClearStopRequest() override {}
  void EnableControl(int, bool) override {}
  void SetControlText(int, const QString&) override {}
  void Repaint(int) override {}
  void SetTimer(UINT_PTR id, UINT ms) override {
    auto& t = timers[id];
    if (!t) {
      t = std::make_unique<QTimer>();
      QObject::connect(t.get(), &QTimer::timeout, [this, id] { if (onTimer) onTimer(id); });
    }
    t->start(static_cast<int>(ms));
  }
  void KillTimer(UINT_PTR id) override {
    if (timers[id]) timers[id]->stop();
  }
  void PostToMain(UINT, WPARAM, LPARAM) override {}
  QWidget* Window() override { return &window; }

  ::Window window;
  std::function<void(UINT_PTR)> onTimer;
  std::map<UINT_PTR, std::unique_ptr<QTimer>> timers;
  std::vector<int> boxes;
  std::vector<QString> texts;
};

class Links : public IExportLinks {
 public:
  explicit Links(CStoryboard& s) : sb(s) {}
  ZtHandle Target() override { return sb.Target(); }
  ZtHandle FrameTrack() override { return sb.TrackVideo1(); }
  std::string ClipName(ZtHandle h) override { return sb.GetClipName(h); }
  void StopPreview() override { ++stops; }
  void RestorePreview() override { ++restores; }
  void AttachRenderGraph(void*) override {}
  void FocusTimeline() override {}
  CStoryboard& sb;
  int stops = 0, restores = 0;
};

class ExportCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZtInstallRenderTargets();
    ZteeInitialize();
    dir = Folder();
    ASSERT_FALSE(zt_test::MakeWithFfmpeg(dir + "/pic.jpg",
                                         zt_test::Words("-f lavfi -i testsrc2=size=640x480:rate=1 -frames:v 1"))
                     .empty());
    const std::string project = dir + "/movie.cms";
    {
      std::ofstream f(project, std::ios::binary);
      f << "[PROJECT]\r\nVERSION=2.0\r\nFRAMERATE=25\r\n\r\n[VIDEO1TRACK]\r\n";
      for (int i = 0; i < 250; ++i) {
        char line[512];
        std::snprintf(line, sizeof(line), "USERCLIP=%s/pic.jpg,%f,%f,0,0\r\n", dir.c_str(), i * 0.04, (i + 1) * 0.04);
        f << line;
      }
    }
    sb = std::make_unique<CStoryboard>(host);
    sb->InitEditor();
    ASSERT_TRUE(sb->Project().OpenProject(project, true));
    links = std::make_unique<Links>(*sb);
    commands = std::make_unique<CExportCommands>(host, *links);
    host.onTimer = [this](UINT_PTR id) { commands->OnTimer(id); };
    host.window.onEngine = [this](WPARAM c, LPARAM d) { return commands->OnEngineProgress(c, d); };
    ZtSetMessageBoxHook([](const QString&, UINT) { return IDYES; });
    // The export settings dialog is confirmed as it comes up.
    auto* settings = new QTimer(&host.window);
    QObject::connect(settings, &QTimer::timeout, [] {
      if (auto* dlg = qobject_cast<CEngineDialog*>(QApplication::activeModalWidget()))
        QTest::mouseClick(GetDlgItem(dlg, IDOK), Qt::LeftButton);
    });
    settings->start(30);
  }
  void TearDown() override {
    // The render ends before the engine goes.
    EXPECT_TRUE(WaitUntil([] { return !ZteeIsJoblistRunning(nullptr); })) << "the render did not end";
    ZtSetMessageBoxHook(nullptr);
    commands.reset();
    links.reset();
    sb.reset();
    ZteeUninitialize();
    ZtSetTargetFactory(nullptr);
  }
  // Runs the event loop until `done` holds: false when it still does not
  // after `ms` (an export under the sanitizers on a loaded machine is slow).
  static bool WaitUntil(const std::function<bool()>& done, int ms = 180000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }
  // Answers the dialogs that come up while the command runs: step gets the
  // modal widget each time one is showing.
  void Drive(const std::function<void(QWidget*)>& step) {
    auto* timer = new QTimer(&host.window);
    QObject::connect(timer, &QTimer::timeout, [this, step] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        if (std::getenv("ZT_TRACE")) std::fprintf(stderr, "modal %s boxes %zu\n", modal->metaObject()->className(), host.boxes.empty() ? 0 : (size_t)host.boxes.back());
        step(modal);
      }
    });
    timer->start(30);
  }
  static void TypeFileName(QWidget* modal, const std::string& path) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(QString::fromStdString(path));
    auto* buttons = modal->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    // Clicked after this step returns, so that the overwrite question that
    // may follow is answered by a later step.
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    // The whole path is typed again just before the click: the dialog may
    // put its proposed name back while it loads the new folder.
    auto* name = modal->findChild<QLineEdit*>("fileNameEdit");
    const QString typed = QString::fromStdString(path);
    QTimer::singleShot(0, save, [save, name, typed] {
      if (name) name->setText(typed);
      QTest::mouseClick(save, Qt::LeftButton);
    });
  }
  // The progress dialog the export commands show while they render.
  CProgressDlg* ProgressDialog() { return host.window.findChild<CProgressDlg*>(); }
  // The names in the folder that look like the export's temporary files.
  std::string TempFiles() {
    const QStringList names =
        QDir(QString::fromStdString(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    return names.filter("zt-").join('\n').toStdString();
  }

  Host host;
  std::unique_ptr<CStoryboard> sb;
  std::unique_ptr<Links> links;
  std::unique_ptr<CExportCommands> commands;
  std::string dir;
};

TEST_F(ExportCommandsTest, ExportShowsTheSaveDialogAndTheProgress) {
  const std::string movie = dir + "/done.mpg";
  std::remove(movie.c_str());
  QString proposed;
  int shownPercent = -1;
  Drive([&](QWidget* modal) {
    if (auto* save = qobject_cast<QFileDialog*>(modal)) {
      proposed = save->findChild<QLineEdit*>("fileNameEdit")->text();
      Screenshot(save, "export_save_dialog");
      TypeFileName(save, movie);
    }
  });
  // Every value the bar takes: the render waits while the window takes its
  // report, so the dialog is seen as it shows that value.
  CProgressDlg* progress = ProgressDialog();
  ASSERT_NE(progress, nullptr);
  QObject::connect(progress->Bar(), &QProgressBar::valueChanged, progress, [&](int value) {
    if (value <= 0 || value >= 100 || shownPercent >= 0) return;
    shownPercent = value;
    Screenshot(progress, "export_progress");
  });
  commands->OnExportMpeg1();
  ASSERT_TRUE(WaitUntil([&] { return links->restores > 0; })) << "the export did not end";
  EXPECT_EQ(proposed, "pic0-0");  // picture title, 0, whole seconds of the first frame
  EXPECT_GT(shownPercent, 0);
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_TRUE(host.texts.empty());
  // 10 s at the MPEG-1 default 29.97 frames a second.
  EXPECT_EQ(zt_test::Ffprobe(movie, "v", "stream=nb_read_frames").out, "300\n");
  EXPECT_EQ(TempFiles(), "");
}

TEST_F(ExportCommandsTest, CancelLeavesThePreviousFile) {
  const std::string movie = dir + "/kept.mpg";
  { std::ofstream(movie) << "previous"; }
  bool cancelled = false;
  Drive([&](QWidget* modal) {
    if (auto* save = qobject_cast<QFileDialog*>(modal)) {
      TypeFileName(save, movie);
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      box->button(QMessageBox::Yes)->click();  // replace the file
    }
  });
  // At the render's first report, while it waits for the window to take it,
  // so the render cannot have ended yet.
  CProgressDlg* progress = ProgressDialog();
  ASSERT_NE(progress, nullptr);
  QObject::connect(progress->Bar(), &QProgressBar::valueChanged, progress, [&](int value) {
    if (cancelled || value <= 0 || value >= 100) return;
    // Another export command while this one renders does nothing.
    commands->OnExportAvi();
    EXPECT_EQ(links->stops, 1);
    for (QPushButton* b : progress->findChildren<QPushButton*>())
      if (b->text() == "Cancel" && b->isVisible()) {
        cancelled = true;
        QTest::mouseClick(b, Qt::LeftButton);
        break;
      }
  });
  commands->OnExportMpeg2();
  ASSERT_TRUE(WaitUntil([&] { return links->restores > 0; })) << "the export did not end";
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(commands->m_bCancelRender, 1);
  EXPECT_EQ(zt_test::ReadText(movie), "previous");
  EXPECT_EQ(TempFiles(), "");
  EXPECT_TRUE(host.texts.empty());
}

TEST_F(ExportCommandsTest, AFolderThatTakesNoFileIsRefused) {
  commands->m_chooseFile = [](const QString&, const QString&, const QString&) {
    return QString("/proc/movie.mpg");
  };
  EXPECT_FALSE(commands->ExportMovie("type=mpeg;subtype=dvd"));
  EXPECT_EQ(host.boxes, (std::vector<int>{1191}));
  EXPECT_FALSE(ZteeIsJoblistRunning(nullptr));
}

TEST_F(ExportCommandsTest, AFileTheStoryboardPlaysBringsTheSaveDialogBack) {
  const std::string voice =
      zt_test::MakeWithFfmpeg(dir + "/voice.wav", zt_test::Words("-f lavfi -i sine=r=22050 -t 1"));
  ASSERT_FALSE(voice.empty());
  ZtHandle mix = ZteeGetClip(sb->Target(), 3);  // "Audio-Mix1"
  ASSERT_NE(ZteeAddClip(mix, ZteeOpenFile(voice.c_str(), nullptr), 0.0, 0.5, 0.0), nullptr);
  const std::string before = zt_test::ReadText(voice);
  int asked = 0;
  commands->m_chooseFile = [&](const QString&, const QString&, const QString&) {
    return ++asked == 1 ? QString::fromStdString(voice) : QString();  // then Cancel
  };
  EXPECT_FALSE(commands->ExportMovie("type=mpeg;subtype=mpeg1"));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(host.boxes, (std::vector<int>{1192}));
  EXPECT_FALSE(ZteeIsJoblistRunning(nullptr));
  EXPECT_EQ(zt_test::ReadText(voice), before);
}

TEST_F(ExportCommandsTest, AFailedRenderIsShown) {
  // An empty storyboard renders nothing: the failure and the engine's reason
  // reach the user, and no file is made.
  sb->Project().NewProject();
  const std::string movie = dir + "/empty.mpg";
  std::remove(movie.c_str());
  commands->m_chooseFile = [&](const QString&, const QString&, const QString&) {
    return QString::fromStdString(movie);
  };
  EXPECT_TRUE(commands->ExportMovie("type=mpeg;subtype=dvd"));
  ASSERT_TRUE(WaitUntil([&] { return links->restores > 0; })) << "the export did not end";
  ASSERT_EQ(host.texts.size(), 1u);
  EXPECT_TRUE(host.texts[0].contains("no frames")) << host.texts[0].toStdString();
  EXPECT_FALSE(QFile::exists(QString::fromStdString(movie)));
}

TEST_F(ExportCommandsTest, ARenderWhoseVideoIsRefusedFailsAndSaysWhy) {
  // The whole render runs (target, render instance, AVI chain) with a video
  // compressor that refuses every frame: the export fails, makes no file and
  // tells the user what the engine said.
  ZtRegisterBuiltInClass(kRefusingCompressor, RefusingCompressor::Create);
  RefusingCompressor::refused = 0;
  const std::string movie = dir + "/refused.avi";
  std::remove(movie.c_str());
  commands->m_chooseFile = [&](const QString&, const QString&, const QString&) {
    // After the settings dialog, which offers no such compressor.
    static_cast<ZtDShowEditTarget*>(sb->Target())->m_strVideoCompressor = kRefusingCompressorName;
    return QString::fromStdString(movie);
  };
  EXPECT_TRUE(commands->ExportMovie("type=avi"));
  ASSERT_TRUE(WaitUntil([&] { return links->restores > 0; })) << "the export did not end";
  ZtUnregisterBuiltInClass(kRefusingCompressor);
  EXPECT_GT(RefusingCompressor::refused, 0);
  EXPECT_FALSE(ZteeGetRenderResult(sb->Target()));
  ASSERT_EQ(host.texts.size(), 1u);
  EXPECT_TRUE(host.texts[0].startsWith(ZtLoadString(1193))) << host.texts[0].toStdString();
  EXPECT_TRUE(host.texts[0].contains("Render : the Video Editor's output was refused")) << host.texts[0].toStdString();
  EXPECT_FALSE(QFile::exists(QString::fromStdString(movie)));
  EXPECT_EQ(TempFiles(), "");
}

}  // namespace
