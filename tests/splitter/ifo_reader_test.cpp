/*
 * Checks how DVD title-set information files are turned into stream descriptions: audio and
 * subpicture lists, their names and ids, and the palette. One test reads a file authored by
 * dvdauthor; the others mostly patch a small image held by IfoBuilder, write it to the scratch
 * folder and pass the path to Ifo_FillStreamInfo. The description is set up by the caller
 * beforehand, because a file that can't be read must leave it untouched. The last test calls the
 * naming and id helpers directly, without a file.
 */
#include <splitter/IfoReader.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ps_fixtures.h"

using namespace fixtures;

namespace {

// Overwrites bytes in place, high byte first, and doesn't grow the vector, so at + 1 must already
// lie inside it.
void Be16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void Be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A title-set IFO with one PGC table in sector 1 holding `pgcs` PGCs.
struct IfoBuilder {
  // Sector 0 holds the header and the table may fill sectors 1 and 2. Each PGC costs 8 + 236 = 244
  // bytes after the 8-byte table head, so at most 16 fit in those 4096 bytes.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(3 * 2048, 0);
  static constexpr std::size_t kTable = 2048;
  // Must reach past the palette, which starts at offset 164 and ends at 164 + 16 * 4 = 228.
  static constexpr std::size_t kPgcSize = 236;
  int pgcs;

