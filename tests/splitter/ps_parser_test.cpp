/*
 * Checks a program stream parser from the outside: a stream is opened, the pins it creates are
 * inspected, then its bytes are parsed and what each pin received is compared with an expected
 * result. Some tests take a media file and use ffmpeg's output as the reference; others assemble a
 * short stream by hand from pack headers, PES packets and an end code, so that one property can be
 * varied. Opening comes first because it creates the pins and fixes the time base; substream
 * choices and connection changes are made after it and before parsing. Expected times are in 100
 * ns units relative to the first valid PTS, so one 90 kHz tick is 1000/9 units.
 */
#include <splitter/ProgramStreamParser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "ps_fixtures.h"

using namespace fixtures;

namespace {

// Bundles one opened parser with everything it needs. The factory is declared before the parser
// because the parser's initializer takes its address, and members are built in declaration order.
// The parser holds that address, so a copied or moved Opened would still point at the old factory.
struct Opened {
  RecordingFactory factory;
  CProgramStreamParser parser{&factory};
  std::vector<std::uint8_t> bytes;
  HRESULT hr = E_FAIL;
  explicit Opened(std::vector<std::uint8_t> b) : bytes(std::move(b)) {
    // The cursor exists just for the constructor, so parsing after Open has to be fed from bytes.
    // This is why callers pass o.bytes to each parse call.
    MemoryCursor cursor(bytes);
    hr = parser.Open(&cursor);
  }
};

// The 0x55 filler after the four header bytes contains no 00 00 01 prefix, so it cannot be
// mistaken for a start code.
std::vector<std::uint8_t> MpegAudioFrame() {
  const std::uint8_t header[] = {0xFF, 0xFD, 0xA4, 0x04};
  std::vector<std::uint8_t> f(200, 0x55);
  std::copy(std::begin(header), std::end(header), f.begin());
  return f;
}

// A sequence start followed by a group header (00 00 01 B8) and a picture header (00 00 01 00).
// The 0xFF filler adds no further start codes, so tests that count pictures know exactly how many
// there are.
std::vector<std::uint8_t> VideoStart() {
  auto v = SequenceStart(4);
  Append(v, {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8});
  v.resize(400, 0xFF);
  return v;
}

const std::vector<std::uint8_t> kEndCode = {0x00, 0x00, 0x01, 0xB9};

TEST(PsParser, OpenFindsEveryDvdStreamWithItsTypes) {
  const std::string path = DvdStream();
  ASSERT_FALSE(path.empty());
  Opened o(ReadFile(path));
  ASSERT_EQ(o.hr, S_OK);
  struct Expect {
    const wchar_t* name;
    GUID major, sub;
    std::size_t typeCount;
    std::size_t formatSize;
  };
  const Expect expected[] = {
      {L"Video", SplitterGuid::MajorVideo, SplitterGuid::SubMpeg2Video, 1, 132 + 4 * 12},
      {L"Audio", SplitterGuid::MajorAudio, SplitterGuid::SubMpeg1Payload, 1, 40},
      {L"AC3", SplitterGuid::MajorAudio, SplitterGuid::SubDolbyAc3, 2, 23},
      {L"LPCM", SplitterGuid::MajorAudio, SplitterGuid::SubDvdLpcm, 2, 18},
      {L"Subpicture", SplitterGuid::MajorVideo, SplitterGuid::SubDvdSubpicture, 2, 0},
  };
  EXPECT_EQ(o.factory.pins.size(), 5u);
  for (const Expect& e : expected) {
    RecordingSink* pin = o.factory.Find(e.name);
    ASSERT_NE(pin, nullptr) << std::string(e.name, e.name + wcslen(e.name));
    ASSERT_EQ(pin->types.size(), e.typeCount);
    EXPECT_EQ(pin->types[0].majortype, e.major);
    EXPECT_EQ(pin->types[0].subtype, e.sub);
    EXPECT_EQ(pin->types[0].format.size(), e.formatSize);
    // Streams that offer a second type repeat the subtype and format under the PES major type, so
    // the connection can choose between bare payload and whole packets without losing the format.
    if (e.typeCount == 2) {
      EXPECT_EQ(pin->types[1].majortype, SplitterGuid::MajorMpeg2Pes);
      EXPECT_EQ(pin->types[1].subtype, e.sub);
      EXPECT_EQ(pin->types[1].format, pin->types[0].format);
    }
  }
  // 4 s at 25 frames per second: the last picture ends near 4 s after the first time stamp.
  EXPECT_GT(o.parser.GetDuration(), 35000000);
  // Both bounds are in 100 ns units: more than 3.5 s and less than 4.2 s.
  EXPECT_LT(o.parser.GetDuration(), 42000000);
  // Zero is a possible answer from GetSelection, as other tests here show, so the expected ids
  // must come from the streams that Open found.
  BYTE ac3 = 0, lpcm = 0, sub = 0;
  o.parser.GetSelection(&ac3, &lpcm, &sub);
  EXPECT_EQ(ac3, 0x80);
  EXPECT_EQ(lpcm, 0xA0);
  EXPECT_EQ(sub, 0x20);
}

// Every stream's payload equals ffmpeg's demultiplexed bytes, and every time
// stamp is one of ffmpeg's packet times.
TEST(PsParser, DeliveredPayloadsAndTimesMatchFfmpeg) {
  const std::string path = DvdStream();
  ASSERT_FALSE(path.empty());
  Opened o(ReadFile(path));
  ASSERT_EQ(o.hr, S_OK);
  ParseAll(o.parser, o.bytes, 65536);
  struct Stream {
    const wchar_t* pin;
    const char* selector;
  };
  const Stream streams[] = {{L"Video", "i:0x1e0"}, {L"Audio", "i:0x1c0"}, {L"AC3", "i:0x80"},
                            {L"LPCM", "i:0xa0"},   {L"Subpicture", "i:0x20"}};
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.selector);
    RecordingSink* pin = o.factory.Find(s.pin);
    ASSERT_NE(pin, nullptr);
    // ffmpeg hands the last three LPCM header bytes on to its decoder; its
    // big-endian sample output is the payload the splitter delivers.
    const auto expected = std::string(s.selector) == "i:0xa0" ? FfmpegPcm(path, s.selector) : FfmpegPayload(path, s.selector);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(pin->bytes.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the full contents of both
    // buffers; the size check above gives the first hint instead.
    EXPECT_TRUE(pin->bytes == expected);
    const auto pts = FfprobePts(path, s.selector);
    std::set<LONGLONG> allowed;
    // The reference values are raw 90 kHz stamps, so they go through the parser's own conversion
    // to share its base. Using a set makes order and repeats irrelevant: a delivered time just has
    // to be one of them.
    for (auto p : pts) allowed.insert(o.parser.PtsToTime(static_cast<std::uint64_t>(p)));
    ASSERT_FALSE(pin->times.empty());
    for (LONGLONG t : pin->times) EXPECT_TRUE(allowed.count(t)) << t;
  }
}

