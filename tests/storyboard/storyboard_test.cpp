/*
 * Drives a whole storyboard through its engine, timeline, sound and project files, and compares
 * the state that results. A test fills the timeline with pictures of 0.2 s each, selects frames,
 * calls a command on sb, and reads back the frame order, the start times held by the engine and
 * what the host recorded. Frame(n) counts from 1, while the vectors from Order() and Starts()
 * count from 0. Message boxes collect in host.boxes and texts in host.texts, so a test that
 * compares a full list clears it first. Project tests write a project by hand, open it, and look
 * for exact lines in what is saved.
 */
#include "storyboard_fixture.h"

#include <storyboard/AudioClips.h>
#include <storyboard/FilterClip.h>
#include <storyboard/IniDocument.h>

#include <engine/ZtTarget.h>
#include <registry/profile.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <csignal>


TEST_F(StoryboardTest, SetUpBuildsFiveTracksAndTheEditorIsTheDefaultJoblist) {
  ASSERT_EQ(5, ZteeGetClipCount(sb->Target()));
  // Tracks are read by position, so this is also the order they must have in the target.
  const char* names[] = {"Video1", "Audio1", "Title", "Audio-Mix1", "Audio-Mix2"};
  for (int i = 0; i < 5; ++i) {
    std::string label;
    ZteeGetLabel(ZteeGetClip(sb->Target(), i), &label, nullptr, nullptr);
    EXPECT_EQ(names[i], label);
  }
  // A null handle stands for the default joblist, which must be the editor although the two jobs
  // below exist beside it.
  EXPECT_EQ("Editor", static_cast<ZtJoblist*>(ZteeGetJoblist(nullptr))->GetName());
  // Pictures and colour frames come from jobs of their own, both with one target that holds one
  // track.
  for (ZtHandle job : {sb->FrameSources().ImageFileJob(), sb->FrameSources().ColorBoardJob()}) {
    ZtJoblist* j = static_cast<ZtJoblist*>(job);
    ASSERT_EQ(1, j->GetTargetCount());
    EXPECT_EQ(1, ZteeGetClipCount(j->GetTarget(0)));
  }
}

TEST_F(StoryboardTest, EngineEventsReachTheWindow) {
  ZtJoblist* editor = static_cast<ZtJoblist*>(ZteeGetJoblist(nullptr));
  editor->Notice("idle notice");
  ASSERT_EQ(1u, host.texts.size());
  EXPECT_EQ("idle notice", host.texts[0]);
  // The variable lends its address as a value that can be recognised in lParam. The null sent
  // after it has to arrive as 0 and still count as a message.
  int graph = 0;
  editor->SendRenderState(&graph);
  editor->SendRenderState(nullptr);
  // A log line must leave both lists alone: the checks below still find two messages and one text.
  editor->Log("nothing");
  const auto sent = host.window.Only(WM_ENGINE_NOTIFY);
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(30u, sent[0].wParam);
  EXPECT_EQ(reinterpret_cast<LPARAM>(&graph), sent[0].lParam);
  EXPECT_EQ(0, sent[1].lParam);
  EXPECT_EQ(1u, host.texts.size());
}

TEST_F(StoryboardTest, ImportAfterTheSelectionAndBeforeTheEndingTitle) {
  AddPictures(7);
  SelectFrames({5});
  QStringList three;
  for (const char* n : {"a", "b", "c"}) three << QString::fromStdString(MakePicture(dir + "/" + n + ".png"));
  // The files go in behind the selected frame 5 in the order of the list, so the old frames 6 and
  // 7 end up at places 9 and 10.
  sb->ImportImageFiles(three);
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "5", "a", "b", "c", "6", "7"}), Order());
  // Ten frames of 0.2 s follow one another without gap or overlap, the last starting at 1.8 s.
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(0.2 * i, Starts()[static_cast<size_t>(i)], 1e-9);
  EXPECT_TRUE(sb->IsModified());

  // With nothing selected the import goes to the end, but an ending title has to stay last. The
  // title is frame 10, so d takes place 10 and the title, picture 7, moves on to place 11 with its
  // flag.
  Frame(10)->m_bEndingTitle = 1;
  sb->Timeline().ClearSelection();
  sb->ImportImageFiles({QString::fromStdString(MakePicture(dir + "/d.png"))});
  EXPECT_EQ("d", Order()[9]);
  EXPECT_EQ("7", Order()[10]);
  EXPECT_EQ(1, Frame(11)->m_bEndingTitle);
}