  // Leaves a well-formed file with no streams; the other methods then add entries. The PGC count
  // fixes the layout, so it can't be changed afterwards without moving the offsets.
  explicit IfoBuilder(int pgcCount = 1) : pgcs(pgcCount) {
    std::memcpy(bytes.data(), "DVDVIDEO-VTS", 12);
    // The table's place is given as a sector number, so 1 means byte 2048.
    Be32(bytes, 0xCC, 1);
    Be16(bytes, kTable, static_cast<unsigned>(pgcs));
    const std::size_t size = 8 + 8 * pgcs + kPgcSize * pgcs;
    // The stored size is the offset of the table's last byte, not its length: one PGC gives 8 + 8
    // + 236 = 252 bytes and stores 251.
    Be32(bytes, kTable + 4, static_cast<std::uint32_t>(size - 1));
    // The offset sits in the second half of each 8-byte entry and counts from the start of the
    // table. With two PGCs the values are 24 and 260.
    for (int i = 0; i < pgcs; ++i) Be32(bytes, kTable + 8 + 8 * i + 4, static_cast<std::uint32_t>(PgcOffset(i)));
  }
  std::size_t PgcOffset(int i) const { return 8 + 8 * static_cast<std::size_t>(pgcs) + kPgcSize * i; }
  // Position in the whole file, while PgcOffset counts from the table. For a single PGC that is
  // 2048 + 16 = 2064.
  std::size_t Pgc(int i) const { return kTable + PgcOffset(i); }
  // coding mode, channels, 96 kHz, language
  void Audio(int k, int coding, int channels, bool k96, const char* lang) {
    // Raises the stored count to k + 1 but never lowers it, so entries can be added in any order.
    Be16(bytes, 0x202, static_cast<unsigned>(std::max(k + 1, static_cast<int>((bytes[0x202] << 8) | bytes[0x203]))));
    const std::size_t a = 0x204 + 8 * k;
    // The coding mode takes the top three bits: mode 6 is stored as 0xC0.
    bytes[a] = static_cast<std::uint8_t>(coding << 5);
    // Channels are stored less one, so six channels become 5, and bit 4 marks 96 kHz.
    bytes[a + 1] = static_cast<std::uint8_t>((k96 ? 0x10 : 0) | (channels - 1));
    bytes[a + 2] = static_cast<std::uint8_t>(lang[0]);
    bytes[a + 3] = static_cast<std::uint8_t>(lang[1]);
  }
  // Bit 7 marks the stream as present in this PGC. An audio entry without it isn't listed for the
  // title, which TitleIndexChoosesThePgc relies on.
  void AudioControl(int pgc, int k, int streamNumber) { bytes[Pgc(pgc) + 12 + 2 * k] = static_cast<std::uint8_t>(0x80 | streamNumber); }
  void Subpicture(int k, const char* lang) {
    Be16(bytes, 0x254, static_cast<unsigned>(std::max(k + 1, static_cast<int>((bytes[0x254] << 8) | bytes[0x255]))));
    bytes[0x256 + 6 * k + 2] = static_cast<std::uint8_t>(lang[0]);
    bytes[0x256 + 6 * k + 3] = static_cast<std::uint8_t>(lang[1]);
  }
  // One byte for each display mode, each with its own stream number. The present bit, 0x80, shares
  // the first byte with the 4:3 number.
  void SubpictureControl(int pgc, int k, int n43, int wide, int letterbox, int panscan) {
    const std::size_t c = Pgc(pgc) + 28 + 4 * k;
    bytes[c] = static_cast<std::uint8_t>(0x80 | n43);
    bytes[c + 1] = static_cast<std::uint8_t>(wide);
    bytes[c + 2] = static_cast<std::uint8_t>(letterbox);
    bytes[c + 3] = static_cast<std::uint8_t>(panscan);
  }
  // Each colour takes four bytes, of which the first stays zero and is not part of the colour.
  void Colour(int pgc, int c, std::uint8_t y, std::uint8_t cr, std::uint8_t cb) {
    const std::size_t at = Pgc(pgc) + 164 + 4 * c;
    bytes[at + 1] = y;
    bytes[at + 2] = cr;
    bytes[at + 3] = cb;
  }
  std::string Write(const std::string& name) const {
    const std::string path = TempDir() + "/" + name;
    WriteFile(path, bytes);
    return path;
  }
};

SplitterStreamInfo Fresh() {
  SplitterStreamInfo info;
  std::memset(&info, 0, sizeof(info));
  return info;
}

TEST(IfoReader, ReadsTheIfoThatDvdauthorMakes) {
  const std::string path = DvdIfo();
  ASSERT_FALSE(path.empty());
  SplitterStreamInfo info = Fresh();
  Ifo_FillStreamInfo(0, path.c_str(), &info);
  ASSERT_EQ(info.audioCount, 3);
  EXPECT_STREQ(info.audio[0].name, "MPEG1[0xc0] - English");
  // The MPEG entry shows its id 0xc0 in the name alone; the stream id stays 0 and the kind NONE,
  // unlike the AC-3 entry below with 0xBD and 0x80.
  EXPECT_EQ(info.audio[0].streamId, 0);
  EXPECT_EQ(info.audio[0].kind, SPLITTER_STREAM_NONE);
  EXPECT_STREQ(info.audio[1].name, "AC3[0x80] - German");
  EXPECT_EQ(info.audio[1].streamId, 0xBD);
  EXPECT_EQ(info.audio[1].substreamId, 0x80);
  EXPECT_EQ(info.audio[1].kind, SPLITTER_STREAM_AC3);
  EXPECT_STREQ(info.audio[2].name, "LPCM[0xa0] - French");
  EXPECT_EQ(info.audio[2].kind, SPLITTER_STREAM_LPCM);
  EXPECT_EQ(info.audio[2].channels, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(info.audio[i].sampleRateKHz, 48);
  EXPECT_EQ(info.hasAc3, 1);
  EXPECT_EQ(info.hasLpcm, 1);
  ASSERT_EQ(info.subpictureCount, 1);
  EXPECT_EQ(info.subpictures[0].streamId, 0xBD);
  EXPECT_EQ(info.subpictures[0].substreamId, 0x20);
  EXPECT_STREQ(info.subpictures[0].name, "English[0x20]");
  // The palette is the PGC's, as stored in the file.
  const auto bytes = ReadFile(path);
  // Finds the PGC independently of the reader: the sector number at 0xCC times 2048 gives the
  // table, and the first entry's offset lies at 8 + 4 = 12 within it.
  const std::size_t table = 2048u * ((bytes[0xCC] << 24) | (bytes[0xCD] << 16) | (bytes[0xCE] << 8) | bytes[0xCF]);
  const std::size_t pgc = table + ((bytes[table + 12] << 24) | (bytes[table + 13] << 16) | (bytes[table + 14] << 8) |
                                   bytes[table + 15]);
  for (int c = 0; c < 16; ++c)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(info.palette[c][i], bytes[pgc + 164 + 4 * c + 1 + i]) << c;
}

TEST(IfoReader, AudioEntriesKindsAndNames) {
  IfoBuilder b;
  b.Audio(0, 0, 6, false, "en");  // AC-3 stream 0
  b.Audio(1, 0, 2, false, "de");  // AC-3 stream 1
  b.Audio(2, 4, 2, true, "  ");   // LPCM stream 0, 96 kHz
  b.Audio(3, 6, 6, false, "qq");  // DTS stream 0, unknown language
  // Stream numbers count within one coding, so AC-3, LPCM and DTS can each have a stream 0. The id
  // is the coding's base plus that number, as in 0x80 + 1 = 0x81 for the second entry.
  b.AudioControl(0, 0, 0);
  b.AudioControl(0, 1, 1);
  b.AudioControl(0, 2, 0);
  b.AudioControl(0, 3, 0);
  SplitterStreamInfo info = Fresh();
  Ifo_FillStreamInfo(0, b.Write("audio.ifo").c_str(), &info);
  ASSERT_EQ(info.audioCount, 4);
  struct Expect {
    const char* name;
    BYTE sub;
    std::int32_t kind;
    int channels, khz;
  };
  // DTS has its own name and base id 0x88, but is reported with the AC-3 kind.
  const Expect expected[] = {{"AC3[0x80] - English", 0x80, SPLITTER_STREAM_AC3, 6, 48},
                             {"AC3[0x81] - German", 0x81, SPLITTER_STREAM_AC3, 2, 48},
                             {"LPCM[0xa0] - Not Specified", 0xA0, SPLITTER_STREAM_LPCM, 2, 96},
                             {"DTS[0x88] - ???", 0x88, SPLITTER_STREAM_AC3, 6, 48}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(info.audio[i].name, expected[i].name);
    EXPECT_EQ(info.audio[i].streamId, 0xBD);
    EXPECT_EQ(info.audio[i].substreamId, expected[i].sub);
    EXPECT_EQ(info.audio[i].kind, expected[i].kind);
    EXPECT_EQ(info.audio[i].channels, expected[i].channels);
    EXPECT_EQ(info.audio[i].sampleRateKHz, expected[i].khz);
  }
  EXPECT_EQ(info.hasAc3, 1);
  EXPECT_EQ(info.hasLpcm, 1);
  EXPECT_EQ(info.subpictureCount, 0);
}

TEST(IfoReader, SubpictureNumbersFollowTheDisplayModes) {
  struct Case {
    const char* what;
    BYTE videoAttr;
    std::vector<BYTE> subs;
  };
  // One control naming 4:3 stream 0, wide 1, letterbox 2, pan&scan 3.
  const Case cases[] = {{"4:3 only", 0x01, {0x20}},
                        {"wide, letterbox and pan&scan", 0x00, {0x21, 0x22, 0x23}},
                        {"no pan&scan", 0x02, {0x21, 0x22}}};
  for (const Case& c : cases) {
    IfoBuilder b;
    b.bytes[0x200] = c.videoAttr;
    b.Subpicture(0, "fr");
    // All four numbers differ, so the listed ids show which bytes were read: 0x20 plus the number.
    // A 4:3 picture uses the first byte alone; a wide one uses the wide byte and those for the
    // permitted conversions.
    b.SubpictureControl(0, 0, 0, 1, 2, 3);
    // Luma and Cb change with the index while Cr is constant, so a shifted or swapped palette
    // shows up. Colour 5 must read 5, 0x80, 0x75.
    for (int col = 0; col < 16; ++col) b.Colour(0, col, static_cast<std::uint8_t>(col), 0x80, static_cast<std::uint8_t>(0x70 + col));
    SplitterStreamInfo info = Fresh();
    Ifo_FillStreamInfo(0, b.Write("sub.ifo").c_str(), &info);
    ASSERT_EQ(info.subpictureCount, static_cast<int>(c.subs.size())) << c.what;
    for (std::size_t i = 0; i < c.subs.size(); ++i) {
      EXPECT_EQ(info.subpictures[i].substreamId, c.subs[i]) << c.what;
      char name[32];
      std::snprintf(name, sizeof(name), "French[0x%x]", c.subs[i]);
      EXPECT_STREQ(info.subpictures[i].name, name) << c.what;
    }
    EXPECT_EQ(info.palette[5][0], 5) << c.what;
    EXPECT_EQ(info.palette[5][1], 0x80) << c.what;
    EXPECT_EQ(info.palette[5][2], 0x75) << c.what;
  }
}

TEST(IfoReader, EverySubpictureStreamAControlNamesIsListed) {
  // 4:3 pictures; control 0 names stream 1, control 1 names stream 0.
  IfoBuilder b;
  b.bytes[0x200] = 0x01;
  b.Subpicture(0, "fr");
  b.Subpicture(1, "de");
  // The controls are crossed on purpose. The list comes out in stream order, while the language
  // follows the control, so 0x20 is German from control 1 and 0x21 is French from control 0.
  b.SubpictureControl(0, 0, 1, 0, 0, 0);
  b.SubpictureControl(0, 1, 0, 0, 0, 0);
  SplitterStreamInfo info = Fresh();
  Ifo_FillStreamInfo(0, b.Write("sub_order.ifo").c_str(), &info);
  ASSERT_EQ(info.subpictureCount, 2);
  EXPECT_EQ(info.subpictures[0].substreamId, 0x20);
  EXPECT_STREQ(info.subpictures[0].name, "German[0x20]");
  EXPECT_EQ(info.subpictures[1].substreamId, 0x21);
  EXPECT_STREQ(info.subpictures[1].name, "French[0x21]");
}

TEST(IfoReader, TitleIndexChoosesThePgc) {
  IfoBuilder b(2);
  b.Audio(0, 0, 2, false, "en");
  b.Audio(1, 2, 2, false, "it");
  // Each PGC switches on a different audio entry, so the one name listed tells which PGC was read.
  // Titles 2 and -1 are out of range and fall back to the first.
  b.AudioControl(0, 0, 0);
  b.AudioControl(1, 1, 1);
  const std::string path = b.Write("titles.ifo");
  struct Case {
    int title;
    const char* name;
  };
  const Case cases[] = {{0, "AC3[0x80] - English"}, {1, "MPEG1[0xc1] - Italian"}, {2, "AC3[0x80] - English"},
                        {-1, "AC3[0x80] - English"}};
  for (const Case& c : cases) {
    SplitterStreamInfo info = Fresh();
    Ifo_FillStreamInfo(c.title, path.c_str(), &info);
    ASSERT_EQ(info.audioCount, 1) << c.title;
    EXPECT_STREQ(info.audio[0].name, c.name) << c.title;
  }
}

// Damaged files fail cleanly and leave the description as it was.
TEST(IfoReader, DamagedFilesChangeNothing) {
  // The mutations count on this layout: a single PGC at table offset 16 in a table of 252 bytes.
  // Moving it to offset 100, for example, would end it at 336, past the table.
  IfoBuilder good;
  good.Audio(0, 0, 2, false, "en");
  good.AudioControl(0, 0, 0);
  using Mutate = void (*)(std::vector<std::uint8_t>&);
  struct Case {
    const char* what;
    Mutate mutate;
  };
  const Case cases[] = {
      {"wrong identifier", [](std::vector<std::uint8_t>& b) { b[3] = 'X'; }},
      {"truncated in the first sector", [](std::vector<std::uint8_t>& b) { b.resize(1000); }},
      {"table sector 0", [](std::vector<std::uint8_t>& b) { Be32(b, 0xCC, 0); }},
      {"table sector past the end", [](std::vector<std::uint8_t>& b) { Be32(b, 0xCC, 99); }},
      {"table sector huge", [](std::vector<std::uint8_t>& b) { Be32(b, 0xCC, 0xFFFFFFFF); }},
      {"table size past the end", [](std::vector<std::uint8_t>& b) { Be32(b, 2048 + 4, 0x00100000); }},
      {"table size huge", [](std::vector<std::uint8_t>& b) { Be32(b, 2048 + 4, 0xFFFFFFFF); }},
      {"table size too small", [](std::vector<std::uint8_t>& b) { Be32(b, 2048 + 4, 3); }},
      {"huge PGC count", [](std::vector<std::uint8_t>& b) { Be16(b, 2048, 0xFFFF); }},
      {"PGC offset past the table", [](std::vector<std::uint8_t>& b) { Be32(b, 2048 + 12, 0x7FFFFFF0); }},
      {"PGC cut by the table end", [](std::vector<std::uint8_t>& b) { Be32(b, 2048 + 12, 100); }},
      {"truncated in the table", [](std::vector<std::uint8_t>& b) { b.resize(2048 + 100); }},
  };
  SplitterStreamInfo before = Fresh();
  // Non-zero marks in separate fields reveal a reader that clears or partly fills the description
  // before it finds the damage.
  before.audioCount = 7;
  std::strcpy(before.audio[0].name, "keep");
  before.palette[3][0] = 42;
  for (const Case& c : cases) {
    auto bytes = good.bytes;
    c.mutate(bytes);
    const std::string path = TempDir() + "/damaged.ifo";
    WriteFile(path, bytes);
    SplitterStreamInfo info = before;
    EXPECT_FALSE(Ifo_ParseFile(path.c_str())) << c.what;
    Ifo_FillStreamInfo(0, path.c_str(), &info);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0) << c.what;
  }
  SplitterStreamInfo info = before;
  Ifo_FillStreamInfo(0, "", &info);
  Ifo_FillStreamInfo(0, (TempDir() + "/missing.ifo").c_str(), &info);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0);
  // The undamaged file reads.
  Ifo_FillStreamInfo(0, good.Write("good.ifo").c_str(), &info);
  // The count goes from the 7 left in place to 1, so a successful read replaces the old value and
  // doesn't add to it.
  EXPECT_EQ(info.audioCount, 1);
}