TEST(PsParser, ParsingInSmallOrOddBlocksGivesTheSameBytes) {
  const std::string path = DvdStream();
  ASSERT_FALSE(path.empty());
  Opened whole(ReadFile(path));
  ParseAll(whole.parser, whole.bytes, whole.bytes.size());
  // The second size is 65543, an odd number, so block boundaries drift through the packets instead
  // of staying aligned. Packets cut by a boundary must still come out with the same bytes.
  for (std::size_t block : {std::size_t{1000}, std::size_t{65536 + 7}}) {
    Opened o(whole.bytes);
    ParseAll(o.parser, o.bytes, block);
    // Pins can be paired by index because both parsers opened identical bytes and pins are kept in
    // order of creation.
    for (std::size_t i = 0; i < o.factory.pins.size(); ++i)
      EXPECT_TRUE(o.factory.pins[i]->bytes == whole.factory.pins[i]->bytes) << block << " pin " << i;
  }
}

TEST(PsParser, TwoMpegAudioStreamsGiveTwoAudioPins) {
  const std::string path = TwoAudioStream();
  ASSERT_FALSE(path.empty());
  Opened o(ReadFile(path));
  ASSERT_EQ(o.hr, S_OK);
  EXPECT_EQ(o.factory.Count(L"Audio"), 2);
  EXPECT_EQ(o.factory.Count(L"Video"), 1);
  ParseAll(o.parser, o.bytes);
  // Newest outputs come first in a stream id's list, but pins keep their order of making.
  EXPECT_TRUE(o.factory.Find(L"Audio", 0)->bytes == FfmpegPayload(path, "i:0x1c0"));
  EXPECT_TRUE(o.factory.Find(L"Audio", 1)->bytes == FfmpegPayload(path, "i:0x1c1"));
}