TEST_F(StoryboardTest, DeleteSelectsTheFrameBeforeAndClosesTheGap) {
  AddPictures(5);
  // Sound anchored to frame 4 follows it when frames before go.
  ASSERT_NE(nullptr, sb->AddAudioToFrame(MakeWav(dir + "/v.wav", 0.5), 0.6, 1.1));
  // Frames 2 and 3 take 0.4 s with them. Frame 4 and its sound move from 0.6 to 0.2 s, and frame
  // 1, the one before the gap, becomes the selection.
  SelectFrames({2, 3});
  sb->OnDeleteFrames();
  EXPECT_EQ((std::vector<std::string>{"1", "4", "5"}), Order());
  ASSERT_EQ(1u, sb->Timeline().m_selection.size());
  EXPECT_EQ(Frame(1), sb->Timeline().m_selection[0]);
  EXPECT_NEAR(0.2, ZteeGetStartTime(Frame(2)->m_hClip), 1e-9);
  ASSERT_NE(nullptr, Frame(2)->m_hAttachedClip);
  EXPECT_NEAR(0.2, ZteeGetStartTime(Frame(2)->m_hAttachedClip), 1e-9);

  // The first frame has none before it, so the selection falls on the frame that takes its place.
  SelectFrames({1});
  sb->OnDeleteFrames();
  EXPECT_EQ(Frame(1), sb->Timeline().m_selection[0]);
  EXPECT_EQ((std::vector<std::string>{"4", "5"}), Order());
}