TEST(IfoReader, LanguageAndCodingNames) {
  const BYTE en[2] = {'e', 'n'}, blank[2] = {' ', ' '}, unknown[2] = {'x', 'x'}, zero[2] = {0, 0};
  EXPECT_STREQ(Ifo_LanguageName(en), "English");
  EXPECT_STREQ(Ifo_LanguageName(blank), "Not Specified");
  EXPECT_STREQ(Ifo_LanguageName(unknown), "???");
  EXPECT_STREQ(Ifo_LanguageName(zero), "???");
  const char* names[8] = {"AC3", "???", "MPEG1", "MPEG2ext", "LPCM", "???", "DTS", ""};
  // Each pair is the stream id and substream id for stream number 3, such as 0x80 + 3 = 0x83 for
  // AC-3. Modes 5 and 6 share ids although mode 5 has no coding name.
  const BYTE ids[8][2] = {{0xBD, 0x83}, {0, 3}, {0, 0xC3}, {0, 0xCB}, {0xBD, 0xA3}, {0xBD, 0x8B}, {0xBD, 0x8B}, {0, 4}};
  for (int m = 0; m < 8; ++m) {
    EXPECT_STREQ(Ifo_AudioCodingName(m), names[m]);
    // Starting from 1 shows what the call does with the old values. Mode 7 expects a substream of
    // 4, which is this 1 plus stream number 3.
    BYTE id = 1, sub = 1;
    Ifo_FormatStreamId(m, 3, &id, &sub);
    EXPECT_EQ(id, ids[m][0]) << m;
    EXPECT_EQ(sub, ids[m][1]) << m;
  }
}

}  // namespace