// Open still succeeds here, since the audio stream alone is enough for it.
TEST(PsParser, Mpeg1VideoGetsNoVideoPin) {
  const std::string path = Mpeg1Stream();
  ASSERT_FALSE(path.empty());
  Opened o(ReadFile(path));
  EXPECT_EQ(o.hr, S_OK);
  EXPECT_EQ(o.factory.Count(L"Video"), 0);
  EXPECT_EQ(o.factory.Count(L"Audio"), 1);
}

TEST(PsParser, Ac3SubstreamsFollowTheSelection) {
  const std::string path = TwoAc3Stream();
  ASSERT_FALSE(path.empty());
  const auto bytes = ReadFile(path);
  {
    Opened o(bytes);
    ASSERT_EQ(o.hr, S_OK);
    EXPECT_EQ(o.factory.Count(L"AC3"), 1);
    ParseAll(o.parser, o.bytes);
    EXPECT_TRUE(o.factory.Find(L"AC3")->bytes == FfmpegPayload(path, "i:0x80"));
  }
  // A fresh parser and pin are needed, because the pin in the block above has already collected
  // the bytes of 0x80. The selection must change before parsing so that no 0x80 data reaches this
  // pin.
  Opened o(bytes);
  o.parser.SelectSubstream(SPLITTER_STREAM_AC3, 0x81);
  BYTE ac3 = 0, lpcm = 0, sub = 0;
  o.parser.GetSelection(&ac3, &lpcm, &sub);
  EXPECT_EQ(ac3, 0x81);
  // With no LPCM or subpicture substream in the file, their selection reads back as 0.
  EXPECT_EQ(lpcm, 0);
  EXPECT_EQ(sub, 0);
  ParseAll(o.parser, o.bytes);
  EXPECT_TRUE(o.factory.Find(L"AC3")->bytes == FfmpegPayload(path, "i:0x81"));
}

TEST(PsParser, WholePacketsFollowThePesConnection) {
  const std::string path = DvdStream();
  ASSERT_FALSE(path.empty());
  Opened o(ReadFile(path));
  RecordingSink* ac3 = o.factory.Find(L"AC3");
  ASSERT_NE(ac3, nullptr);
  ac3->connectionMajor = SplitterGuid::MajorMpeg2Pes;
  // Must follow the change to connectionMajor and precede ParseAll, so that the packets parsed
  // below go out in the new mode.
  o.parser.RefreshDeliveryModes();
  ParseAll(o.parser, o.bytes);
  ASSERT_FALSE(ac3->samples.empty());
  for (const auto& s : ac3->samples) {
    ASSERT_GE(s.size(), 14u);
    EXPECT_TRUE(s[0] == 0 && s[1] == 0 && s[2] == 1 && s[3] == 0xBD);
    // The big-endian length field counts the bytes after itself, and it ends at offset 6. Length
    // bytes 07 EC, for example, mean 2028 and a whole packet of 2034 bytes.
    EXPECT_EQ(s.size(), 6u + ((s[4] << 8) | s[5]));
  }
  // A whole-packet audio output is found by FindTimestamp, with time 0.
  LONG consumed = 0;
  LONGLONG t = -1;
  const BYTE* payload = nullptr;
  std::size_t at = 0;
  int audioHits = 0;
  while (at < 400000 && o.parser.FindTimestamp(o.bytes.data() + at, 400000 - static_cast<LONG>(at), &consumed, &t,
                                               &payload)) {
    // For an output in whole-packet mode the returned pointer is at the packet's start code, so
    // its fourth byte is the stream id 0xBD.
    if (payload[3] == 0xBD) {
      EXPECT_EQ(t, 0);
      ++audioHits;
    }
    // consumed is relative to the pointer passed in, so it is added to the running offset and the
    // next search resumes after this hit.
    at += static_cast<std::size_t>(consumed);
  }
  EXPECT_GT(audioHits, 0);
}

