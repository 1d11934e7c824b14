// The capture-size table from a device's capabilities, and the size chosen
// for a request.
#include <capture/CaptureGraph.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Builds capability lists by hand, has FillCaptureSizes turn them into a table, and compares the
// valid entries with the sizes expected. ChooseCaptureSize is then run on such tables to see which
// size a request ends up with. Fixed describes a device mode with a single size, Range one that
// steps from 16 x 16 to a maximum, and Listed reads a table back as pairs.
VIDEO_STREAM_CONFIG_CAPS Fixed(LONG w, LONG h) {
  VIDEO_STREAM_CONFIG_CAPS c{};
  c.MinCroppingSize = c.MaxCroppingSize = SIZE{w, h};
  c.MinOutputSize = c.MaxOutputSize = SIZE{w, h};
  return c;
}

VIDEO_STREAM_CONFIG_CAPS Range(LONG maxW, LONG maxH, int gx, int gy) {
  VIDEO_STREAM_CONFIG_CAPS c{};
  c.MinCroppingSize = SIZE{16, 16};
  c.MaxCroppingSize = SIZE{maxW, maxH};
  c.CropGranularityX = gx;
  c.CropGranularityY = gy;
  c.MinOutputSize = SIZE{16, 16};
  c.MaxOutputSize = SIZE{maxW, maxH};
  return c;
}

// Stops at the first invalid slot, so valid entries must stand together at the front of the table.
std::vector<std::pair<int, int>> Listed(const CaptureSizeEntry* t) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < kCaptureSizeSlots && t[i].valid; ++i) out.push_back({t[i].width, t[i].height});
  return out;
}

}  // namespace

TEST(CaptureSizes, TablesFromDiscreteAndStepwiseCapabilities) {
  using Sizes = std::vector<std::pair<int, int>>;
  // In the first case the repeated 640 x 480 is listed once and 1280 x 720 is left out. 360 is 45
  // steps of 8 but 22.5 of 16, so 360 x 240 is missing on the coarser grid.
  struct Case {
    const char* name;
    std::vector<VIDEO_STREAM_CONFIG_CAPS> caps;
    Sizes expected;
  } cases[] = {
      {"discrete, unsorted, with odd sizes", {Fixed(640, 480), Fixed(1280, 720), Fixed(320, 240), Fixed(640, 480)},
       {{320, 240}, {640, 480}}},
      {"stepwise on a grid of 8", {Range(640, 480, 8, 8)},
       {{320, 240}, {352, 240}, {352, 288}, {360, 240}, {480, 480}, {640, 480}}},
      {"stepwise on a grid of 16", {Range(720, 576, 16, 16)}, {{320, 240}, {352, 240}, {352, 288}, {480, 480}, {480, 576}, {640, 480}, {720, 480}, {720, 576}}},
      // A granularity of 0 is no divisor: every standard size up to the maximum.
      {"stepwise with granularity 0", {Range(360, 288, 0, 0)}, {{320, 240}, {352, 240}, {352, 288}, {360, 240}}},
      {"no capabilities", {}, {}},
  };
  for (const auto& c : cases) {
    CaptureSizeEntry table[kCaptureSizeSlots];
    FillCaptureSizes(c.caps, table);
    EXPECT_EQ(Listed(table), c.expected) << c.name;
    if (!c.expected.empty()) {
      EXPECT_EQ(std::string(table[0].text), " 320*240") << c.name;
    }
    // Unused slots must be filled in as well; the longest case lists eight sizes and still leaves
    // the last slot free.
    EXPECT_EQ(std::string(table[kCaptureSizeSlots - 1].text), " 0*0") << c.name;
  }
}

TEST(CaptureSizes, MaximumOfAListedMinimumIsNotOffered) {
  VIDEO_STREAM_CONFIG_CAPS a = Fixed(320, 240), b = Fixed(320, 240);
  // The minimum of b is already listed through a, so its larger maximum adds no entry.
  b.MaxOutputSize = SIZE{640, 480};
  CaptureSizeEntry table[kCaptureSizeSlots];
  FillCaptureSizes({a, b}, table);
  EXPECT_EQ(Listed(table), (std::vector<std::pair<int, int>>{{320, 240}}));
}

TEST(CaptureSizes, ChoiceForARequest) {
  CaptureSizeEntry table[kCaptureSizeSlots];
  FillCaptureSizes({Fixed(320, 240), Fixed(640, 480)}, table);
  // The cases fit a choice of the smallest listed size that covers the request, or the largest if
  // none does: 330 x 250 goes up to 640 x 480 and 800 x 600 comes down to it.
  struct Case {
    int w, h, ew, eh;
  } cases[] = {{800, 600, 640, 480}, {330, 250, 640, 480}, {320, 240, 320, 240}, {100, 100, 320, 240}};
  for (const auto& c : cases) {
    int w = c.w, h = c.h;
    ChooseCaptureSize(table, &w, &h);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
  }
  CaptureSizeEntry empty[kCaptureSizeSlots];
  FillCaptureSizes({}, empty);
  int w = 1024, h = 768;
  // With nothing to choose from, the request is replaced by 640 x 480 and not kept.
  ChooseCaptureSize(empty, &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}