TEST_F(StoryboardTest, PasteMovesLaterFramesWithTheirAudio) {
  AddPictures(4);
  // The colour frame goes in after frame 4 and lasts 0.6 s, which is three frames at 5 per second.
  ASSERT_TRUE(sb->InsertColorFrame(0x00FF00, 4, 0.6, 3));
  CChartClip* audio = sb->AddAudioToFrame(MakeWav(dir + "/v.wav", 0.3), 0.4, 0.7);
  ASSERT_NE(nullptr, audio);
  // The sound starts at 0.4 s, where frame 3 starts, and is therefore attached to that frame.
  EXPECT_EQ(audio->m_hClip, Frame(3)->m_hAttachedClip);
  // Copy frame 2 and the long colour frame, paste them after frame 1.
  SelectFrames({2, 5});
  sb->OnCopyFrames();
  SelectFrames({1});
  // The copies last 0.2 + 0.6 = 0.8 s, and what stood after frame 1 moves by that much. Frame 3
  // and its sound go from 0.4 to 1.2 s.
  sb->OnPasteFrames();
  EXPECT_EQ((std::vector<std::string>{"1", "2", "c", "2", "3", "4", "c"}), Order());
  const std::vector<double> expected{0.0, 0.2, 0.4, 1.0, 1.2, 1.4, 1.6};
  const auto s = Starts();
  ASSERT_EQ(expected.size(), s.size());
  for (size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(expected[i], s[i], 1e-9) << i;
  EXPECT_NEAR(1.2, ZteeGetStartTime(audio->m_hClip), 1e-9);
  // Place 2 now holds a pasted copy, which has no sound. The clip stays with the old frame 3, now
  // frame 5.
  EXPECT_EQ(nullptr, Frame(2)->m_hAttachedClip);
}

TEST_F(StoryboardTest, FrameRateChangeRetimesFramesAndAudio) {
  AddPictures(8);
  CChartClip* audio = sb->AddAudioToFrame(MakeWav(dir + "/v.wav", 0.2), 1.2, 1.4);
  ASSERT_NE(nullptr, audio);
  // The rate change shows box 1189, so the answer has to be in place before the call.
  host.answers = {IDOK};
  sb->OnFrameRateChange(5);  // 10 frames per second
  EXPECT_EQ(1189, host.boxes.back());
  EXPECT_EQ(10, sb->FrameRate());
  EXPECT_NEAR(0.1, sb->FrameDuration(), 1e-12);
  // The number of frames stays and each lasts 0.1 s instead of 0.2 s. Frame 8 moves from 1.4 to
  // 0.7 s, and the sound anchored to frame 7 from 1.2 to 0.6 s.
  EXPECT_NEAR(0.7, ZteeGetStartTime(Frame(8)->m_hClip), 1e-9);
  EXPECT_NEAR(0.6, ZteeGetStartTime(audio->m_hClip), 1e-9);
  // A frame and its sound must still meet at the same start time, because the lookup goes by time.
  EXPECT_EQ(audio, sb->FindAudioClipAt(ZteeGetStartTime(Frame(7)->m_hClip)));
}

TEST_F(StoryboardTest, AudioRoomIsCountedFromTheInPoint) {
  // Thirty frames make a storyboard of 6 s.
  AddPictures(30);
  CChartClip* a = sb->AddAudioToFrame(MakeWav(dir + "/two.wav", 2.0), 0.0, 2.0);
  CChartClip* b = sb->AddAudioToFrame(MakeWav(dir + "/long.wav", 5.0), 3.0, 5.0);
  ASSERT_TRUE(a && b);
  // The values are in point, out point and start: the clip skips the first 0.5 s of its file and
  // plays from 0 to 1.5 s.
  ZteeMoveClip(sb->TrackMix1(), a->m_hClip, 0.5, 2.0, 0.0);
  // The next clip starts at 3 s, so the first one has room for 3 s. Counted from the in point of
  // 0.5 s that reaches 3.5 s into the file, but the file ends at 2 s, and the smaller value holds.
  // On the timeline the clip then ends at 2.0 - 0.5 = 1.5 s.
  sb->RefreshAllAudioClip();
  EXPECT_NEAR(2.0, ZteeGetOutPoint(a->m_hClip), 1e-9);  // file end, not cut at the room of 3 s
  EXPECT_NEAR(1.5, ZteeGetEndTime(a->m_hClip), 1e-9);
  // Between 3 s and 6 s there is room for 3 s of a 5 s file, so the out point is 3.0 although the
  // clip was added to end at 5 s.
  EXPECT_NEAR(3.0, ZteeGetOutPoint(b->m_hClip), 1e-9);  // storyboard ends at 6 s
}

TEST_F(StoryboardTest, ProjectRoundTrip) {
  AddPictures(2);
  ASSERT_TRUE(sb->InsertColorFrame(0x102030, 2, 0.2, 1));
  Frame(1)->m_bIntroTitle = 1;
  Frame(1)->m_hTitleFilter = sb->AddFilterToClip(CFilterClip::Title, "INDEX=12000\nTITLE=Hi\n", sb->TrackTitle(), 0.0, 0.2);
  Frame(3)->m_bEndingTitle = 1;
  ASSERT_NE(nullptr, sb->AddAudioToFrame(MakeWav(dir + "/a,b.wav", 0.3), 0.2, 0.5));
  sb->SetBackgroundMusic(MakeWav(dir + "/music.wav", 10), 0.0, 0.0);
  sb->m_lstStrokes = {{1, 2, 3, 4, 0xFF, 0xFFFFFF, 30001, 0, 3}};
  sb->m_strTitle = "Title";
  const std::string path = dir + "/p.cms";
  ASSERT_TRUE(sb->Project().WriteProjectFile(path));
  const std::string first = ReadBytes(path);
  // Commas separate the fields of a clip line, so a comma inside a name is written as a question
  // mark. Opening has to find the real file again, which the check of m_strName below relies on.
  EXPECT_NE(std::string::npos, first.find("AUDIOCLIP=" + dir + "/a?b.wav,0.200000,0.500000"));

  // Emptying the storyboard first makes sure that what is checked afterwards came from the file.
  sb->Project().NewProject();
  EXPECT_EQ(0, sb->Timeline().GetClipTrack()->GetCount());
  ASSERT_TRUE(sb->Project().OpenProject(path, false));
  EXPECT_FALSE(sb->IsModified());
  EXPECT_EQ((std::vector<std::string>{"1", "2", "c"}), Order());
  EXPECT_EQ(1, Frame(1)->m_bIntroTitle);
  ASSERT_NE(nullptr, Frame(1)->m_hTitleFilter);
  EXPECT_EQ(1, Frame(3)->m_bEndingTitle);
  ASSERT_EQ(1, sb->Timeline().GetAudioTrack()->GetCount());
  EXPECT_EQ(dir + "/a,b.wav", sb->Timeline().GetAudioTrack()->GetClipAt(0)->m_strName);
  EXPECT_EQ(dir + "/music.wav", sb->m_strBackgroundMusic);
  ASSERT_EQ(1u, sb->m_lstStrokes.size());
  EXPECT_EQ("Title", sb->m_strTitle);
  // Saved again: the same file but for the filter number.
  sb->Project().m_strProjectPath.clear();
  ASSERT_TRUE(sb->Project().WriteProjectFile(path));
  std::string second = ReadBytes(path);
  const size_t n = second.find("FILTER_");
  ASSERT_NE(std::string::npos, n);
  // The filter number may change its digits but not its length here, so the sizes agree. The text
  // itself is compared up to the first FILTER= entry.
  EXPECT_EQ(first.size(), second.size());
  EXPECT_EQ(first.substr(0, first.find("FILTER=")), second.substr(0, second.find("FILTER=")));
}

TEST_F(StoryboardTest, OpeningOldNewAndBadFiles) {
  const std::string pic = MakePicture(dir + "/p.bmp");
  const std::string v1 = WriteBytes(dir + "/old.cms", "\r\n[PROJECT]\r\nVERSION=1.0\r\nFRAMERATE=10\r\n[VIDEO1TRACK]\r\n"
                                                      "USERCLIP=" + pic + ",0,0.2,1,1,,,,,0,0,x,y\r\n");
  // A project of version 1.0 counts as modified as soon as it is open. Its frame of 0.2 s is two
  // frames long at the 10 per second given in the file, hence the length of 2.0.
  ASSERT_TRUE(sb->Project().OpenProject(v1, false));
  EXPECT_TRUE(sb->IsModified());
  EXPECT_EQ(10, sb->FrameRate());
  ASSERT_EQ(1, sb->Timeline().GetClipTrack()->GetCount());
  EXPECT_DOUBLE_EQ(2.0, Frame(1)->m_dLength);

  const std::string v3 = WriteBytes(dir + "/new.cms", "\r\n[PROJECT]\r\nVERSION=3.0\r\n");
  host.boxes.clear();
  // A version above the known ones is refused with box 1128.
  EXPECT_FALSE(sb->Project().OpenProject(v3, false));
  EXPECT_EQ((std::vector<int>{1128}), host.boxes);
  // The open project stays as it was.
  EXPECT_EQ(v1, sb->Project().m_strProjectPath);
  EXPECT_EQ(1, sb->Timeline().GetClipTrack()->GetCount());

  std::string longTrack;  // 3e6 s in frames a frame may hold
  // Forty frames of 75000 s are 3,000,000 s. Even at 5 per second that makes 15 million frames,
  // over the limit of 10 million, while one of them alone has 375000.
  for (int i = 0; i < 40; ++i) longTrack += "COLORCLIP=0,0,0,0,75000,0,0\r\n";
  const std::string longer =
      WriteBytes(dir + "/long.cms", "\r\n[PROJECT]\r\nVERSION=2.0\r\n[VIDEO1TRACK]\r\n" + longTrack);
  host.boxes.clear();
  EXPECT_FALSE(sb->Project().OpenProject(longer, false));
  // Box number 0 carries a text made for the case, which is checked as the last entry of
  // host.texts.
  ASSERT_EQ((std::vector<int>{0}), host.boxes);
  EXPECT_EQ(QString::fromStdString(longer + "\nThe project has more than 10000000 frames and cannot be opened."),
            host.texts.back());
  EXPECT_EQ(v1, sb->Project().m_strProjectPath);
  EXPECT_EQ(1, sb->Timeline().GetClipTrack()->GetCount());

  // A rate of 12 is not taken over. The project still opens, at 5 frames per second, which is
  // index 4.
  const std::string rate = WriteBytes(dir + "/rate.cms", "\r\n[PROJECT]\r\nVERSION=2.0\r\nFRAMERATE=12\r\n");
  ASSERT_TRUE(sb->Project().OpenProject(rate, false));
  EXPECT_EQ(5, sb->FrameRate());
  EXPECT_EQ(4, sb->FrameRateIndex());
}

TEST_F(StoryboardTest, AProjectOpenedByARelativePathWithByteNamesSavesAndReopensWhole) {
  QDir().mkpath(QString::fromStdString(dir + "/film/Capture"));
  // The project text below names this picture without a folder; it is found in the Capture folder
  // beside the project file.
  MakePicture(dir + "/film/Capture/1.bmp");
  // A name that is no valid UTF-8 text.
  const std::string bytes = "\xff\xfe-2.bmp";
  MakePicture(dir + "/film/Capture/2.bmp");
  // Renaming works on plain bytes, so the picture gets exactly this name.
  ASSERT_EQ(0, std::rename((dir + "/film/Capture/2.bmp").c_str(), (dir + "/film/Capture/" + bytes).c_str()));
  WriteBytes(dir + "/film/a.cms", "\r\n[PROJECT]\r\nVERSION=2.0\r\n[VIDEO1TRACK]\r\n"
                                  "USERCLIP=1.bmp,0,0.2,0,0\r\nUSERCLIP=" + bytes + ",0.2,0.4,0,0\r\n");
  // A request for a file name gets an empty answer; saving has to work from the path that opening
  // has set.
  dialogs.m_chooseProjectFile = [](bool) { return QString(); };
  char* cwd = getcwd(nullptr, 0);
  // Results go into variables while the working directory is changed. A failing ASSERT leaves the
  // test at once, so checking here could keep the directory changed for the tests that run later.
  ASSERT_EQ(0, chdir(dir.c_str()));
  const bool opened = sb->Project().OpenProject("film/a.cms", false);
  const int count = sb->Timeline().GetClipTrack()->GetCount();
  const std::string projectPath = sb->Project().m_strProjectPath;
  sb->SetModified(true);
  const bool saved = sb->Project().SaveProject();
  ASSERT_EQ(0, chdir(cwd));
  std::free(cwd);
  ASSERT_TRUE(opened);
  EXPECT_EQ(2, count);
  // The message is built only when the check fails, that is when there is a text, so front() is
  // not called on an empty list.
  EXPECT_TRUE(host.texts.empty()) << host.texts.front().toStdString();
  // The relative path was made absolute on opening and still names the same file once the
  // directory is changed back.
  EXPECT_EQ(dir + "/film/a.cms", projectPath);
  ASSERT_TRUE(saved);
  const std::string file = ReadBytes(dir + "/film/a.cms");
  // Both pictures are saved with their full paths, and the bytes of the second name come out
  // unchanged.
  EXPECT_NE(std::string::npos, file.find("\r\nUSERCLIP=" + dir + "/film/Capture/1.bmp,0.000000,0.200000,0,0\r\n"
                                         "USERCLIP=" + dir + "/film/Capture/" + bytes + ",0.200000,0.400000,0,0\r\n"))
      << file;
  sb->Project().NewProject();
  ASSERT_TRUE(sb->Project().OpenProject(dir + "/film/a.cms", false));
  EXPECT_EQ(2, sb->Timeline().GetClipTrack()->GetCount());
}

TEST_F(StoryboardTest, AMissingPictureStaysAPlaceholderThatIsSavedBack) {
  const std::string pic = MakePicture(dir + "/p.bmp");
  // The second of three frames names a picture that does not exist. Dropping it would lose its
  // place and its length.
  const std::string text = "\r\n[PROJECT]\r\nVERSION=2.0\r\n[VIDEO1TRACK]\r\nUSERCLIP=" + pic +
                           ",0,0.2,0,0\r\nUSERCLIP=" + dir + "/gone.bmp,0.2,0.4,0,0\r\nUSERCLIP=" + pic +
                           ",0.4,0.6,0,0\r\n";
  const std::string path = WriteBytes(dir + "/p.cms", text);
  ASSERT_TRUE(sb->Project().OpenProject(path, false));
  ASSERT_EQ(3, sb->Timeline().GetClipTrack()->GetCount());
  // The frame remembers the file it stands for, and the user is told the name. A missing picture
  // alone does not make the project modified.
  EXPECT_EQ(dir + "/gone.bmp", Frame(2)->m_strMissingFile);
  EXPECT_EQ((std::vector<std::string>{dir + "/gone.bmp"}), sb->MissingPictures());
  EXPECT_NE(std::string::npos, host.texts.back().indexOf("gone.bmp"));
  EXPECT_FALSE(sb->IsModified());
  EXPECT_EQ(path, sb->Project().m_strProjectPath);
  // Saved back in its place, with its length.
  ASSERT_TRUE(sb->Project().SaveProject());
  const std::string saved = ReadBytes(path);
  EXPECT_NE(std::string::npos, saved.find("USERCLIP=" + dir + "/gone.bmp,0.200000,0.400000,0,0\r\nUSERCLIP=" + pic +
                                          ",0.400000,0.600000,0,0\r\n"))
      << saved;
}

TEST_F(StoryboardTest, AFailedSaveKeepsThePreviousFileAndTheModifiedFlag) {
  AddPictures(1);
  const std::string path = WriteBytes(dir + "/p.cms", "previous project");
  sb->Project().m_strProjectPath = path;
  // A stroke has nine numbers, so 300 of them need at least 2700 digits. That is more than the
  // 2048 bytes allowed below, and the write breaks off part way.
  for (int i = 0; i < 300; ++i) sb->m_lstStrokes.push_back({i, i, i, i, 0, 0xFFFFFF, 30001, 0, 1});
  sb->SetModified(true);
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // Writing past the size limit raises SIGXFSZ, which by default ends the process. Once it is
  // ignored, the write returns an error instead, and that is the case to test.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so the old value can be set again without special rights.
  small.rlim_cur = 2048;
  setrlimit(RLIMIT_FSIZE, &small);
  const bool saved = sb->Project().SaveProject();
  // The limit and the signal action hold for the whole process and are put back before anything is
  // checked.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(saved);
  EXPECT_EQ(1196, host.boxes.back());
  EXPECT_TRUE(sb->IsModified());
  // The old file has to be whole, neither emptied nor cut at the limit.
  EXPECT_EQ("previous project", ReadBytes(path));
  // With the limit gone the same save goes through and clears the flag.
  EXPECT_TRUE(sb->Project().SaveProject());
  EXPECT_FALSE(sb->IsModified());
}

TEST_F(StoryboardTest, RecentProjects) {
  std::vector<std::string> files;
  for (int i = 0; i < 5; ++i) files.push_back(WriteBytes(dir + "/p" + std::to_string(i) + ".cms", ""));
  for (const auto& f : files) sb->Project().AddRecentProject(f, false);
  // The list holds four projects, the newest first, so the fifth pushes out p0.
  EXPECT_EQ((std::vector<std::string>{files[4], files[3], files[2], files[1]}), sb->Project().RecentProjects());
  // Adding a project that is listed moves it to the front and does not list it twice.
  sb->Project().AddRecentProject(files[2], false);
  EXPECT_EQ((std::vector<std::string>{files[2], files[4], files[3], files[1]}), sb->Project().RecentProjects());
  // A file with another ending and a project that does not exist are both turned away.
  sb->Project().AddRecentProject(dir + "/x.txt", false);
  sb->Project().AddRecentProject(dir + "/missing.cms", false);
  EXPECT_EQ(4u, sb->Project().RecentProjects().size());
  // The list is kept in the registry, so a key for the test is set before anything is saved.
  ZtSetRegistryKey("vantorell", "Quendrik Studio 2 test");
  sb->Project().SaveRecentProjects();
  CStoryboard other(host);
  other.Project().LoadRecentProjects();
  EXPECT_EQ(sb->Project().RecentProjects(), other.Project().RecentProjects());
  QFile::remove(QString::fromStdString(files[4]));
  // Loading skips projects whose file is gone. Without p4 the other three keep their order.
  CStoryboard third(host);
  third.Project().LoadRecentProjects();
  EXPECT_EQ((std::vector<std::string>{files[2], files[3], files[1]}), third.Project().RecentProjects());
}

namespace {

// A target whose render runs a step while the joblist counts as running.
class BusyTarget : public ZtTarget {
 public:
  BusyTarget(ZtJoblist* j, std::function<void()> step) : ZtTarget(j), m_step(std::move(step)) {}
  BOOL Render() override {
    m_step();
    return TRUE;
  }

 private:
  std::function<void()> m_step;
};

}  // namespace

TEST_F(StoryboardTest, ABusyEngineKeepsAGoodProjectListed) {
  const std::string path = WriteBytes(dir + "/good.cms", "\r\n[PROJECT]\r\nVERSION=2.0\r\n");
  sb->Project().AddRecentProject(path, false);
  ZtJoblist* editor = static_cast<ZtJoblist*>(ZteeGetJoblist(nullptr));
  // Starts as true, so a false below proves that the step ran and the project was refused.
  bool opened = true;
  auto* target = new BusyTarget(editor, [&] { opened = sb->Project().OpenProject(path, false); });
  editor->AddTarget(target);
  editor->Run(nullptr, nullptr, target);
  // The refusal comes from the running joblist and not from the file, so the entry stays listed
  // and no box appears.
  EXPECT_FALSE(opened);
  EXPECT_EQ((std::vector<std::string>{path}), sb->Project().RecentProjects());
  EXPECT_TRUE(host.boxes.empty());
  // The same call succeeds once Run has returned.
  ASSERT_TRUE(sb->Project().OpenProject(path, false));
}

// The recent-projects menu opens an entry of the list itself, which opening
// moves to the front.
TEST_F(StoryboardTest, OpeningAListedProjectKeepsTheListAndTakesItsFolder) {
  // Entry 0 is in front already, while entry 1 has to move there.
  for (size_t entry : {0u, 1u}) {
    SCOPED_TRACE(entry);
    const std::string folder = dir + "/listed" + std::to_string(entry);
    QDir().mkpath(QString::fromStdString(folder));
    std::vector<std::string> files;
    for (const char* name : {"/first-project.cms", "/second-project.cms"})
      files.push_back(WriteBytes(folder + name, "\r\n[PROJECT]\r\nVERSION=2.0\r\n"));
    // Added in reverse, so that files[0] stands in front and the index in the list equals the
    // index in files.
    sb->Project().AddRecentProject(files[1], false);
    sb->Project().AddRecentProject(files[0], false);
    // The same list with the opened project at the front.
    std::vector<std::string> expected = sb->Project().RecentProjects();
    // For entry 1 the range is the first two projects with the second as the new first, so they
    // swap. For entry 0 it is a single project and nothing changes.
    std::rotate(expected.begin(), expected.begin() + static_cast<long>(entry), expected.begin() + static_cast<long>(entry) + 1);
    ASSERT_TRUE(sb->Project().OpenProject(sb->Project().RecentProjects()[entry], false));
    EXPECT_EQ(files[entry], sb->Project().m_strProjectPath);
    EXPECT_EQ(expected, sb->Project().RecentProjects());
    EXPECT_EQ(folder, sb->Project().m_strProjectFolder);
  }
}

TEST_F(StoryboardTest, TimelineDragMovesFramesAndTheirAudio) {
  AddPictures(6);
  CChartClip* audio = sb->AddAudioToFrame(MakeWav(dir + "/v.wav", 0.2), 0.2, 0.4);
  ASSERT_NE(nullptr, audio);
  CTimelineModel& t = sb->Timeline();
  // The rectangles are taken before anything moves, because the drag changes which frame stands
  // where.
  const RECT f2 = t.GetClipTrack()->GetAbsRect(Frame(2));
  const RECT f3 = t.GetClipTrack()->GetAbsRect(Frame(3));
  const RECT f5 = t.GetClipTrack()->GetAbsRect(Frame(5));
  const LONG y = (f2.top + f2.bottom) / 2;
  t.OnLButtonDown(kMouseLeft, {(f2.left + f2.right) / 2, y});
  t.OnLButtonUp(0, {(f2.left + f2.right) / 2, y});
  // Shift extends the selection from frame 2 to frame 3.
  t.OnLButtonDown(kMouseLeft | kMouseShift, {(f3.left + f3.right) / 2, y});
  t.OnLButtonUp(kMouseShift, {(f3.left + f3.right) / 2, y});
  ASSERT_EQ(2u, t.m_selection.size());
  // A plain press on a frame that is already selected keeps the selection, so the drag takes both
  // frames.
  t.OnLButtonDown(kMouseLeft, {(f2.left + f2.right) / 2, y});
  // 20 pixels inside the right edge is the right half of frame 5, so the pair lands behind it.
  // Frame 2 becomes frame 4, and its sound moves from 0.2 to 0.6 s.
  t.OnMouseMove(kMouseLeft, {f5.right - 20, y});
  t.OnLButtonUp(0, {f5.right - 20, y});
  EXPECT_EQ((std::vector<std::string>{"1", "4", "5", "2", "3", "6"}), Order());
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(0.2 * i, Starts()[static_cast<size_t>(i)], 1e-9);
  EXPECT_EQ(sb->TrackMix1(), ZteeGetParent(audio->m_hClip));
  EXPECT_NEAR(0.6, ZteeGetStartTime(audio->m_hClip), 1e-9);
  EXPECT_TRUE(sb->IsModified());
}

TEST_F(StoryboardTest, TheAudioClipCommandsPlaceTheSoundOfAnOpenedProject) {
  // The audio commands are given the link to the storyboard, so the link is declared first and
  // goes last.
  StoryboardAudioLink link(*sb);
  CAudioClips audio(host, link);
  sb->SetAudioClips(&audio);
  const std::string pic = MakePicture(dir + "/p.bmp");
  const std::string voice = MakeWav(dir + "/voice.wav", 0.4);
  const std::string music = MakeWav(dir + "/music.wav", 30);
  std::string text = "\r\n[PROJECT]\r\nVERSION=2.0\r\nBACKGROUNDMUSIC=" + music + "\r\n[VIDEO1TRACK]\r\n";
  // Four frames last 0.8 s. The voice at 0.4 s starts together with frame 3 and is attached to it.
  for (int i = 0; i < 4; ++i)
    text += "USERCLIP=" + pic + "," + std::to_string(0.2 * i) + "," + std::to_string(0.2 * (i + 1)) + ",0,0\r\n";
  text += "[AUDIOMIX1TRACK]\r\nAUDIOCLIP=" + voice + ",0.4,0.8\r\n";
  const std::string path = WriteBytes(dir + "/p.cms", text);
  ASSERT_TRUE(sb->Project().OpenProject(path, false));
  ASSERT_EQ(1, sb->Timeline().GetAudioTrack()->GetCount());
  ZtHandle clip = sb->Timeline().GetAudioTrack()->GetClipAt(0)->m_hClip;
  EXPECT_EQ(clip, Frame(3)->m_hAttachedClip);
  ASSERT_NE(nullptr, sb->MusicClip());
  EXPECT_NEAR(0.8, ZteeGetEndTime(sb->MusicClip()), 1e-9);  // cut at the end of the storyboard
  // The anchored sound follows its frame when an earlier frame goes.
  SelectFrames({1});
  sb->OnDeleteFrames();
  // The deleted frame took 0.2 s, so the voice moves from 0.4 to 0.2 s. The storyboard now ends at
  // 0.6 s, and the music is cut there.
  EXPECT_NEAR(0.2, ZteeGetStartTime(clip), 1e-9);
  EXPECT_NEAR(0.6, ZteeGetEndTime(sb->MusicClip()), 1e-9);
  const std::string saved = dir + "/saved.cms";
  ASSERT_TRUE(sb->Project().WriteProjectFile(saved));
  EXPECT_NE(std::string::npos, ReadBytes(saved).find("BACKGROUNDMUSIC=" + music + "\r\n"));
  // The voice was moved as a whole and keeps its length of 0.4 s.
  EXPECT_NE(std::string::npos, ReadBytes(saved).find("AUDIOCLIP=" + voice + ",0.200000,0.600000"));
}

// Sound file names are bytes: names that are no valid UTF-8 text are found
// and saved back as they are.
TEST_F(StoryboardTest, SoundWithByteNamesOpensAndIsSavedBackAsItIs) {
  StoryboardAudioLink link(*sb);
  CAudioClips audio(host, link);
  sb->SetAudioClips(&audio);
  const std::string folder = dir + "/\xff\xfe-sound";
  // The folder is made under a plain name and renamed, because a QString made from UTF-8 cannot
  // carry these bytes.
  QDir().mkpath(QString::fromStdString(dir + "/plain"));
  ASSERT_EQ(0, std::rename((dir + "/plain").c_str(), folder.c_str()));
  const std::string pic = MakePicture(dir + "/p.bmp");
  const std::string voice = MakeWav(folder + "/voice\xe9.wav", 0.4);
  const std::string music = MakeWav(folder + "/music\xe9.wav", 30);
  // Cases with music have a sound line of their own; the other is an old project that names the
  // sound in the line of its frame.
  struct Case {
    std::string text;
    bool hasMusic;
  } cases[] = {
      {"\r\n[PROJECT]\r\nVERSION=2.0\r\nBACKGROUNDMUSIC=" + music + "\r\n[VIDEO1TRACK]\r\nUSERCLIP=" + pic +
           ",0,0.2,0,0\r\nUSERCLIP=" + pic + ",0.2,0.4,0,0\r\n[AUDIOMIX1TRACK]\r\nAUDIOCLIP=" + voice +
           ",0.2,0.4\r\n",
       true},
      // A frame's own sound in an old project.
      {"\r\n[PROJECT]\r\nVERSION=1.0\r\nFRAMERATE=5\r\n[VIDEO1TRACK]\r\nUSERCLIP=" + pic +
           ",0,0.2,0,0,,,,,0,0\r\nUSERCLIP=" + pic + ",0.2,0.4,0,0," + voice + ",,0.2,0.2,0,0\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Clears what the case before has left, including its sound and music.
    sb->Project().NewProject();
    host.boxes.clear();
    ASSERT_TRUE(sb->Project().OpenProject(WriteBytes(dir + "/p.cms", c.text), false));
    ASSERT_EQ(1, sb->Timeline().GetAudioTrack()->GetCount());
    const CChartClip* clip = sb->Timeline().GetAudioTrack()->GetClipAt(0);
    EXPECT_EQ(voice, clip->m_strName);
    if (c.hasMusic) {
      EXPECT_TRUE(host.boxes.empty()) << host.boxes.front();
      EXPECT_NEAR(0.2, ZteeGetStartTime(clip->m_hClip), 1e-9);
      EXPECT_EQ(clip->m_hClip, Frame(2)->m_hAttachedClip);
    }
    EXPECT_EQ(c.hasMusic, sb->MusicClip() != nullptr);
    EXPECT_EQ(c.hasMusic ? music : std::string(), sb->m_strBackgroundMusic);
    const std::string saved = dir + "/saved.cms";
    ASSERT_TRUE(sb->Project().WriteProjectFile(saved));
    const std::string file = ReadBytes(saved);
    // The sound of the old project is also saved as an AUDIOCLIP line. Its times are left open
    // here and only the name has to match.
    EXPECT_NE(std::string::npos, file.find("\r\nAUDIOCLIP=" + voice + (c.hasMusic ? ",0.200000," : ","))) << file;
    EXPECT_EQ(c.hasMusic, file.find("\r\nBACKGROUNDMUSIC=" + music + "\r\n") != std::string::npos) << file;
    sb->SetModified(false);
  }
}

TEST_F(StoryboardTest, CapturedFramesGoAfterTheHighlightedFrame) {
  AddPictures(3);
  SelectFrames({2});
  EXPECT_EQ(2, sb->HighlightedFrame());
  // The onion skin shows the highlighted frame, here picture 2.
  EXPECT_EQ(QString::fromStdString(dir + "/2.bmp"), sb->OnionSkinSourceFile());
  const QString shot = QString::fromStdString(MakePicture(dir + "/shot.bmp"));
  // The number is the place the new frame takes, so 3 puts it right behind frame 2.
  ASSERT_TRUE(sb->UserClipPaste(shot, 3));
  sb->ShowCapturedFrame(3);
  EXPECT_EQ((std::vector<std::string>{"1", "2", "shot", "3"}), Order());
  EXPECT_EQ(3, sb->HighlightedFrame());
  sb->ClearSelection();
  Frame(4)->m_bMark = 1;
  // Without a selection and with a mark on frame 4, the source is frame 3, the captured one.
  EXPECT_EQ(shot, sb->OnionSkinSourceFile());
  // A file that does not exist and is no picture gives false.
  EXPECT_FALSE(sb->UserClipPaste(QString::fromStdString(dir + "/none.txt"), 1));
}