TEST(PsParser, RestartModeDeliversOnlyTheSequenceHeaderFirst) {
  const std::string path = DvdStream();
  ASSERT_FALSE(path.empty());
  Opened o(ReadFile(path));
  ASSERT_FALSE(o.parser.IsVideoStarted());
  LONG consumed = 0;
  o.parser.Parse(o.bytes.data(), 1 << 20, &consumed, true);
  EXPECT_TRUE(o.parser.IsVideoStarted());
  RecordingSink* video = o.factory.Find(L"Video");
  // One sample alone may arrive: the sequence header data up to the group header, even though the
  // block holds much more video.
  ASSERT_EQ(video->samples.size(), 1u);
  const auto es = FfmpegPayload(path, "i:0x1e0");
  const auto& first = video->samples[0];
  // Guards the four reads just past the sample's end, which check that the next bytes in the
  // elementary stream are a group start code.
  ASSERT_LT(first.size() + 4, es.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), es.begin()));
  EXPECT_TRUE(es[first.size()] == 0 && es[first.size() + 1] == 0 && es[first.size() + 2] == 1 &&
              es[first.size() + 3] == 0xB8);
  // It stops right after the packet that carried the sequence header.
  std::size_t pos = 0;
  PesPacketInfo info;
  // Walks the stream independently of the parser to find the first video packet whose payload
  // begins with a sequence header (00 00 01 B3), jumping a whole packet at a time so that payload
  // bytes are not searched.
  for (;;) {
    while (!Ps_IsPesStart(o.bytes.data() + pos)) ++pos;
    ASSERT_EQ(Ps_ParsePesHeader(o.bytes.data() + pos, o.bytes.size() - pos, &info), PsResult::Complete);
    const BYTE* payload = o.bytes.data() + pos + info.payloadOffset;
    if (info.streamId == 0xE0 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1 && payload[3] == 0xB3) break;
    pos += info.packetLength;
  }
  // The sample stopped at the group header, yet consumed covers the whole packet, including the
  // part that was not delivered.
  EXPECT_EQ(pos + info.packetLength, static_cast<std::size_t>(consumed));
}

