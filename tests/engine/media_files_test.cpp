// Media files probed through the media layer: formats, rates, durations, the
// info string, frame grabs and bad input.
#include <engine/ZtAviFile.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <engine/ZtMpegFile.h>

#include <gtest/gtest.h>

#include <testsupport/process.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media_fixtures.h"

using zt_media::MakeMedia;
using zt_media::Tone;
using zt_media::Video;

namespace {

// Makes the named clip from its recipe and returns the path. An unknown name gives an empty
// string, which the table-driven tests check before they open anything.
std::string Fixture(const char* name) {
  struct Recipe {
    const char* name;
    // The inputs come first, picture then sound, followed by the codec and container options for
    // the output.
    std::string args;
  };
  // Static, so the table with its joined strings is built on the first call only.
  static const Recipe recipes[] = {
      {"raw.avi", Video("160x120", "25", 1) + Tone(44100, 1) +
                      "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2 -f avi"},
      {"mjpeg.avi", Video("320x240", "30000/1001", 1) + Tone(22050, 1) +
                        "-c:v mjpeg -q:v 3 -pix_fmt yuvj420p -c:a pcm_s16le -ac 1 -f avi"},
      {"dv2pal.avi", Video("720x576", "25", 0.6) + Tone(48000, 0.6) +
                         "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f avi"},
      {"dv2ntsc.avi", Video("720x480", "30000/1001", 0.6) + Tone(32000, 0.6) +
                          "-c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ac 2 -f avi"},
      {"clip.wmv", Video("320x240", "25", 1) + Tone(44100, 1) +
                       "-c:v wmv2 -b:v 800k -c:a wmav2 -b:a 128k -ac 2 -f asf"},
      {"sys1.mpg", Video("352x288", "25", 1) + Tone(44100, 1) +
                       "-c:v mpeg1video -b:v 1M -c:a mp2 -b:a 192k -f mpeg"},
      {"vcd.mpg", Video("320x240", "30000/1001", 1) + Tone(44100, 1) + "-target ntsc-vcd"},
      {"svcd.mpg", Video("320x240", "25", 1) + Tone(44100, 1) + "-target pal-svcd"},
      {"dvd.mpg", Video("320x240", "25", 1) + Tone(48000, 1) + "-target pal-dvd"},
      {"tone.wav", Tone(44100, 1) + "-c:a pcm_s16le -ac 2 -f wav"},
      {"tone.mp3", Tone(44100, 1) + "-c:a libmp3lame -b:a 128k -ac 2 -f mp3"},
      {"tone.wma", Tone(44100, 1) + "-c:a wmav2 -b:a 128k -ac 2 -f asf"},
  };
  for (const Recipe& r : recipes)
    if (std::string(r.name) == name) return MakeMedia(std::string("file-") + r.name, r.args);
  return "";
}

// A DV type-1 AVI file: one interleaved "iavs" stream whose chunks are the
// DV frames (with their sound) that ffmpeg makes.
std::string DvType1(bool pal) {
  const std::string name = pal ? "dv1pal.avi" : "dv1ntsc.avi";
  const std::string path = zt_media::MediaDir() + "/" + name;
  // A stored file is used as it is, so a change to the code below has no effect until that file is
  // deleted.
  if (zt_media::FileExists(path)) return path;
  const std::string dv = zt_media::ReadAll(MakeMedia(
      pal ? "dv1pal.dv" : "dv1ntsc.dv",
      (pal ? Video("720x576", "25", 0.6) : Video("720x480", "30000/1001", 0.6)) + Tone(48000, 0.6) +
          (pal ? "-pix_fmt yuv420p " : "-pix_fmt yuv411p ") +
          "-c:v dvvideo -c:a pcm_s16le -ac 2 -f dv"));
  // A DV frame has a fixed size for each standard, so the raw stream is cut by plain division and
  // a partial frame at the end is dropped. At 25 frames a second, 0.6 seconds make 15 frames.
  const size_t frame = pal ? 144000 : 120000;
  const size_t count = dv.size() / frame;
  if (count == 0) return "";
  // The source and control packs of the first frame: sound packs start the
  // sound blocks, picture packs fill the three picture-aux blocks.
  DWORD packs[4] = {};  // AAUX source, AAUX control, VAUX source, VAUX control
  // A frame is a row of 80-byte blocks, 1800 for PAL and 1500 for NTSC. The first frame is enough,
  // and count is at least 1 here, so the reads stay inside the data.
  for (size_t block = 0; block * 80 + 80 <= frame; ++block) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(dv.data()) + block * 80;
    // The top three bits of the first byte give the kind of block: 2 is picture-aux data and 3 is
    // sound.
    const int type = b[0] >> 5;
    // Packs are five bytes long and start after the three-byte block header. A picture-aux block
    // is read from 3 to 73, which makes 15 packs; in other blocks only the one at 3 is read.
    for (int at = 3; at + 5 <= (type == 2 ? 78 : 8); at += 5) {
      const int id = b[at];
      const int slot = id == 0x50 ? 0 : id == 0x51 ? 1 : id == 0x60 ? 2 : id == 0x61 ? 3 : -1;
      // The first non-zero pack of each kind is kept. Its id byte is dropped and the other four
      // are joined low byte first, so 01 02 03 04 becomes 0x04030201.
      if ((type == 3 || type == 2) && slot >= 0 && packs[slot] == 0)
        packs[slot] = b[at + 1] | (b[at + 2] << 8) | (b[at + 3] << 16) | (static_cast<DWORD>(b[at + 4]) << 24);
    }
  }
  // Low byte first, as RIFF wants it: 33367 is 0x8257 and is written as 57 82 00 00.
  auto le32 = [](std::string* s, DWORD v) {
    for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto le16 = [](std::string* s, unsigned v) {
    s->push_back(static_cast<char>(v & 0xFF));
    s->push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  // The size field counts the body without the padding. An odd body gets one zero byte so that the
  // next chunk starts at an even offset: a body of 5 bytes is stored with size 5 and takes 14
  // bytes in all.
  auto chunk = [&](const char* id, const std::string& body) {
    std::string c(id, 4);
    le32(&c, static_cast<DWORD>(body.size()));
    c += body;
    if (body.size() & 1) c.push_back(0);
    return c;
  };
  // The four-letter type is part of the body, so a list's size is 4 more than that of its
  // contents.
  auto list = [&](const char* type, const std::string& body) {
    return chunk("LIST", std::string(type, 4) + body);
  };
  const int h = pal ? 576 : 480;
  std::string avih;
  // The main header starts with the microseconds for a frame: 40000 for 25 a second, and 33367 for
  // 1001/30000 of a second, rounded. The flags 0x110 announce an index and interleaving. The
  // stream count is 1 because sound and picture share one stream.
  for (DWORD v : {DWORD(pal ? 40000 : 33367), DWORD(frame * 30), DWORD(0), DWORD(0x110),
                  DWORD(count), DWORD(0), DWORD(1), DWORD(frame), DWORD(720), DWORD(h), DWORD(0),
                  DWORD(0), DWORD(0), DWORD(0)})
    le32(&avih, v);
  std::string strh = "iavsdvsd";
  le32(&strh, 0), le16(&strh, 0), le16(&strh, 0), le32(&strh, 0);
  // Scale comes before rate, and the frame rate is rate divided by scale: 25/1 or 30000/1001.
  // Swapping the two would turn 25 frames a second into one frame every 25 seconds.
  le32(&strh, pal ? 1 : 1001), le32(&strh, pal ? 25 : 30000), le32(&strh, 0);
  le32(&strh, static_cast<DWORD>(count)), le32(&strh, static_cast<DWORD>(frame));
  le32(&strh, 0xFFFFFFFF), le32(&strh, 0);
  // The picture rectangle is four 16-bit values here, left, top, right and bottom, unlike the
  // 32-bit fields before it.
  le16(&strh, 0), le16(&strh, 0), le16(&strh, 720), le16(&strh, static_cast<unsigned>(h));
  std::string strf;
  // Eight values of four bytes, the 32 bytes that DvAviType1 expects as the format block. The
  // sound packs come first, then a second sound pair left at zero, then the picture packs and two
  // reserved values.
  for (DWORD v : {packs[0], packs[1], DWORD(0), DWORD(0), packs[2], packs[3], DWORD(0), DWORD(0)})
    le32(&strf, v);
  const std::string hdrl = list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) +
                                                                         chunk("strf", strf)));
  std::string movi, idx;
  // The index entry is written before the frame is appended, because its offset is the size of
  // movi so far. Offsets count from the word "movi": the first frame is at 4 and the second PAL
  // frame at 4 + 8 + 144000 = 144012. Flag 0x10 marks a key frame, which holds for each DV frame
  // since none depends on another.
  for (size_t i = 0; i < count; ++i) {
    idx += "00db";
    le32(&idx, 0x10);
    le32(&idx, static_cast<DWORD>(4 + movi.size()));
    le32(&idx, static_cast<DWORD>(frame));
    movi += chunk("00db", dv.substr(i * frame, frame));
  }
  const std::string body = "AVI " + hdrl + list("movi", movi) + chunk("idx1", idx);
  // Only the 8 header bytes are taken from the chunk call, which gives the right size, and the
  // body is then appended once.
  return zt_media::WriteFile(name, chunk("RIFF", body).substr(0, 8) + body);
}

