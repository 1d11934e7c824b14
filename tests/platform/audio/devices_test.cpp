/*
 * Checks which wave capture devices are listed with the test devices off and on, and how PATH is
 * searched for a mixer program. Both tests steer process-wide state: environment variables choose
 * the ALSA configuration and the test devices, while the mixer test changes PATH and the current
 * folder and puts both back as it goes.
 */
#include <audio/dsound.h>
#include <audio/mixer.h>
#include <audio/mmsystem.h>

#include <alsa_test_config.h>

#include <gtest/gtest.h>
#include <testsupport/scratch.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string TestFolder() { return zt_test::ScratchRoot(); }

struct Entry {
  bool hasGuid;
  std::string description;
};

BOOL Collect(GUID* guid, LPCSTR description, LPCSTR, LPVOID context) {
  auto* out = static_cast<std::vector<Entry>*>(context);
  // Keeps whether a GUID came rather than its pointer, and copies the text, so the entries stay
  // valid after the callback.
  out->push_back({guid != nullptr, description});
  return out->size() < 2 ? TRUE : FALSE;  // stop after the second entry
}

std::vector<std::string> DeviceNames() {
  std::vector<std::string> names;
  for (UINT i = 0; i < waveInGetNumDevs(); ++i) {
    WAVEINCAPSA caps{};
    EXPECT_EQ(waveInGetDevCapsA(i, &caps, sizeof(caps)), MMSYSERR_NOERROR);
    names.push_back(caps.szPname);
  }
  return names;
}

}  // namespace

TEST(AudioDevices, ListTheConfiguredCaptureDevicesAndTheTestMicrophoneInTestMode) {
  AlsaTestConfig alsa(TestFolder());
  AlsaTestConfig::UseTestDevices(false);
  // The configuration's file input is listed by its name hint.
  EXPECT_EQ(DeviceNames(), std::vector<std::string>{"Test file input"});
  AlsaTestConfig::UseTestDevices(true);
  // The microphone goes in front, which moves the file input from id 0 to id 1 and makes 2 the
  // first id out of range.
  EXPECT_EQ(DeviceNames(), (std::vector<std::string>{"Test microphone (tone)", "Test file input"}));
  WAVEINCAPSA caps{};
  EXPECT_EQ(waveInGetDevCapsA(2, &caps, sizeof(caps)), MMSYSERR_BADDEVICEID);

  std::vector<Entry> entries;
  EXPECT_EQ(DirectSoundCaptureEnumerateA(Collect, &entries), 0);
  ASSERT_EQ(entries.size(), 2u);  // the callback's FALSE ends the walk
  EXPECT_FALSE(entries[0].hasGuid);
  EXPECT_TRUE(entries[1].hasGuid);
  EXPECT_EQ(entries[1].description, "Test microphone (tone)");
}

TEST(AudioDevices, SoundMixerIsFoundOnPathOnlyAsAnAbsoluteExecutable) {
  const std::string root = TestFolder() + "/mixer-path";
  mkdir(root.c_str(), 0700);
  for (const char* d : {"/a", "/b", "/rel"}) mkdir((root + d).c_str(), 0700);
  std::ofstream(root + "/a/pavucontrol") << "#!/bin/sh\n";  // not executable
  std::ofstream(root + "/b/pavucontrol") << "#!/bin/sh\n";
  chmod((root + "/b/pavucontrol").c_str(), 0700);
  std::ofstream(root + "/rel/pavucontrol") << "#!/bin/sh\n";
  chmod((root + "/rel/pavucontrol").c_str(), 0700);
  mkdir((root + "/a/kmix").c_str(), 0700);  // a folder, not a program

  // Copied into a string, because a later setenv may invalidate the pointer getenv returned.
  const std::string saved = getenv("PATH") ? getenv("PATH") : "";
  ZtMixerProgram found;
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(root.c_str()), 0);  // "rel" now names a folder with a mixer in it
  // "rel" is passed over although its file is executable, and /a because its file is not, so the
  // third entry wins.
  setenv("PATH", ("rel:" + root + "/a:" + root + "/b").c_str(), 1);
  EXPECT_TRUE(ZtFindSoundMixer(&found));
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(found.path, root + "/b/pavucontrol");
  EXPECT_TRUE(found.args.empty());
  // The folder kmix has mode 0700, so its execute bit is set; only its being a folder rules it
  // out.
  setenv("PATH", (root + "/a").c_str(), 1);
  EXPECT_FALSE(ZtFindSoundMixer(&found));
  setenv("PATH", saved.c_str(), 1);
}