TEST(PsParser, DurationRunsToTheEndOfTheLastPicture) {
  // First video PES at PTS 90000; the last one with a PTS 0.1 s later starts a
  // run of five pictures; at 30000/1001 frames per second the last picture
  // starts 4 periods (1,334,666) later and shows for one more (333,666). A
  // file under one block is read whole.
  for (int padding : {60, 2}) {
    std::vector<std::uint8_t> s = PackHeader();
    Append(s, Pes(0xE0, VideoStart(), true, 90000));
    // Sixty rounds put more than 120,000 bytes between the first and last time stamps, two rounds
    // only a little over 4,000. The duration must not depend on that distance.
    for (int i = 0; i < padding; ++i) {
      Append(s, PackHeader());
      Append(s, Pes(0xE0, std::vector<std::uint8_t>(2000, 0xFF)));
    }
    std::vector<std::uint8_t> last;
    for (int i = 0; i < 5; ++i) Append(last, {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0xFF, 0xFF});
    Append(s, Pes(0xE0, last, true, 99000));
    Append(s, Pes(0xE0, std::vector<std::uint8_t>(300, 0xFF)));
    Append(s, kEndCode);
    Opened o(s);
    ASSERT_EQ(o.hr, S_OK) << padding;
    // One period is 333,666.67 units. Four periods and the final one are each rounded down, giving
    // 1,334,666 + 333,666 = 1,668,332; rounding five periods together would give 1,668,333 and
    // fail.
    EXPECT_EQ(o.parser.GetDuration(), 1000000 + 1334666 + 333666) << padding;
  }
  // In decode order the last stamped picture may show before one stamped
  // earlier (a B-picture after its P-picture): the latest time counts.
  std::vector<std::uint8_t> s = PackHeader();
  Append(s, Pes(0xE0, VideoStart(), true, 90000));
  const std::vector<std::uint8_t> picture = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0xFF, 0xFF};
  // One frame at 30000/1001 per second lasts 3003 ticks. The stamps lie 9, 7 and 8 frames after
  // the base, so the first of the three is the latest: 27027 ticks are 3,003,000 units, plus one
  // period of display.
  Append(s, Pes(0xE0, picture, true, 90000 + 9 * 3003));
  Append(s, Pes(0xE0, picture, true, 90000 + 7 * 3003));
  Append(s, Pes(0xE0, picture, true, 90000 + 8 * 3003));
  Append(s, kEndCode);
  Opened o(s);
  ASSERT_EQ(o.hr, S_OK);
  EXPECT_EQ(o.parser.GetDuration(), 3003000 + 333666);
}

TEST(PsParser, TimesAreRelativeToTheFirstPtsAcrossTheWrap) {
  struct Case {
    std::uint64_t base, pts;
    LONGLONG time;
  };
  const std::uint64_t wrap = std::uint64_t{1} << 33;
  // A PTS has 33 bits and wraps at 2^33. In the first case 997 - 1000 is -3 ticks, or -333 units
  // after truncation, not a jump of almost a full wrap. In the second, 90000 ticks before the wrap
  // and 90000 after it make 180000, or 2 s. The third shows that 0 is a valid base.
  const Case cases[] = {{1000, 997, -333}, {wrap - 90000, 90000, 20000000}, {0, 90000, 10000000}, {5, 5, 0}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> s = PackHeader();
    Append(s, Pes(0xE0, VideoStart(), true, c.base));
    Append(s, Pes(0xE0, std::vector<std::uint8_t>(100, 0xFF), true, c.pts));
    Append(s, kEndCode);
    s.resize(s.size() + 200, 0);
    Opened o(s);
    ASSERT_EQ(o.hr, S_OK);
    ParseAll(o.parser, o.bytes);
    RecordingSink* video = o.factory.Find(L"Video");
    ASSERT_EQ(video->times.size(), 2u);
    EXPECT_EQ(video->times[0], 0);
    EXPECT_EQ(video->times[1], c.time) << c.base << " " << c.pts;
  }
}

// A packet whose PTS has a marker bit clear is delivered without a time,
// and does not become the base of the times.
TEST(PsParser, MalformedPtsIsNoTime) {
  std::vector<std::uint8_t> s = PackHeader();
  auto badFirst = Pes(0xE0, std::vector<std::uint8_t>(50, 0xFF), true, 1000);
  // The PTS occupies bytes 9 to 13 of the packet, with marker bits in the lowest bit of bytes 9,
  // 11 and 13. This clears the last marker; the later packet has its middle one cleared.
  badFirst[13] &= 0xFE;
  Append(s, badFirst);
  Append(s, Pes(0xE0, VideoStart(), true, 90000));
  auto bad = Pes(0xE0, std::vector<std::uint8_t>(100, 0xFF), true, 180000);
  bad[11] &= 0xFE;
  Append(s, bad);
  Append(s, Pes(0xE0, std::vector<std::uint8_t>(100, 0xFF), true, 270000));
  Append(s, kEndCode);
  s.resize(s.size() + 200, 0);
  Opened o(s);
  ASSERT_EQ(o.hr, S_OK);
  ParseAll(o.parser, o.bytes);
  RecordingSink* video = o.factory.Find(L"Video");
  ASSERT_NE(video, nullptr);
  // Four video packets give three samples: the one ahead of the sequence header is not delivered,
  // while the later one with the bad stamp is.
  ASSERT_EQ(video->samples.size(), 3u);
  // The base is 90000, so 270000 gives 180000 ticks, or 20,000,000 units. Had the malformed stamp
  // of 1000 become the base, the first time would be 9,888,888 instead of 0.
  EXPECT_EQ(video->times, (std::vector<LONGLONG>{0, 20000000}));
}

