/*
 * Checks how a joblist handles files: temporary names in a folder for each run, removal of
 * leftovers, deletion with the client's consent, output checks, properties and the mapping of URLs
 * to paths. Most tests work in a scratch folder and read the joblist's effects from the disk and
 * from the events collected by a sink. The run folder appears with the first temporary name, not
 * with the joblist, and goes away when the joblist is destroyed unless a file was kept. The last
 * test covers the adapter that presents an engine stream as a source stream.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <engine/ZtJoblist.h>
#include <engine/ZtNetStream.h>

#include "engine_test_util.h"

using zt_test::EventSink;
using zt_test::FileExists;
using zt_test::WriteFile;

namespace {

// Gives each test a scratch folder and an event sink. A joblist local to a test is destroyed
// before TearDown removes the folder, so its own cleanup still finds its files.
class JobTempFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = zt_test::MakeScratchFolder();
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override { zt_test::RemoveTree(folder); }
  std::string folder;
  EventSink sink;
};

// The folder part of a path, with its last separator.
std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('/') + 1); }

TEST_F(JobTempFiles, EachRunCreatesItsNamesExclusivelyInAFolderOfItsOwn) {
  std::string first, again, folderOfRun;
  {
    ZtJoblist joblist("J", &EventSink::Callback, &sink, folder.c_str());
    ZtJoblist other("K", nullptr, nullptr, folder.c_str());
    // Only the last part of the requested path is used; the folders in front of it are dropped.
    first = joblist.MakeTempFileName("/elsewhere/dir/part.mpg");
    // The check below leaves out the last seven characters, the final slash among them, since only
    // the text up to the dash after the process id can be predicted.
    folderOfRun = FolderOf(first);
    // The run's folder: the process id in its name, inside the temporary folder.
    EXPECT_EQ(folder + "/zt-run-" + std::to_string(getpid()) + "-", folderOfRun.substr(0, folderOfRun.size() - 7));
    EXPECT_EQ(folderOfRun, joblist.GetRunFolder());
    EXPECT_EQ(folderOfRun + "part.mpg", first);
    // Created, so the same name is never handed out twice, in this run or another.
    EXPECT_TRUE(FileExists(first));
    again = joblist.MakeTempFileName("part.mpg");
    // The number goes in front of the extension, starting at 2.
    EXPECT_EQ(folderOfRun + "part2.mpg", again);
    const std::string elsewhere = other.MakeTempFileName("part.mpg");
    // Both joblists live in the same process, so the process id alone would not keep their folders
    // apart.
    EXPECT_NE(folderOfRun, FolderOf(elsewhere));
    EXPECT_TRUE(FileExists(elsewhere));
    EXPECT_EQ((std::vector<std::string>{first, again}), joblist.GetTempFiles());
    EXPECT_EQ(folder + "/", joblist.GetTempFolder());
    EXPECT_EQ(folderOfRun + "tmp_vi", joblist.MakeTempFileName("tmp_vi"));
    EXPECT_TRUE(sink.events.empty());
  }
  // The run's files and its folder go with the joblist.
  struct stat st;
  // stat fails once the folder is gone.
  EXPECT_NE(0, stat(folderOfRun.c_str(), &st));
}

TEST_F(JobTempFiles, LeftoversOfRunsWhoseProcessIsGoneAreRemovedAtStart) {
  const pid_t child = fork();
  // _exit skips the exit handlers and buffered output the child inherited from the test program.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, an ended child remains as a zombie and its id still counts as a
  // process.
  waitpid(child, nullptr, 0);  // its id now names no process
  const std::string dead = folder + "/zt-run-" + std::to_string(child) + "-abc123";
  const std::string alive = folder + "/zt-run-1-abc123";  // init runs
  // The test's own process is running, so this folder must stay although no joblist here made it.
  const std::string mine = folder + "/zt-run-" + std::to_string(getpid()) + "-abc123";
  for (const std::string& f : {dead, alive, mine}) {
    mkdir(f.c_str(), 0700);
    WriteFile(f + "/dsVideo", "x");
  }
  // The name lacks the dash after the process id, so the sweep must pass it over.
  WriteFile(folder + "/zt-run-" + std::to_string(child) + "x", "not a run's");
  ZtJoblist joblist("J", nullptr, nullptr, folder.c_str());
  EXPECT_TRUE(FileExists(dead + "/dsVideo"));  // nothing is swept before a run starts
  // The first temporary name starts the run, and the sweep happens with it.
  joblist.MakeTempFileName("dsVideo");
  EXPECT_FALSE(FileExists(dead + "/dsVideo"));
  EXPECT_FALSE(FileExists(dead));
  EXPECT_TRUE(FileExists(alive + "/dsVideo"));
  EXPECT_TRUE(FileExists(mine + "/dsVideo"));
  EXPECT_TRUE(FileExists(folder + "/zt-run-" + std::to_string(child) + "x"));
}

TEST_F(JobTempFiles, MissingFolderIsCreatedOneLevel) {
  const std::string temp = folder + "/Temp/";
  ZtJoblist joblist("J", nullptr, nullptr, temp.c_str());
  // The 7 is the length of "zt-run-"; what follows in the name varies.
  EXPECT_EQ(temp + "zt-run-", joblist.MakeTempFileName("a.tmp").substr(0, temp.size() + 7));
  struct stat st;
  ASSERT_EQ(0, stat(temp.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(temp, joblist.GetTempFolder());  // no second separator

  // Here two levels are missing. Only the last one would be created, so x must not appear.
  ZtJoblist deep("J", nullptr, nullptr, (folder + "/x/y").c_str());
  deep.MakeTempFileName("a.tmp");
  EXPECT_NE(0, stat((folder + "/x").c_str(), &st));
}

TEST_F(JobTempFiles, EmptyFolderMeansTheRootFolder) {
  ZtJoblist joblist("J", nullptr, nullptr, "");
  // The name is an unusual one because the file may end up directly in the root folder.
  const std::string name = joblist.MakeTempFileName("zt_engine_test_name.tmp");
  // In a folder of the run's own where the root folder lets one be made.
  const std::string where = FolderOf(name);
  EXPECT_EQ(joblist.GetRunFolder().empty() ? std::string("/") : joblist.GetRunFolder(), where);
  // A search for a slash from index 1 that finds the last character proves that the run folder
  // lies directly under the root. An account that may not write there gets "/" instead, and both
  // results pass.
  EXPECT_TRUE(where == "/" || (where.rfind("/zt-run-", 0) == 0 && where.find('/', 1) == where.size() - 1)) << name;
}

TEST_F(JobTempFiles, DeleteAsksTheClientWithCode40) {
  ZtJoblist joblist("J", &EventSink::Callback, &sink, folder.c_str());
  const std::string kept = joblist.MakeTempFileName("kept.mpg");
  const std::string gone = joblist.MakeTempFileName("gone.mpg");
  const std::string never = joblist.MakeTempFileName("never.mpg");
  WriteFile(kept, "k");
  WriteFile(gone, "g");

  // The sink's answer to code 40 decides: 0 keeps the file, 1 lets it be deleted.
  sink.answer40 = 0;
  EXPECT_FALSE(joblist.DeleteTempFile(kept.c_str()));
  EXPECT_TRUE(FileExists(kept));
  sink.answer40 = 1;
  // Found ignoring case.
  std::string upper = gone;
  // The whole path is changed to upper case, folders included. The file still disappears on a file
  // system that tells case apart, so the deletion uses the registered spelling.
  for (auto& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_TRUE(joblist.DeleteTempFile(upper.c_str()));
  EXPECT_FALSE(FileExists(gone));
  EXPECT_TRUE(joblist.DeleteTempFile(never.c_str()));  // already absent
  EXPECT_FALSE(joblist.DeleteTempFile(gone.c_str()));  // no longer registered
  EXPECT_FALSE(joblist.DeleteTempFile(nullptr));
  EXPECT_FALSE(joblist.DeleteTempFile((folder + "/other").c_str()));

  // One question each for kept, gone and never. The last three calls name nothing that is
  // registered, so the client is not asked.
  ASSERT_EQ(3u, sink.events.size());
  for (const auto& e : sink.events) {
    EXPECT_EQ(40, e.code);
    EXPECT_TRUE(e.hasExtra);
  }
  EXPECT_EQ(kept, sink.events[0].text);
  // The refused file has left the list too: a refusal ends the joblist's charge of it.
  EXPECT_TRUE(joblist.GetTempFiles().empty());
}

TEST_F(JobTempFiles, KeptFileSurvivesTheJoblist) {
  std::string kept;
  {
    ZtJoblist joblist("J", &EventSink::Callback, &sink, folder.c_str());
    kept = joblist.MakeTempFileName("kept.mpg");
    WriteFile(kept, "k");
    sink.answer40 = 0;
    joblist.DeleteTempFile(kept.c_str());
  }
  // The destructor removes registered files, and the refusal took this one off the list.
  EXPECT_TRUE(FileExists(kept));
}

TEST_F(JobTempFiles, CheckOutputFile) {
  ZtJoblist joblist("J", &EventSink::Callback, &sink, folder.c_str());
  const std::string full = folder + "/full.mpg";
  const std::string emptyLoose = folder + "/empty.mpg";
  WriteFile(full, "data");
  WriteFile(emptyLoose, "");
  const std::string emptyTemp = joblist.MakeTempFileName("out.mpg");
  // Writing nothing leaves a registered file of size zero, the counterpart of the unregistered one
  // above.
  WriteFile(emptyTemp, "");

  EXPECT_TRUE(joblist.CheckOutputFile(full.c_str()));
  EXPECT_FALSE(joblist.CheckOutputFile(""));
  EXPECT_FALSE(joblist.CheckOutputFile(nullptr));
  EXPECT_FALSE(joblist.CheckOutputFile((folder + "/missing.mpg").c_str()));
  EXPECT_FALSE(joblist.CheckOutputFile(folder.c_str()));  // a folder is no output
  EXPECT_TRUE(sink.events.empty());

  // An empty file is no valid output, but the joblist leaves it alone because it did not create
  // it.
  EXPECT_FALSE(joblist.CheckOutputFile(emptyLoose.c_str()));
  EXPECT_TRUE(FileExists(emptyLoose));
  EXPECT_TRUE(sink.events.empty());

  // The same result for a registered file also deletes it, after the client was asked with code
  // 40.
  EXPECT_FALSE(joblist.CheckOutputFile(emptyTemp.c_str()));
  EXPECT_FALSE(FileExists(emptyTemp));
  EXPECT_EQ((std::vector<int>{40}), sink.Codes());
}

TEST(JobProperties, KeysIgnoreCaseAndLaterStoresReplace) {
  ZtJoblist joblist("J", nullptr, nullptr, "");
  joblist.SetProperty("wmv_profile", "Video for broadband");
  std::string value = "untouched";
  // A missing key leaves the caller's string alone, so the return value is what tells it from an
  // empty property.
  EXPECT_FALSE(joblist.GetProperty("ProgressView", &value));
  EXPECT_EQ("untouched", value);
  ASSERT_TRUE(joblist.GetProperty("WMV_Profile", &value));
  EXPECT_EQ("Video for broadband", value);  // values keep their case
  joblist.SetProperty("WMV_PROFILE", "other");
  // A null value is stored as an empty string and does not remove the key.
  joblist.SetProperty("ProgressView", nullptr);
  EXPECT_TRUE(joblist.GetProperty("wmv_profile", &value));
  EXPECT_EQ("other", value);
  EXPECT_TRUE(joblist.GetProperty("progressview", &value));
  EXPECT_EQ("", value);
}

TEST(JobUrls, ResolveUrl) {
  ZtJoblist joblist("J", nullptr, nullptr, "/studio/Temp");
  struct Case {
    const char* url;
    BOOL resolved;
    const char* path;
  };
  // The temporary folder replaces everything up to and including "/ztee_tmp". With four slashes
  // after the scheme, "/ztee_tmp/a.mpg" remains and is mapped; with three, "ztee_tmp/a.mpg"
  // remains, which has no leading slash and stays as it is. A host name makes the call fail and
  // leaves the path untouched.
  const Case cases[] = {
      {"/media/take.mpg", TRUE, "/media/take.mpg"},
      {"ztee:////ztee_tmp/a.mpg", TRUE, "/studio/Temp/a.mpg"},
      {"/ztee_tmp/a.mpg", TRUE, "/studio/Temp/a.mpg"},
      {"ztee:///ztee_tmp/a.mpg", TRUE, "ztee_tmp/a.mpg"},
      {"ztee://a.mpg", TRUE, "a.mpg"},
      {"/x/ztee_tmp/sub/b.m2v", TRUE, "/studio/Temp/sub/b.m2v"},
      {"ztee://renderhost/ztee_tmp/a.mpg", FALSE, "unchanged"},
  };
  for (const Case& c : cases) {
    // A pointer that is not null shows that ResolveUrl clears it, on failure too. The test only
    // compares it and never uses it as a stream.
    ZtNetStream* stream = reinterpret_cast<ZtNetStream*>(&joblist);  // must be cleared
    std::string path = "unchanged";
    EXPECT_EQ(c.resolved, joblist.ResolveUrl(c.url, &stream, &path)) << c.url;
    EXPECT_EQ(nullptr, stream) << c.url;
    EXPECT_EQ(c.path, path) << c.url;
  }
  EXPECT_EQ(0, joblist.GetNetProcessorCount());
  EXPECT_EQ(nullptr, joblist.GetNetProcessor(0));
  EXPECT_EQ("", ZtGetLocalHost());
}

TEST(JobUrls, TempFolderEndingInASeparatorGetsASecondOne) {
  ZtJoblist joblist("J", nullptr, nullptr, "/studio/Temp/");
  std::string path;
  // The stream argument may be null when only the path is wanted. The mapped part keeps its own
  // slash, so the folder's separator is doubled here, unlike in GetTempFolder.
  ASSERT_TRUE(joblist.ResolveUrl("/ztee_tmp/a.mpg", nullptr, &path));
  EXPECT_EQ("/studio/Temp//a.mpg", path);
}

// An engine stream over a string, for the source-stream adapter.
class StringStream : public ZtNetStream {
 public:
  // The flag belongs to the caller and must outlive the stream, which sets it when released.
  explicit StringStream(std::string data, bool* released) : m_data(std::move(data)), m_released(released) {}
  LONGLONG Seek(LONGLONG pos, int) override {
    m_pos = pos;
    return pos;
  }
  // Returns 1 if at least one byte was copied, so a short read succeeds and only a read at the end
  // gives 0.
  int Read(void* buffer, DWORD bytes, DWORD* read) override {
    DWORD n = 0;
    while (n < bytes && m_pos < static_cast<LONGLONG>(m_data.size()))
      static_cast<char*>(buffer)[n++] = m_data[static_cast<std::size_t>(m_pos++)];
    *read = n;
    return n > 0 ? 1 : 0;
  }
  LONGLONG GetSize() override { return static_cast<LONGLONG>(m_data.size()); }
  void Release() override {
    *m_released = true;
    // The stream deletes itself, so it must be created with new, and the flag has to be set first
    // because m_released is gone afterwards.
    delete this;
  }

 private:
  std::string m_data;
  bool* m_released;
  LONGLONG m_pos = 0;
};

TEST(NetSourceStream, ForwardsToItsStreamAndReleasesIt) {
  bool released = false;
  {
    // The adapter takes over the stream and releases it in its destructor, which is why the scope
    // ends before the flag is checked.
    ZtNetSourceStream source(new StringStream("abcdef", &released));
    EXPECT_EQ(6, source.Size(nullptr));
    // The odd starting value shows that Size does not write to its argument.
    LONGLONG available = -7;
    source.Size(&available);
    EXPECT_EQ(-7, available);
    EXPECT_EQ(1u, source.Alignment());
    EXPECT_EQ(S_OK, source.SetPointer(4));
    BYTE buffer[8] = {};
    LONG read = 0;
    // From position 4 of "abcdef" just "ef" is left, so 2 of the 8 bytes arrive and the read still
    // succeeds.
    EXPECT_EQ(S_OK, source.Read(buffer, 8, TRUE, &read));
    EXPECT_EQ(2, read);
    EXPECT_EQ('e', buffer[0]);
    // The first read moved the position to the end, and a read that gets nothing there becomes
    // E_FAIL.
    EXPECT_EQ(E_FAIL, source.Read(buffer, 8, FALSE, &read));
    source.Lock();
    source.Unlock();
  }
  EXPECT_TRUE(released);
}

}  // namespace
