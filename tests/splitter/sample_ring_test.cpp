#include <splitter/SampleRing.h>

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

constexpr HRESULT kWouldWait = static_cast<HRESULT>(0x80040211u);

// Stands in for the allocator: reference counts per buffer, and the reader's
// fill loop (take the next buffer, fill it, add it to the window, drop the
// reader's own reference).
struct FakeAllocator : CSampleRing::Owner {
  static constexpr int kCount = 16;
  static constexpr LONG kSize = 1024;
  std::vector<BYTE> block = std::vector<BYTE>(kCount * kSize);
  std::vector<int> refs = std::vector<int>(kCount, 0);
  CSampleRing ring;
  BYTE counter = 0;

  FakeAllocator() { ring.Reset(block.data(), kCount, kSize); }
  bool IsFree(int slot) override { return refs[static_cast<std::size_t>(slot)] == 0; }
  void TakeSlot(int slot) override { refs[static_cast<std::size_t>(slot)] = 1; }
  void ReleaseSlot(int slot) override { --refs[static_cast<std::size_t>(slot)]; }
  // A real allocator waits for the first buffers before it looks elsewhere.
  HRESULT PlaceForTail(int tailSlots, int* slot) override {
    int i = 0;
    while (i < tailSlots && IsFree(i)) ++i;
    *slot = i == tailSlots ? 0 : ring.FindRun(tailSlots + 1, this);
    return *slot >= 0 ? S_OK : kWouldWait;
  }
  // One pass of the reader: returns false when the next buffer is not free
  // (with relocate, when no free run lets the reader move past it either).
  bool Fill(LONG length, bool relocate = false) {
    if (!IsFree(ring.NextSlot()) && relocate) {
      const int run = ring.FindRun(ring.TailSlots() + 1, this);
      if (run >= 0) ring.Relocate(run, this);
    }
    const int slot = ring.NextSlot();
    if (!IsFree(slot)) return false;  // a real allocator waits here
    TakeSlot(slot);
    ring.HandOut();
    BYTE* p = block.data() + static_cast<std::size_t>(slot) * kSize;
    for (LONG i = 0; i < length; ++i) p[i] = counter++;
    if (ring.AddFilled(length)) ++refs[static_cast<std::size_t>(slot)];
    --refs[static_cast<std::size_t>(slot)];
    return true;
  }
  std::vector<BYTE> Window() const { return {ring.ReadPointer(), ring.ReadPointer() + ring.Unread()}; }
};

TEST(SampleRing, BuffersGoOutStrictlyInAddressOrder) {
  FakeAllocator a;
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(a.Fill(FakeAllocator::kSize)) << i;
  // Parsing frees buffers 1 to 3; an output sample still holds buffer 0.
  a.refs[0]++;
  ASSERT_EQ(a.ring.Consume(4 * FakeAllocator::kSize, &a), S_OK);
  EXPECT_TRUE(a.IsFree(1) && a.IsFree(2) && a.IsFree(3));
  EXPECT_FALSE(a.IsFree(0));
  ASSERT_TRUE(a.Fill(FakeAllocator::kSize));
  EXPECT_EQ(a.ring.NextSlot(), 0);
  EXPECT_FALSE(a.Fill(FakeAllocator::kSize)) << "the 17th buffer waits for buffer 0";
  a.refs[0]--;  // downstream releases the sample
  EXPECT_TRUE(a.Fill(FakeAllocator::kSize));
  EXPECT_EQ(a.ring.NextSlot(), 1);
}

TEST(SampleRing, ConsumingEverythingReleasesThePartlyReadBuffer) {
  FakeAllocator a;
  ASSERT_TRUE(a.Fill(FakeAllocator::kSize));
  ASSERT_TRUE(a.Fill(300));
  ASSERT_EQ(a.ring.Consume(FakeAllocator::kSize + 300, &a), S_OK);
  EXPECT_TRUE(a.IsFree(0));
  EXPECT_TRUE(a.IsFree(1));
  EXPECT_EQ(a.ring.Unread(), 0);
  ASSERT_TRUE(a.Fill(FakeAllocator::kSize));
  EXPECT_EQ(a.ring.ReadPointer(), a.block.data() + 2 * FakeAllocator::kSize);
  EXPECT_EQ(a.ring.Unread(), FakeAllocator::kSize);
}

TEST(SampleRing, TailAtTheEndOfTheBlockMovesToTheStart) {
  FakeAllocator a;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(a.Fill(FakeAllocator::kSize));
  const auto before = a.Window();
  ASSERT_EQ(a.ring.Consume(16 * FakeAllocator::kSize - 100, &a), S_OK);
  // The 100 bytes now end exactly at the end of the first buffer.
  EXPECT_EQ(a.ring.ReadPointer(), a.block.data() + FakeAllocator::kSize - 100);
  EXPECT_EQ(a.ring.Unread(), 100);
  EXPECT_TRUE(std::equal(before.end() - 100, before.end(), a.Window().begin()));
  EXPECT_TRUE(a.IsFree(15)) << "the buffer that held the tail is free again";
  EXPECT_EQ(a.ring.NextSlot(), 1);
  // Reading continues in the second buffer, and the window stays contiguous.
  ASSERT_TRUE(a.Fill(FakeAllocator::kSize));
  const auto window = a.Window();
  ASSERT_EQ(window.size(), 100u + FakeAllocator::kSize);
  for (std::size_t i = 1; i < window.size(); ++i) ASSERT_EQ(static_cast<BYTE>(window[i - 1] + 1), window[i]) << i;
}