TEST(PsParser, OpenRefusesStreamsWithoutTimeStampOrKnownStream) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // Recognizable video and audio, but no packet carries a PTS, so there is nothing to base times
  // on.
  std::vector<std::uint8_t> noPts = PackHeader();
  Append(noPts, Pes(0xE0, VideoStart()));
  Append(noPts, Pes(0xC0, MpegAudioFrame()));
  Append(noPts, kEndCode);
  noPts.resize(noPts.size() + 200, 0);
  std::vector<std::uint8_t> onlyPadding = PackHeader();
  // Here time stamps are present but the streams are not usable: 0xBE is the padding stream, and
  // the 0xBD payload begins with 0x99, which matches no substream that gets a pin.
  Append(onlyPadding, Pes(0xBE, std::vector<std::uint8_t>(500, 0xFF), true, 100));
  Append(onlyPadding, Pes(0xBD, std::vector<std::uint8_t>(500, 0x99), true, 100));
  Append(onlyPadding, kEndCode);
  onlyPadding.resize(onlyPadding.size() + 200, 0);
  const Case cases[] = {{"no time stamp", noPts},
                        {"no audio or video", onlyPadding},
                        {"empty", {}},
                        {"noise", std::vector<std::uint8_t>(100000, 0x01)}};
  for (const Case& c : cases) {
    Opened o(c.bytes);
    EXPECT_EQ(o.hr, VFW_E_TYPE_NOT_ACCEPTED) << c.what;
  }
}

TEST(PsParser, VideoWithoutSequenceHeaderGetsNoPinButAudioDoes) {
  std::vector<std::uint8_t> s = PackHeader();
  // The 0x47 filler holds no start code, so no sequence header can be found for a video type. The
  // time stamps are valid, and the audio packet lets Open succeed.
  Append(s, Pes(0xE0, std::vector<std::uint8_t>(400, 0x47), true, 3000));
  Append(s, Pes(0xC0, MpegAudioFrame(), true, 3000));
  Append(s, Pes(0xE0, std::vector<std::uint8_t>(400, 0x47)));
  Append(s, kEndCode);
  s.resize(s.size() + 200, 0);
  Opened o(s);
  EXPECT_EQ(o.hr, S_OK);
  EXPECT_EQ(o.factory.Count(L"Video"), 0);
  EXPECT_EQ(o.factory.Count(L"Audio"), 1);
}

TEST(PsParser, LastPacketWithoutEndCodeIsDelivered) {
  std::vector<std::uint8_t> s = PackHeader();
  Append(s, Pes(0xE0, VideoStart(), true, 3000));
  Append(s, Pes(0xC0, MpegAudioFrame(), true, 3000));
  Append(s, Pes(0xE0, std::vector<std::uint8_t>(300, 0xFF)));
  Append(s, Pes(0xC0, MpegAudioFrame(), true, 5160));
  Opened o(s);
  ASSERT_EQ(o.hr, S_OK);
  LONG consumed = 0;
  o.parser.Parse(o.bytes.data(), static_cast<LONG>(o.bytes.size()), &consumed, false);
  RecordingSink* audio = o.factory.Find(L"Audio");
  EXPECT_EQ(audio->samples.size(), 1u);  // the last packet is not known to be complete yet
  LONG rest = 0;
  // Takes up exactly where Parse stopped. The end of the data now ends the packet, so the
  // remainder is consumed in full and the held-back audio frame comes out.
  o.parser.ParseFinal(o.bytes.data() + consumed, static_cast<LONG>(o.bytes.size()) - consumed, &rest);
  EXPECT_EQ(rest, static_cast<LONG>(o.bytes.size()) - consumed);
  ASSERT_EQ(audio->samples.size(), 2u);
  EXPECT_TRUE(audio->samples[1] == MpegAudioFrame());
  // 5160 - 3000 = 2160 ticks, which is 240,000 units or 24 ms.
  EXPECT_EQ(audio->times.back(), 2160 * 1000 / 9);
}

