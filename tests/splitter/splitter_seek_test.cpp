#include <splitter/SplitterSeek.h>

#include <gtest/gtest.h>

#include "ps_fixtures.h"

using namespace fixtures;

namespace {

// The first video time stamp in the file from pos on.
LONGLONG FirstTimeFrom(CProgramStreamParser& parser, const std::vector<std::uint8_t>& bytes, std::size_t pos) {
  while (pos < bytes.size()) {
    LONG consumed = 0;
    LONGLONG t = 0;
    if (parser.FindTimestamp(bytes.data() + pos, static_cast<LONG>(bytes.size() - pos), &consumed, &t, nullptr))
      return t;
    if (consumed <= 0) break;
    pos += static_cast<std::size_t>(consumed);
  }
  return -1;
}

TEST(SplitterSeek, BisectionLandsShortlyBeforeTheTarget) {
  const std::string path = LongStream();
  ASSERT_FALSE(path.empty());
  const auto bytes = ReadFile(path);
  RecordingFactory factory;
  CProgramStreamParser parser(&factory);
  MemoryCursor cursor(bytes);
  ASSERT_EQ(parser.Open(&cursor), S_OK);
  const LONGLONG duration = parser.GetDuration();
  ASSERT_GT(duration, 280000000);
  const LONGLONG total = static_cast<LONGLONG>(bytes.size());
  for (LONGLONG seconds : {2, 10, 20, 29}) {
    const LONGLONG start = seconds * 10000000;
    for (LONGLONG d : {duration, LONGLONG{0}}) {  // with and without a known duration
      const LONGLONG pos = Splitter_BisectSeek(&parser, &cursor, total, d, start);
      ASSERT_GE(pos, 0);
      ASSERT_LT(pos, total);
      const LONGLONG first = FirstTimeFrom(parser, bytes, static_cast<std::size_t>(pos));
      EXPECT_LE(first, start) << seconds << " s, duration " << d;
      EXPECT_GE(first, start - 30000000) << seconds << " s, duration " << d;
    }
  }
}

// A probe that finds no time stamp (here in a tail without any) narrows the
// window below it instead of settling where it looked.
TEST(SplitterSeek, ProbeWithoutTimesNarrowsBelowIt) {
  const std::string path = LongStream();
  ASSERT_FALSE(path.empty());
  auto bytes = ReadFile(path);
  const std::size_t streamEnd = bytes.size();
  RecordingFactory factory;
  CProgramStreamParser parser(&factory);
  MemoryCursor plain(bytes);
  ASSERT_EQ(parser.Open(&plain), S_OK);
  const LONGLONG duration = parser.GetDuration();
  bytes.resize(streamEnd * 2, 0);  // as long again without a time stamp
  MemoryCursor cursor(bytes);
  const LONGLONG total = static_cast<LONGLONG>(bytes.size());
  for (LONGLONG seconds : {10, 20, 29}) {
    const LONGLONG start = seconds * 10000000;
    // The first probe lands in the tail with the duration, at its start without.
    for (LONGLONG d : {duration, LONGLONG{0}}) {
      const LONGLONG pos = Splitter_BisectSeek(&parser, &cursor, total, d, start);
      ASSERT_LT(pos, static_cast<LONGLONG>(streamEnd)) << seconds << " s, duration " << d;
      const LONGLONG first = FirstTimeFrom(parser, bytes, static_cast<std::size_t>(pos));
      EXPECT_LE(first, start) << seconds << " s, duration " << d;
      EXPECT_GE(first, start - 30000000) << seconds << " s, duration " << d;
    }
  }
}

// Without any time stamp the bisection still ends, inside the file.
TEST(SplitterSeek, StreamWithoutTimesEndsInsideTheFile) {
  std::vector<std::uint8_t> noise(300000, 0x47);
  RecordingFactory factory;
  CProgramStreamParser parser(&factory);
  MemoryCursor cursor(noise);
  for (LONGLONG duration : {LONGLONG{0}, LONGLONG{10000000}, LONGLONG{900000000}}) {
    const LONGLONG pos = Splitter_BisectSeek(&parser, &cursor, static_cast<LONGLONG>(noise.size()), duration, 50000000);
    EXPECT_GE(pos, 0);
    EXPECT_LE(pos, static_cast<LONGLONG>(noise.size()));
  }
  EXPECT_EQ(Splitter_BisectSeek(&parser, &cursor, 0, 0, 50000000), 0);
}

}  // namespace