TEST(SampleRing, TailSpanningBuffersAndEmptyTail) {
  struct Case {
    LONG unreadAtEnd;
    int buffersTaken;
  };
  for (const Case c : {Case{FakeAllocator::kSize + 1, 2}, Case{FakeAllocator::kSize, 1}, Case{0, 0}}) {
    FakeAllocator a;
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(a.Fill(FakeAllocator::kSize));
    ASSERT_EQ(a.ring.Consume(16 * FakeAllocator::kSize - c.unreadAtEnd, &a), S_OK);
    EXPECT_EQ(a.ring.Unread(), c.unreadAtEnd);
    EXPECT_EQ(a.ring.NextSlot(), c.buffersTaken);
    EXPECT_EQ(a.ring.ReadPointer() + a.ring.Unread(),
              a.block.data() + static_cast<std::ptrdiff_t>(c.buffersTaken) * FakeAllocator::kSize);
    const int held = std::accumulate(a.refs.begin(), a.refs.end(), 0);
    EXPECT_EQ(held, c.buffersTaken) << c.unreadAtEnd;
    a.ring.DiscardUnread(&a);
    EXPECT_EQ(std::accumulate(a.refs.begin(), a.refs.end(), 0), 0);
  }
}

// A held first buffer sends the tail past it; the buffer after a held one is
// skipped too, since a sample on the held buffer may run on into it.
TEST(SampleRing, HeldFirstBufferSendsTheTailPastIt) {
  FakeAllocator a;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(a.Fill(FakeAllocator::kSize));
  a.refs[0]++;  // downstream holds buffer 0
  const auto before = a.Window();
  ASSERT_EQ(a.ring.Consume(16 * FakeAllocator::kSize - 10, &a), S_OK);
  EXPECT_EQ(a.ring.ReadPointer(), a.block.data() + 3 * FakeAllocator::kSize - 10);
  EXPECT_TRUE(std::equal(before.end() - 10, before.end(), a.Window().begin()));
  EXPECT_EQ(a.ring.NextSlot(), 3);
  ASSERT_TRUE(a.Fill(FakeAllocator::kSize));
  EXPECT_EQ(a.Window().size(), 10u + FakeAllocator::kSize);
}

TEST(SampleRing, NoFreeRunLeavesTheTailWaiting) {
  FakeAllocator a;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(a.Fill(FakeAllocator::kSize));
  for (int i = 0; i < 15; ++i) a.refs[static_cast<std::size_t>(i)]++;  // output samples on every other buffer
  EXPECT_EQ(a.ring.Consume(16 * FakeAllocator::kSize - 10, &a), kWouldWait);
}

TEST(SampleRing, ReaderMovesPastHeldBuffers) {
  FakeAllocator a;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(a.Fill(FakeAllocator::kSize));
  a.refs[0]++;
  a.refs[1]++;
  a.refs[5]++;
  ASSERT_EQ(a.ring.Consume(16 * FakeAllocator::kSize, &a), S_OK);
  EXPECT_EQ(a.ring.NextSlot(), 0);
  EXPECT_FALSE(a.Fill(FakeAllocator::kSize)) << "without moving, the reader waits for buffer 0";
  ASSERT_TRUE(a.Fill(FakeAllocator::kSize, true));
  EXPECT_EQ(a.ring.ReadPointer(), a.block.data() + 3 * FakeAllocator::kSize);
  // Strict order again from there on, so buffer 5 (held) stops the reader.
  ASSERT_TRUE(a.Fill(FakeAllocator::kSize));
  EXPECT_EQ(a.ring.NextSlot(), 5);
  EXPECT_FALSE(a.Fill(FakeAllocator::kSize));
  // The two unread buffers move to 7 and 8 (6 follows the held 5), and the
  // window goes on contiguously in 9.
  const auto before = a.Window();
  ASSERT_TRUE(a.Fill(FakeAllocator::kSize, true));
  EXPECT_EQ(a.ring.ReadPointer(), a.block.data() + 7 * FakeAllocator::kSize);
  EXPECT_EQ(a.ring.NextSlot(), 10);
  const auto window = a.Window();
  ASSERT_EQ(window.size(), 3u * FakeAllocator::kSize);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), window.begin()));
  for (std::size_t i = 1; i < window.size(); ++i) ASSERT_EQ(static_cast<BYTE>(window[i - 1] + 1), window[i]) << i;
}

TEST(SampleRing, ByteTimeAlignment) {
  struct Case {
    LONGLONG bytes;
    LONG alignment;
    LONGLONG down, up;
  };
  const Case cases[] = {{1000000, 1, 1000000, 1000000}, {1000000, 0, 1000000, 1000000},
                        {1000000, 4096, 999424, 1003520}, {4096, 4096, 4096, 4096}, {0, 512, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Ring_AlignDownByteTime(c.bytes * 10000000, c.alignment), c.down * 10000000) << c.bytes;
    EXPECT_EQ(Ring_AlignUpByteTime(c.bytes * 10000000, c.alignment), c.up * 10000000) << c.bytes;
  }
}

}  // namespace