TEST(PsParser, RawAc3PrivateStreamBlocksOtherPrivateOutputs) {
  // The payload starts directly with the sync word 0B 77, with no substream id byte in front. That
  // marks the private stream as raw AC-3.
  std::vector<std::uint8_t> ac3 = {0x0B, 0x77, 0x12, 0x34, 0x14, 0x40};
  ac3.resize(300, 0x33);
  std::vector<std::uint8_t> lpcm = {0xA0, 0x07, 0x00, 0x04, 0x00, 0x01, 0x80};
  lpcm.resize(300, 0x00);
  std::vector<std::uint8_t> s = PackHeader();
  Append(s, Pes(0xE0, VideoStart(), true, 3000));
  Append(s, Pes(0xBD, ac3, true, 3000));
  Append(s, Pes(0xBD, lpcm, true, 3000));
  Append(s, kEndCode);
  s.resize(s.size() + 200, 0);
  Opened o(s);
  ASSERT_EQ(o.hr, S_OK);
  EXPECT_EQ(o.factory.Count(L"AC3"), 1);
  EXPECT_EQ(o.factory.Count(L"LPCM"), 0);
  // Forcing an output has no effect here either: the raw AC-3 output already takes the whole
  // private stream, so there are no substreams left to give out.
  o.parser.EnableOutput(SPLITTER_STREAM_LPCM, 0, 0);
  o.parser.EnableOutput(SPLITTER_STREAM_SUBPICTURE, 0, 0);
  EXPECT_EQ(o.factory.Count(L"LPCM"), 0);
  EXPECT_EQ(o.factory.Count(L"Subpicture"), 0);
  // Starting from 1 makes a returned 0 distinguishable from a variable that was left untouched.
  BYTE a = 1, l = 1, sp = 1;
  o.parser.GetSelection(&a, &l, &sp);
  EXPECT_EQ(a, 0);  // no sub-stream id
  ParseAll(o.parser, o.bytes);
  // Both private-stream packets go to the AC-3 output, from the first sync word on.
  RecordingSink* pin = o.factory.Find(L"AC3");
  ASSERT_EQ(pin->samples.size(), 2u);
  EXPECT_TRUE(pin->samples[0] == ac3);
  // The second packet arrives complete, with its leading 0xA0 and the bytes after it, because
  // nothing is stripped as a substream header in this mode.
  EXPECT_TRUE(pin->samples[1] == lpcm);
}

// LPCM samples and subpicture bitmaps that happen to hold an AC-3 sync word
// still give LPCM and subpicture outputs.
TEST(PsParser, SyncWordInsideLpcmOrSubpictureIsNotAc3) {
  for (BYTE id : {BYTE{0xA0}, BYTE{0x20}}) {
    // The sync word sits at offsets 8 and 9, behind the substream id and header bytes, whereas in
    // raw AC-3 it is at offset 0.
    std::vector<std::uint8_t> payload = {id, 0x07, 0x00, 0x04, 0x00, 0x01, 0x80, 0x12, 0x0B, 0x77, 0x00, 0x00, 0x14, 0x00};
    payload.resize(300, 0x01);
    std::vector<std::uint8_t> s = PackHeader();
    Append(s, Pes(0xE0, VideoStart(), true, 3000));
    Append(s, Pes(0xBD, payload, true, 3000));
    Append(s, kEndCode);
    s.resize(s.size() + 200, 0);
    Opened o(s);
    ASSERT_EQ(o.hr, S_OK);
    EXPECT_EQ(o.factory.Count(L"AC3"), 0) << int(id);
    EXPECT_EQ(o.factory.Count(id == 0xA0 ? L"LPCM" : L"Subpicture"), 1) << int(id);
  }
}

