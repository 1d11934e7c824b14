#include "storyboard_fixture.h"

#include <engine/ZtTarget.h>
#include <registry/winreg.h>
#include <host/UserRegistry.h>
#include <shellapi/shellapi.h>
#include <storyboard/UploaderLink.h>
#include <testsupport/uploader_peer.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class FakeOwner : public IUploaderOwner {
 public:
  bool SaveProjectForUpload() override { return saves; }
  std::string ProjectPath() const override { return project; }
  void LiveFrameSize(int* w, int* h) override {
    *w = 640;
    *h = 480;
  }
  ZtHandle Target() override { return target; }
  void PrepareForRender() override { ++prepared; }
  void LockStudio(bool locked) override { this->locked = locked; }

  bool saves = true;
  std::string project;
  ZtHandle target = nullptr;
  int prepared = 0;
  bool locked = false;
};

// A target that takes any parameters, as the export targets do.
class AcceptingTarget : public ZtTarget {
 public:
  using ZtTarget::ZtTarget;
  BOOL SetParameters(const char* parameters) override {
    last = parameters;
    return TRUE;
  }
  std::string last;
};
ZtTarget* MakeAcceptingTarget(int, ZtJoblist* joblist) { return new AcceptingTarget(joblist); }

class UploaderLinkTest : public StoryboardTest {
 protected:
  void SetUp() override {
    ZtSetTargetFactory(MakeAcceptingTarget);
    StoryboardTest::SetUp();
    owner.target = sb->Target();
    owner.project = dir + "/Film.CMS";
    link = std::make_unique<CUploaderLink>(host, owner);
    // The program folder holds an uploader (never run: the starter is replaced).
    programFolder = qEnvironmentVariable("ZT_PROGRAM_DIR");
    qputenv("ZT_PROGRAM_DIR", QByteArray::fromStdString(dir));
    WriteBytes(dir + "/ZT_YouTubeUploader", "#!/bin/sh\n");
    chmod((dir + "/ZT_YouTubeUploader").c_str(), 0755);
    ZtSetProcessStarter([this](const QString& program, const QStringList& args, const QString&) {
      started.push_back(program);
      started += args;
      return true;
    });
  }
  void TearDown() override {
    ZtSetProcessStarter({});
    qputenv("ZT_PROGRAM_DIR", programFolder.toLocal8Bit());
    link.reset();
    StoryboardTest::TearDown();
    ZtSetTargetFactory(nullptr);
  }
  static DWORD Dword(const char* name) {
    DWORD v = 0xFFFFFFFF;
    RegReadUserDword(kUploaderKey, name, &v, 0);
    return v;
  }

  FakeOwner owner;
  std::unique_ptr<CUploaderLink> link;
  QStringList started;
  QString programFolder;
};

TEST_F(UploaderLinkTest, AHandOffRendersForItsUploaderAndIgnoresEveryoneElse) {
  ASSERT_TRUE(link->OnUpload());
  EXPECT_TRUE(owner.locked);
  EXPECT_EQ(static_cast<DWORD>(getpid()), Dword("MainHwnd"));
  EXPECT_EQ(QStringList({QString::fromStdString(dir + "/ZT_YouTubeUploader"), "[Edit] file=Edit Video Clip"}),
            started);
  struct stat st {};
  ASSERT_EQ(0, stat(link->SocketPath().toLocal8Bit().constData(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // A stranger announcing itself under another process id is not the uploader.
  RegWriteUserDword(kUploaderKey, "SubHwnd", 12345);
  ZtUploaderPeer stranger(link->SocketPath());
  stranger.Send(kUploaderWindowKnown);
  stranger.Send(kUploaderCancel);
  EXPECT_EQ(0, *link->CancelFlag());

  // The uploader writes its process id, then says so.
  RegWriteUserDword(kUploaderKey, "SubHwnd", static_cast<DWORD>(getpid()));
  ZtUploaderPeer uploader(link->SocketPath());
  uploader.Send(kUploaderWindowKnown);
  // Once the uploader is known, nobody else speaks for it.
  stranger.Send(kUploaderFinished);
  EXPECT_TRUE(link->Uploading());

  uploader.Send(kUploaderCancel);  // no render yet: only the flag
  EXPECT_EQ(1, *link->CancelFlag());
  uploader.Send(kUploaderRender);
  EXPECT_EQ(1, owner.prepared);
  EXPECT_EQ(0, *link->CancelFlag());  // the render cleared it as it started
  // At the live camera's size, whatever the project's export settings are.
  auto* target = reinterpret_cast<AcceptingTarget*>(owner.target);
  EXPECT_EQ("type=mpeg;subtype=mpeg1;width=640;height=480;framerate=29.97;bitrate=1150000;", target->last);
  // "Film.CMS" renders to "Film.mpg", never over the project itself.
  EXPECT_EQ(dir + "/Film.mpg", target->m_strOutputName);

  link->OnRenderProgress(42);
  link->OnUploaderRenderDone();
  EXPECT_EQ((std::vector<std::pair<uint32_t, int32_t>>{{kUploaderProgress, 42}, {kUploaderRenderDone, 0}}),
            uploader.Received());
  EXPECT_TRUE(stranger.Received().empty());
  EXPECT_EQ(dir + "/Film.mpg", ZtUploaderPeer::MovieFile());

  uploader.Send(kUploaderFinished);
  EXPECT_FALSE(link->Uploading());
  EXPECT_FALSE(owner.locked);
  // After the hand-off nothing the uploader says counts.
  uploader.Send(kUploaderCancel);
  EXPECT_EQ(0, *link->CancelFlag());
}

TEST_F(UploaderLinkTest, NoHandOffStartsWithoutASavedProjectOrAnUploader) {
  owner.saves = false;
  EXPECT_FALSE(link->OnUpload());
  owner.saves = true;
  QFile::remove(QString::fromStdString(dir + "/ZT_YouTubeUploader"));
  EXPECT_FALSE(link->OnUpload());  // the studio is never left locked for nobody
  EXPECT_FALSE(link->Uploading());
  EXPECT_TRUE(started.isEmpty());
  EXPECT_FALSE(owner.locked);
}

TEST(UploadPath, ReplacesTheProjectExtensionWhateverItsCase) {
  EXPECT_EQ("/a/Film.mpg", CUploaderLink::UploadPath("/a/Film.cms"));
  EXPECT_EQ("/a/A.mpg", CUploaderLink::UploadPath("/a/A.CMS"));
  EXPECT_EQ("/a/x.cms.bak.mpg", CUploaderLink::UploadPath("/a/x.cms.bak"));
}

}  // namespace