// The file belongs to no joblist, so the returned pointer is its only owner. A failed Open is
// recorded but does not end the test, and the caller still gets an object.
template <class T>
std::unique_ptr<T> Opened(const std::string& path) {
  auto f = std::make_unique<T>(nullptr);
  EXPECT_TRUE(f->Open(path.c_str())) << path;
  return f;
}

// Without a key the whole info string comes back, with a key just that value. An unknown key gives
// an empty string.
std::string Info(ZtFile* f, const char* key = nullptr) {
  std::string out;
  f->GetInfo(&out, key);
  return out;
}

// Each test starts and stops the engine for itself. The factory is what lets ZteeOpenFile pick the
// media class for a path, and it is taken out again before the engine stops.
class MediaFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, ZteeInitialize());
    ZtSetFileFactory(ZtCreateMediaFile);
  }
  void TearDown() override {
    ZtSetFileFactory(nullptr);
    ZteeUninitialize();
  }
};

TEST_F(MediaFiles, AviAndDvAvi) {
  struct Case {
    const char* name;
    double rate;
    // The height keeps the sign of the bitmap header: raw.avi has -120, which means its rows are
    // stored top-down.
    int width, height, bits;
    const char* handler;
    int rateHz, channels;
    const char* type;
    // not48k is 1 for any sound rate but 48000, so dv2ntsc.avi with its 32000 Hz has it set and
    // dv2pal.avi does not.
    int dv, dvType1, not48k;
  } cases[] = {
      {"raw.avi", 25.0, 160, -120, 24, nullptr, 44100, 2, "TYPE=AVI;", 0, 0, 1},
      {"mjpeg.avi", 30000.0 / 1001.0, 320, 240, 24, "MJPG", 22050, 1, "TYPE=AVI;", 0, 0, 1},
      {"dv2pal.avi", 25.0, 720, 576, 24, "dvsd", 48000, 2, "TYPE=DVAVI;SUBTYPE=TYPE2;", 1, 0, 0},
      {"dv2ntsc.avi", 30000.0 / 1001.0, 720, 480, 24, "dvsd", 32000, 2, "TYPE=DVAVI;SUBTYPE=TYPE2;",
       1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Fixture(c.name);
    ASSERT_FALSE(path.empty());
    auto f = Opened<ZtAviFile>(path);
    EXPECT_TRUE(f->Probe());
    EXPECT_TRUE(f->HasVideo());
    EXPECT_TRUE(f->HasAudio());
    EXPECT_NEAR(f->GetFrameRate(), c.rate, 1e-9);
    EXPECT_EQ(f->GetWidth(), c.width);
    EXPECT_EQ(f->GetHeight(), c.height);
    EXPECT_EQ(f->GetVideoFormat()->biBitCount, c.bits);
    // raw.avi is uncompressed, so its row names no codec and this check is skipped.
    if (c.handler) {
      EXPECT_STRCASEEQ(f->m_strVideoHandler.c_str(), c.handler);
    }
    EXPECT_EQ(static_cast<int>(f->GetAudioFormat()->nSamplesPerSec), c.rateHz);
    EXPECT_EQ(f->GetAudioFormat()->nChannels, c.channels);
    EXPECT_EQ(f->GetAudioFormat()->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f->IsDv(), c.dv);
    EXPECT_EQ(f->IsDvType1(), c.dvType1);
    EXPECT_EQ(f->m_bAudioNot48k, c.not48k);
    // The DV clips are made 0.6 seconds long and the others 1 second. The tolerance is a little
    // more than one frame, which lasts 40 ms at 25 a second.
    EXPECT_NEAR(f->GetDuration(), c.dv ? 0.6 : 1.0, 0.05);
    EXPECT_NE(f->m_pVideoFormatBlock, nullptr);
    EXPECT_GE(f->m_cbAudioFormatBlock, 16u);
    const std::string info = Info(f.get());
    // The type part must close the string: its last occurrence has to start exactly its own length
    // before the end.
    EXPECT_EQ(info.rfind(c.type), info.size() - std::string(c.type).size()) << info;
    EXPECT_EQ(Info(f.get(), "width"), std::to_string(c.width));
    // The key is matched without regard to case; the string itself spells it TYPE.
    EXPECT_EQ(Info(f.get(), "Type"), c.dv ? "DVAVI" : "AVI");
    int index = -1, ntsc = -1;
    // Starting from -1 shows that the call really wrote both values. For other files only the
    // result is checked.
    EXPECT_EQ(f->GetDvSize(&index, &ntsc), c.dv);
    if (c.dv) {
      EXPECT_EQ(index, 0);
      EXPECT_EQ(ntsc, c.height == 480 ? 1 : 0);
    }
  }
}

TEST_F(MediaFiles, DvAviType1) {
  for (bool pal : {true, false}) {
    SCOPED_TRACE(pal ? "PAL" : "NTSC");
    const std::string path = DvType1(pal);
    ASSERT_FALSE(path.empty());
    auto f = Opened<ZtAviFile>(path);
    EXPECT_TRUE(f->Probe());
    EXPECT_TRUE(f->IsDv());
    EXPECT_TRUE(f->IsDvType1());
    EXPECT_STREQ(f->m_strVideoType.c_str(), "iavs");
    EXPECT_EQ(f->m_cbVideoFormatBlock, 32u);  // the DV stream format
    // The decoded picture that reached the null video renderer.
    EXPECT_EQ(f->GetWidth(), 720);
    EXPECT_EQ(f->GetHeight(), pal ? 576 : 480);
    EXPECT_EQ(f->GetVideoFormat()->biBitCount, 24);
    EXPECT_EQ(f->GetVideoFormat()->biCompression, 0u);
    // The NTSC rate comes from a frame time of 333667 units of 100 ns, about 29.97000003. The
    // stream header's 30000/1001 is about 29.97002997, which this tolerance would not accept.
    EXPECT_NEAR(f->GetFrameRate(), pal ? 25.0 : 10000000.0 / 333667.0, 1e-9);
    EXPECT_TRUE(f->HasAudio());
    EXPECT_EQ(f->GetAudioFormat()->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f->GetAudioFormat()->nSamplesPerSec, 48000u);
    EXPECT_EQ(f->m_bAudioNot48k, 0);
    EXPECT_NEAR(f->GetDuration(), 0.6, 0.05);
    const std::string info = Info(f.get());
    EXPECT_NE(info.find("TYPE=DVAVI;SUBTYPE=TYPE1;"), std::string::npos) << info;
    int index = -1, ntsc = -1;
    EXPECT_TRUE(f->GetDvSize(&index, &ntsc));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(ntsc, pal ? 0 : 1);
  }
  auto one = Opened<ZtAviFile>(DvType1(true));
  auto two = Opened<ZtAviFile>(Fixture("dv2pal.avi"));
  // Both flags are off, so the kind of DV file is compared even when neither picture nor sound is
  // asked about.
  EXPECT_FALSE(one->IsCompatibleWith(two.get(), FALSE, FALSE));  // type 1 against type 2
}

// Of the two flags the first asks about the video and the second about the audio. What differs in
// kind, such as DV against not DV or another class of file, is refused with both flags off.
TEST_F(MediaFiles, AviStreamCopyTest) {
  auto raw = Opened<ZtAviFile>(Fixture("raw.avi"));
  auto raw2 = Opened<ZtAviFile>(Fixture("raw.avi"));
  auto mjpeg = Opened<ZtAviFile>(Fixture("mjpeg.avi"));
  auto pal = Opened<ZtAviFile>(Fixture("dv2pal.avi"));
  auto mpeg = Opened<ZtMpegFile>(Fixture("sys1.mpg"));
  ZtFile plain(nullptr);
  EXPECT_TRUE(raw->IsCompatibleWith(raw2.get(), TRUE, TRUE));
  EXPECT_FALSE(raw->IsCompatibleWith(mjpeg.get(), TRUE, FALSE));
  EXPECT_FALSE(raw->IsCompatibleWith(pal.get(), FALSE, FALSE));  // DV against not DV
  EXPECT_FALSE(raw->IsCompatibleWith(mpeg.get(), FALSE, FALSE));
  EXPECT_FALSE(raw->IsCompatibleWith(&plain, FALSE, FALSE));
  raw2->m_dFrameRate += 0.001;  // a rate a thousandth off blocks only the video
  // Only the second file's stored rate was changed, so the refusal with the video flag and the
  // acceptance without it both come from that one field.
  EXPECT_FALSE(raw->IsCompatibleWith(raw2.get(), TRUE, TRUE));
  EXPECT_TRUE(raw->IsCompatibleWith(raw2.get(), FALSE, TRUE));
}

TEST_F(MediaFiles, DvFrameSizes) {
  struct Size {
    int index, ntsc, width, height;
  } sizes[] = {{0, 1, 720, 480}, {0, 0, 720, 576}, {1, 1, 360, 240}, {1, 0, 360, 288},
               {2, 1, 180, 120}, {2, 0, 180, 144}, {3, 1, 88, 66},   {3, 0, 88, 72}};
  for (const Size& s : sizes) {
    int w = 0, h = 0;
    EXPECT_TRUE(ZtAviFile::DvFrameSize(s.index, s.ntsc, &w, &h));
    EXPECT_EQ(w, s.width);
    EXPECT_EQ(h, s.height);
  }
  int w = 7, h = 7;
  EXPECT_FALSE(ZtAviFile::DvFrameSize(4, 0, &w, &h));
  EXPECT_FALSE(ZtAviFile::DvFrameSize(-1, 1, &w, &h));
  // An index outside 0 to 3 is refused and leaves the caller's width as it was.
  EXPECT_EQ(w, 7);
}

TEST_F(MediaFiles, WindowsMediaFile) {
  auto f = Opened<ZtAsfFile>(Fixture("clip.wmv"));
  EXPECT_TRUE(f->Probe());
  EXPECT_TRUE(f->HasVideo());
  EXPECT_TRUE(f->HasAudio());
  EXPECT_EQ(f->GetFrameRate(), 29.97);  // whatever the stream's own rate
  EXPECT_EQ(f->GetWidth(), 320);
  EXPECT_EQ(f->GetHeight(), 240);
  // The getters describe the decoded picture and sound, 24-bit uncompressed and 16-bit PCM, not
  // the codecs in the file.
  EXPECT_EQ(f->GetVideoFormat()->biBitCount, 24);
  EXPECT_EQ(f->GetVideoFormat()->biCompression, 0u);
  EXPECT_EQ(f->GetAudioFormat()->wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f->GetAudioFormat()->wBitsPerSample, 16);
  EXPECT_EQ(f->GetAudioFormat()->nSamplesPerSec, 44100u);
  EXPECT_NEAR(f->GetDuration(), 1.0, 0.1);
  // Stays 0 although the clip is encoded with set bit rates, and the info string has no type entry
  // for this class.
  EXPECT_EQ(f->GetBitRate(), 0);
  EXPECT_EQ(Info(f.get(), "type"), "");
  // Numbers with a fraction are printed with six decimals.
  EXPECT_EQ(Info(f.get(), "framerate"), "29.970000");
}

// Little-endian fields of a file held as text.
uint64_t Le(const std::string& s, size_t at, int bytes) {
  // Goes from the highest byte down, shifting what it has by 8 each time. Up to 8 bytes fit, and
  // the caller must keep the range inside the string.
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}
void SetLe(std::string* s, size_t at, int bytes, uint64_t v) {
  // Overwrites bytes in place, so the length of the file and the offsets after the field do not
  // change.
  for (int i = 0; i < bytes; ++i) (*s)[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST_F(MediaFiles, WindowsMediaFilesThatAreRefused) {
  const std::string wmv = zt_media::ReadAll(Fixture("clip.wmv"));
  ASSERT_GT(wmv.size(), 100u);
  // The explicit length is needed because the bytes contain a zero, where a plain C string would
  // end.
  const std::string fileProperties("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
  // Not seekable: the file properties' seekable flag cleared.
  std::string unseekable = wmv;
  const size_t props = unseekable.find(fileProperties);
  ASSERT_NE(props, std::string::npos);
  // The flags are at offset 88 of the object. Only the bit of value 2 is cleared; the others are
  // written back as read.
  SetLe(&unseekable, props + 88, 4, Le(unseekable, props + 88, 4) & ~2ull);
  // Protected: an extended content encryption object added to the header.
  std::string protectedFile = wmv;
  // The header object starts with a 16-byte id, so its 8-byte size is at 16. The file starts with
  // the header, which makes this size also the offset where the header ends.
  const size_t headerSize = Le(wmv, 16, 8);
  // The object is 28 bytes long, 16 of id and 12 more, and its own size field says so: 0x1C is 28.
  // Lengths are given here as well because of the zeros.
  const std::string encryption =
      std::string("\x14\xE6\x8A\x29\x22\x26\x17\x4C\xB9\x35\xDA\xE0\x7E\xE9\x28\x9C", 16) +
      std::string("\x1C\0\0\0\0\0\0\0\0\0\0\0", 12);
  protectedFile.insert(headerSize, encryption);
  // The header's size and its object count at 24 must grow with the insertion, or the new object
  // would lie outside the header as the file describes it. Both fields are before the insertion
  // point, so their offsets still hold.
  SetLe(&protectedFile, 16, 8, headerSize + encryption.size());
  SetLe(&protectedFile, 24, 4, Le(wmv, 24, 4) + 1);
  for (const auto& [name, bytes] : {std::pair<const char*, std::string>{"unseekable.wmv", unseekable},
                                    {"protected.wmv", protectedFile}}) {
    SCOPED_TRACE(name);
    // Open accepts both files; the refusal comes from Probe.
    auto f = Opened<ZtAsfFile>(zt_media::WriteFile(name, bytes));
    EXPECT_FALSE(f->Probe());
    EXPECT_EQ(f->GetDuration(), 0.0);
    EXPECT_EQ(f->GetWidth(), 0);
    EXPECT_FALSE(f->HasAudio());
    EXPECT_FALSE(f->m_bProbed);  // every getter asks again
  }
  // The unchanged file is taken.
  auto f = Opened<ZtAsfFile>(zt_media::WriteFile("taken.wmv", wmv));
  // The same bytes without the edits pass, so the refusals above come from the changed fields and
  // not from writing the file out again.
  EXPECT_TRUE(f->Probe());
}

TEST_F(MediaFiles, MpegFiles) {
  struct Case {
    const char* name;
    int subtype, width, height;
    double rate;
    int layer, sampleIndex;
    const char* tail;
  } cases[] = {
      {"sys1.mpg", 0, 352, 288, 25.0, 2, 0, "TYPE=MPEG;SUBTYPE=MPEG1;ASPECTRATIO="},
      {"vcd.mpg", 1, 352, 240, 29.97, 2, 0, "TYPE=MPEG;SUBTYPE=VCD;NTSC=TRUE;ASPECTRATIO="},
      {"svcd.mpg", 3, 480, 576, 25.0, 2, 0, "TYPE=MPEG;SUBTYPE=SVCD;NTSC=FALSE;ASPECTRATIO="},
      {"dvd.mpg", 4, 720, 576, 25.0, 4, 1, "TYPE=MPEG;SUBTYPE=DVD;NTSC=FALSE;ASPECTRATIO="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Fixture(c.name);
    ASSERT_FALSE(path.empty());
    auto f = Opened<ZtMpegFile>(path);
    EXPECT_TRUE(f->Probe());
    const ZtMpegStreamInfo* info = f->GetStreamInfo();
    EXPECT_EQ(info->bMultiplexed, 1u);
    EXPECT_EQ(static_cast<int>(info->nSubtype), c.subtype);
    EXPECT_EQ(f->GetWidth(), c.width);
    EXPECT_EQ(f->GetHeight(), c.height);
    // Compared exactly: the VCD reports 29.97 itself, not the 30000/1001 it was made from.
    EXPECT_EQ(f->GetFrameRate(), c.rate);
    EXPECT_EQ(static_cast<int>(info->nAudioLayer), c.layer);
    EXPECT_EQ(static_cast<int>(info->nSampleRateIndex), c.sampleIndex);
    EXPECT_EQ(f->GetAudioFormat()->wFormatTag, WAVE_FORMAT_PCM);
    // In this table index 1 goes with 48000 Hz and index 0 with 44100 Hz.
    EXPECT_EQ(f->GetAudioFormat()->nSamplesPerSec, c.sampleIndex == 1 ? 48000u : 44100u);
    EXPECT_TRUE(ZtMpegFile::IsDefaultIntraMatrix(info->intraMatrix));
    EXPECT_NEAR(f->GetDuration(), 1.0, 0.1);
    EXPECT_EQ(f->IsVcd(), c.subtype == 1);
    EXPECT_EQ(f->IsDvd(), c.subtype == 4);
    const std::string text = Info(f.get());
    EXPECT_NE(text.find(c.tail), std::string::npos) << text;
    const std::string tail = c.tail;
    // "TYPE=MPEG;SUBTYPE=" has 18 characters, so the value runs from there to the next semicolon.
    // For the VCD row that is "VCD".
    EXPECT_EQ(Info(f.get(), "subtype"), tail.substr(18, tail.find(';', 18) - 18));
    // The same file is stream-copy compatible with itself; an elementary
    // stream is compatible with nothing.
    auto again = Opened<ZtMpegFile>(path);
    EXPECT_TRUE(f->IsCompatibleWith(again.get(), TRUE, TRUE));
  }
  auto es = Opened<ZtMpegFile>(MakeMedia("es1.m1v", Video("352x288", "25", 0.5) +
                                                        "-c:v mpeg1video -f mpeg1video"));
  auto es2 = Opened<ZtMpegFile>(es->GetName());
  EXPECT_TRUE(es->Probe());
  // The clip is a bare video stream with no system layer around it, which is why the comparison
  // below fails even with both flags off.
  EXPECT_EQ(es->GetStreamInfo()->bMultiplexed, 0u);
  EXPECT_FALSE(es->IsCompatibleWith(es2.get(), FALSE, FALSE));
}

TEST_F(MediaFiles, PlainSoundFiles) {
  struct Case {
    const char* name;
    // Here the tag is that of the stored sound, so MP3 and WMA keep their own. That differs from
    // clip.wmv, whose compressed sound is reported as PCM.
    int tag;
  } cases[] = {{"tone.wav", WAVE_FORMAT_PCM}, {"tone.mp3", 0x55}, {"tone.wma", 0x161}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = Opened<ZtFile>(Fixture(c.name));
    EXPECT_TRUE(f->Probe());
    EXPECT_FALSE(f->HasVideo());
    EXPECT_TRUE(f->HasAudio());
    EXPECT_EQ(f->GetFrameRate(), 29.97);  // no video stream replaced the preset
    EXPECT_EQ(f->GetAudioFormat()->wFormatTag, c.tag);
    EXPECT_EQ(f->GetAudioFormat()->nSamplesPerSec, 44100u);
    EXPECT_EQ(f->GetAudioFormat()->nChannels, 2);
    EXPECT_NEAR(f->GetDuration(), 1.0, 0.06);
    // Counted with the preset rate, since there is no video: one second gives 29.97 + 0.5, cut
    // down to 30.
    EXPECT_EQ(f->GetFrameCount(), static_cast<std::int64_t>(29.97 * f->GetDuration() + 0.5));
    EXPECT_EQ(Info(f.get(), "width"), "0");
    EXPECT_EQ(Info(f.get(), "samplerate"), "44100");
  }
}

}  // namespace

namespace {

// Keeps one delivered picture in a fixed layout, so that it can be compared byte by byte with the
// raw output of ffmpeg. The call count tells no picture from a repeated one.
struct Grabbed {
  BITMAPINFOHEADER header{};
  std::vector<unsigned char> rows;  // top-down B, G, R rows without padding
  int calls = 0;
};

// Copies the header and the pixels, so the test does not use the caller's buffer after the
// callback has returned.
int KeepFrame(void* context, int, const BITMAPINFOHEADER* bih, const void* bits) {
  auto* g = static_cast<Grabbed*>(context);
  ++g->calls;
  g->header = *bih;
  const int w = bih->biWidth;
  const int h = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  // Bitmap rows are padded to a multiple of 4 bytes: a width of 90 has 270 bytes of colour and a
  // stride of 272. The copy below leaves the padding out.
  const int stride = (w * 3 + 3) & ~3;
  g->rows.resize(static_cast<size_t>(w) * 3 * h);
  for (int r = 0; r < h; ++r) {
    // A positive height means the rows are stored bottom-up, so output row 0 comes from stored row
    // h - 1. With a negative height the order is already right.
    const int from = bih->biHeight > 0 ? h - 1 - r : r;
    std::memcpy(&g->rows[static_cast<size_t>(r) * w * 3],
                static_cast<const unsigned char*>(bits) + static_cast<size_t>(from) * stride,
                static_cast<size_t>(w) * 3);
  }
  return 1;
}

// The frame shown at a time (seconds from the file's start) as ffmpeg
// decodes it on its own.
std::string ReferenceFrame(const std::string& path, double t, double fps) {
  const std::string out = zt_media::MediaDir() + "/ref.bgr";
  // The same output name serves every call. Without the removal, a run that writes no frame could
  // hand back the picture of an earlier call.
  std::remove(out.c_str());
  char select[128];
  // Takes frames later than t - 1/fps and up to t, which leaves one. For frame 10 at 25 a second t
  // is 0.42, and the window from 0.38 to 0.42 holds only the frame at 0.40. The backslashes keep
  // the commas from ending the filter.
  std::snprintf(select, sizeof(select), "select=gt(t\\,%.6f)*lte(t\\,%.6f)", t - 1.0 / fps, t);
  if (!zt_test::RunProgram({"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", path, "-vf", select, "-frames:v", "1", "-f",
                            "rawvideo", "-pix_fmt", "bgr24", out})
           .Ok())
    return "";
  return zt_media::ReadAll(out);
}

TEST_F(MediaFiles, GrabbedFrameIsTheFrameAtThatTime) {
  struct Case {
    std::string path;
    double fps;
    int frame;
    // Uncompressed video must match to the byte. The other formats are lossy, and two decoders may
    // round differently, so they are allowed a small mean difference.
    double tolerance;  // mean difference per byte
  } cases[] = {{Fixture("raw.avi"), 25.0, 10, 0.0},
               {Fixture("mjpeg.avi"), 30000.0 / 1001.0, 7, 1.5},
               {Fixture("sys1.mpg"), 25.0, 13, 1.5},
               {Fixture("dv2pal.avi"), 25.0, 5, 1.5},
               {DvType1(false), 30000.0 / 1001.0, 8, 1.5},
               {Fixture("clip.wmv"), 25.0, 9, 1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string& path = c.path;
    // Opened through the flat call, so the factory chooses the class from the path, and one loop
    // covers all formats.
    ZtFile* f = static_cast<ZtFile*>(ZteeOpenFile(path.c_str(), nullptr));
    ASSERT_NE(f, nullptr);
    Grabbed g;
    // The middle of the frame: the one before ends earlier.
    const double t = (c.frame + 0.5) / c.fps;
    EXPECT_EQ(f->GrabFrame(t, KeepFrame, &g, 0, 0), 1);
    ASSERT_EQ(g.calls, 1);
    EXPECT_EQ(g.header.biBitCount, 24);
    const std::string ref = ReferenceFrame(path, t, c.fps);
    // Checked before the bytes are compared: a wrong picture size ends the test here instead of
    // reading past the end of the shorter buffer.
    ASSERT_EQ(ref.size(), g.rows.size());
    double total = 0;
    // The reference bytes are made unsigned before the subtraction. Where char is signed, 0xF0
    // would otherwise count as -16.
    for (size_t i = 0; i < ref.size(); ++i)
      total += std::abs(static_cast<int>(static_cast<unsigned char>(ref[i])) - g.rows[i]);
    EXPECT_LE(total / static_cast<double>(ref.size()), c.tolerance);
    // A neighbouring frame differs more: the grab is not off by one.
    const std::string next = ReferenceFrame(path, t + 1.0 / c.fps, c.fps);
    double other = 0;
    // An empty neighbour frame leaves the sum at 0, which cannot be greater than the total, so a
    // failed reference run does not pass unnoticed.
    for (size_t i = 0; i < next.size() && i < g.rows.size(); ++i)
      other += std::abs(static_cast<int>(static_cast<unsigned char>(next[i])) - g.rows[i]);
    EXPECT_GT(other, total);
  }
}

TEST_F(MediaFiles, BadFilesGiveZerosWithoutHanging) {
  const std::string avi = zt_media::ReadAll(Fixture("raw.avi"));
  const std::string mpg = zt_media::ReadAll(Fixture("sys1.mpg"));
  const std::string wmv = zt_media::ReadAll(Fixture("clip.wmv"));
  auto corrupt = [](std::string s) {
    // The first 64 bytes stay, so the file still looks like its format. After that every fifth
    // byte changes, at 64, 69, 74 and so on; XOR with a non-zero value alters each one it touches.
    for (size_t i = 64; i < s.size(); i += 5) s[i] = static_cast<char>(s[i] ^ 0xA5);
    return s;
  };
  struct Case {
    std::string name;
    std::string bytes;
    bool mayProbe;  // a cut file may still have a readable start
  } cases[] = {
      {"empty.avi", "", false},         {"empty.mpg", "", false},
      {"empty.wmv", "", false},         {"empty.wav", "", false},
      {"mpeg-as.avi", mpg, false},      {"avi-as.wmv", avi, false},
      {"wmv-as.mpg", wmv, false},       {"noise.mp3", std::string(4000, '\x37'), false},
      {"cut.avi", avi.substr(0, avi.size() / 2), true},
      {"cut.mpg", mpg.substr(0, mpg.size() / 3), true},
      {"cut.wmv", wmv.substr(0, wmv.size() / 2), true},
      {"corrupt.avi", corrupt(avi), true},
      {"corrupt.mpg", corrupt(mpg), true},
      {"corrupt.wmv", corrupt(wmv), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = zt_media::WriteFile(c.name, c.bytes);
    ZtFile* f = static_cast<ZtFile*>(ZteeOpenFile(path.c_str(), nullptr));
    ASSERT_NE(f, nullptr);
    // The size is that of the file on disk and is right even when nothing in it can be read.
    EXPECT_EQ(f->GetFileSize(), c.bytes.size());
    const BOOL probed = f->Probe();
    if (!c.mayProbe) {
      EXPECT_FALSE(probed);
      EXPECT_EQ(f->GetDuration(), 0.0);
      EXPECT_EQ(f->GetWidth(), 0);
      std::string size;
      // The size is printed in two parts with a colon between them, and the first is 0 for files
      // as small as these.
      EXPECT_EQ(Info(f, "filesize"), "0:" + std::to_string(c.bytes.size()));
      EXPECT_EQ(Info(f, "duration"), "0.000000");
    }
    Grabbed g;
    // The result is not checked, since a cut file may or may not give a picture. What counts is
    // that the call returns and delivers at most one frame.
    f->GrabFrame(0.1, KeepFrame, &g, 0, 0);
    EXPECT_LE(g.calls, 1);
    ZteeCloseFile(f);
  }
  // A missing file gives null from the open call, whereas an empty one opens and fails only in
  // Probe.
  EXPECT_EQ(ZteeOpenFile((zt_media::MediaDir() + "/missing.avi").c_str(), nullptr), nullptr);
}

TEST_F(MediaFiles, DamagedFilesProbeAndGrabWithoutHarm) {
  for (const char* fixture : {"raw.avi", "mjpeg.avi", "sys1.mpg", "clip.wmv", "tone.mp3"}) {
    const std::string source = zt_media::ReadAll(Fixture(fixture));
    ASSERT_FALSE(source.empty());
    // The seed is part of both the trace and the file name, so a failure points to the exact
    // damaged file.
    for (unsigned seed = 0; seed < 6; ++seed) {
      SCOPED_TRACE(std::string(fixture) + " " + std::to_string(seed));
      const std::string name = "damaged" + std::to_string(seed) + "-" + fixture;
      const std::string path = zt_media::WriteFile(name, zt_media::Damaged(source, seed));
      ZtFile* f = static_cast<ZtFile*>(ZteeOpenFile(path.c_str(), nullptr));
      ASSERT_NE(f, nullptr);
      // A damaged file may fail to probe. If it succeeds, its duration must still be plausible;
      // the sources last about one second.
      if (f->Probe()) {
        EXPECT_GE(f->GetDuration(), 0.0);
        EXPECT_LT(f->GetDuration(), 100.0);
      }
      std::string info;
      f->GetInfo(&info, nullptr);
      // The string is built even after a failed probe, with zeros in it, so it is not empty.
      EXPECT_FALSE(info.empty());
      // Only the first two seeds of each format also grab a frame; the others are just probed.
      if (seed < 2) {
        Grabbed g;
        f->GrabFrame(0.3, KeepFrame, &g, 0, 0);
        EXPECT_LE(g.calls, 1);
      }
      ZteeCloseFile(f);
    }
  }
}

TEST_F(MediaFiles, ProbeStatesAndTheInfoCache) {
  // Before any probe every time maps to frame 0.
  auto wav = Opened<ZtFile>(Fixture("tone.wav"));
  EXPECT_EQ(wav->TimeToFrame(5.0), 0);
  EXPECT_TRUE(wav->Probe());
  EXPECT_EQ(wav->TimeToFrame(1.0), 30);  // 29.97 + 0.5, truncated
  wav->m_dDuration = 10.0;
  // The count follows the field just changed: 29.97 * 10 + 0.5 is 300.2, cut down to 300.
  EXPECT_EQ(wav->GetFrameCount(), 300);

  // Nothing the probe can use: zeros but the preset frame rate, and the
  // probe runs again at each call.
  const std::string path = zt_media::WriteFile("later.wav", std::string(2000, '\x37'));
  auto f = Opened<ZtFile>(path);
  // This first request fixes the text that the checks at the end of the test still see.
  const std::string before = Info(f.get());
  EXPECT_EQ(before, "WIDTH=0;HEIGHT=0;COLOR=0;FRAMERATE=29.970000;BITRATE=0;SAMPLERATE=0;CHANNEL=0;"
                    "FILESIZE=0:2000;DURATION=0.000000;");
  EXPECT_FALSE(f->m_bProbed);
  EXPECT_EQ(f->GetFrameRate(), 29.97);
  EXPECT_EQ(f->GetDuration(), 0.0);
  // A later successful probe leaves the text as it was first built.
  zt_media::WriteFile("later.wav", zt_media::ReadAll(Fixture("tone.wav")));
  // The same object reads the new content under the old path. It can, because the failed probe
  // left m_bProbed unset.
  EXPECT_TRUE(f->Probe());
  EXPECT_GT(f->GetDuration(), 0.9);
  EXPECT_EQ(Info(f.get()), before);
  // Keys match as a whole: "rate" finds neither FRAMERATE nor SAMPLERATE.
  EXPECT_EQ(Info(f.get(), "rate"), "");
  // Still the value of the first text, although GetDuration already gives more than 0.9.
  EXPECT_EQ(Info(f.get(), "DURATION"), "0.000000");
}

TEST_F(MediaFiles, DvdSizedStreamWithCdAudioIsMpeg2) {
  // The sound options come after the disc target and replace what it would choose, so the picture
  // is that of a DVD while the sound has 44100 Hz.
  const std::string with44 = MakeMedia("dvd44.mpg", Video("320x240", "25", 1) + Tone(44100, 1) +
                                                        "-target pal-dvd -c:a mp2 -b:a 192k -ar 44100");
  const std::string silent = MakeMedia("dvdsilent.mpg", Video("320x240", "25", 1) + "-target pal-dvd -an");
  auto a = Opened<ZtMpegFile>(with44);
  auto b = Opened<ZtMpegFile>(silent);
  EXPECT_TRUE(a->Probe());
  EXPECT_TRUE(b->Probe());
  // Both files are made with the same disc target, and the sound decides: 44100 Hz gives subtype
  // 2, while the silent file keeps subtype 4 and counts as a DVD.
  EXPECT_EQ(a->GetStreamInfo()->nSubtype, 2u);
  EXPECT_EQ(a->GetStreamInfo()->nSampleRateIndex, 0u);
  EXPECT_FALSE(a->IsDvd());
  EXPECT_EQ(b->GetStreamInfo()->nSubtype, 4u);
  EXPECT_EQ(b->GetStreamInfo()->bHasAudio, 0u);
  EXPECT_TRUE(b->IsDvd());
  EXPECT_TRUE(b->IsFrameRate2997() == FALSE);
}

TEST_F(MediaFiles, NamesOutsideAscii) {
  for (const char* fixture : {"clip.wmv", "tone.mp3", "raw.avi"}) {
    SCOPED_TRACE(fixture);
    // The name has UTF-8 bytes outside ASCII. A hex escape goes on for as long as hex digits
    // follow; the "t" and the "-" are none, so each escape ends where it should.
    const std::string path = zt_media::WriteFile(std::string("\xC3\xA9t\xC3\xA9-") + fixture,
                                                 zt_media::ReadAll(Fixture(fixture)));
    ZtFile* f = static_cast<ZtFile*>(ZteeOpenFile(path.c_str(), nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->Probe());
    EXPECT_NEAR(f->GetDuration(), 1.0, 0.1);
  }
}

TEST_F(MediaFiles, NamesWithSchemes) {
  auto avi = Opened<ZtAviFile>("http://example.invalid/take.avi");
  EXPECT_EQ(avi->GetFileSize(), 0u);
  // For an AVI name with a scheme Probe reports success but does not mark the file as probed, and
  // the values stay zero.
  EXPECT_TRUE(avi->Probe());
  EXPECT_FALSE(avi->m_bProbed);
  EXPECT_EQ(avi->GetDuration(), 0.0);
  EXPECT_EQ(Info(avi.get(), "type"), "AVI");
  auto plain = Opened<ZtFile>("http://example.invalid/song.mp3");
  EXPECT_EQ(plain->GetFileSize(), 0u);
  EXPECT_FALSE(plain->Probe());  // no source for the name: tried again later
  EXPECT_TRUE(plain->m_bUrl);
  // A plain file with a scheme in its name has a rate of 0, unlike an unreadable local file, which
  // keeps the preset 29.97.
  EXPECT_EQ(plain->GetFrameRate(), 0.0);
}

TEST_F(MediaFiles, FlatLayerOpensEachClass) {
  ZtSetFileFactory(ZtCreateMediaFile);
  struct Case {
    const char* fixture;
    const char* kind;
  } cases[] = {{"raw.avi", "ZtAviFile"}, {"clip.wmv", "ZtAsfFile"}, {"sys1.mpg", "ZtMpegFile"},
               {"tone.wav", "ZtFile"}};
  for (const Case& c : cases) {
    ZtObject* f = ZteeOpenFile(Fixture(c.fixture).c_str(), nullptr);
    ASSERT_NE(f, nullptr);
    // The flat call returns the base object type, so the class that the factory chose is read from
    // the runtime class name.
    EXPECT_STREQ(f->GetRuntimeClass()->m_lpszClassName, c.kind);
    // The fixtures last about a second. A value above 0.9 shows that the flat function reaches the
    // probe of each class.
    EXPECT_GT(ZteeGetDuration(f), 0.9);
  }
  ZtSetFileFactory(nullptr);
}

}  // namespace