TEST(PsParser, EnableOutputForcesPrivateStreamOutputsOnce) {
  std::vector<std::uint8_t> s = PackHeader();
  Append(s, Pes(0xE0, VideoStart(), true, 3000));
  Append(s, Pes(0xC0, MpegAudioFrame(), true, 3000));
  Append(s, kEndCode);
  s.resize(s.size() + 200, 0);
  Opened o(s);
  ASSERT_EQ(o.hr, S_OK);
  o.parser.EnableOutput(SPLITTER_STREAM_SUBPICTURE, 0, 0);
  o.parser.EnableOutput(SPLITTER_STREAM_AC3, 6, 48);
  o.parser.EnableOutput(SPLITTER_STREAM_LPCM, 0, 0);
  o.parser.EnableOutput(SPLITTER_STREAM_VIDEO, 0, 0);
  // An AC-3 output already exists, so this call neither adds a pin nor replaces the format: the
  // checks below still find 6 and 48000 from the first call.
  o.parser.EnableOutput(SPLITTER_STREAM_AC3, 2, 44);
  // Video and audio from Open plus three forced outputs. The video request adds none.
  EXPECT_EQ(o.factory.pins.size(), 5u);
  for (const wchar_t* name : {L"Subpicture", L"AC3", L"LPCM"}) {
    RecordingSink* pin = o.factory.Find(name);
    ASSERT_NE(pin, nullptr);
    // A forced output offers a single type, unlike the two offered by outputs detected in the DVD
    // stream.
    EXPECT_EQ(pin->types.size(), 1u);
  }
  const auto& ac3 = o.factory.Find(L"AC3")->types[0].format;
  EXPECT_EQ(ac3[2], 6);
  // The rate is stored low byte first, and 48000 fits in 16 bits, so two bytes are enough to check
  // it. The argument 48 was given in kHz.
  EXPECT_EQ(ac3[4] | (ac3[5] << 8), 48000);
  BYTE a = 0, l = 0, sp = 0;
  o.parser.GetSelection(&a, &l, &sp);
  EXPECT_EQ(a, 0x80);
  EXPECT_EQ(l, 0xA0);
  EXPECT_EQ(sp, 0x20);
  // An id that no packet here uses is stored as given and read back unchanged.
  o.parser.SelectSubstream(SPLITTER_STREAM_SUBPICTURE, 0xFF);
  o.parser.GetSelection(&a, &l, &sp);
  EXPECT_EQ(sp, 0xFF);
}

// Refuses each pin without writing to the output pointer, so the parser has to rely on the
// returned error code.
class FailingFactory : public CSplitterPinFactory {
 public:
  HRESULT CreateOutputPin(LPCWSTR, CParserOutputSink**) override { return E_OUTOFMEMORY; }
};

TEST(PsParser, StreamWithoutPinIsSkipped) {
  const std::string path = DvdStream();
  ASSERT_FALSE(path.empty());
  const auto bytes = ReadFile(path);
  FailingFactory factory;
  CProgramStreamParser parser(&factory);
  MemoryCursor cursor(bytes);
  EXPECT_EQ(parser.Open(&cursor), S_OK);  // the streams were seen
  EXPECT_EQ(parser.StreamsOf(0xE0), nullptr);
  LONG consumed = 0;
  // The complete file is parsed with no output to deliver to, and that must not count as an error.
  EXPECT_EQ(parser.Parse(bytes.data(), static_cast<LONG>(bytes.size()), &consumed, false), S_OK);
}

}  // namespace
