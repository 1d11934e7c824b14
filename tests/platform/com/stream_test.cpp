/*
 * Tests the memory stream over a global memory block: positions, growth, truncation, clones,
 * copying and ownership of the block. SizeOf leaves the stream position alone, whereas ReadAll
 * rewinds and leaves it at the end, so steps that follow ReadAll have to seek first.
 */
#include <com/com.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

LARGE_INTEGER Move(LONGLONG v) {
  LARGE_INTEGER l;
  l.QuadPart = v;
  return l;
}

ULONGLONG SizeOf(IStream* s) {
  // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
  STATSTG stat;
  EXPECT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  return stat.cbSize.QuadPart;
}

std::string ReadAll(IStream* s) {
  s->Seek(Move(0), STREAM_SEEK_SET, nullptr);
  std::string out;
  // Small on purpose, so that longer contents take several reads. The end shows as S_OK with zero
  // bytes, hence the test of n in the loop.
  char buf[7];
  ULONG n = 0;
  while (s->Read(buf, sizeof(buf), &n) == S_OK && n > 0) out.append(buf, n);
  return out;
}

TEST(MemoryStream, WriteReadSeekAndGrow) {
  ComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  EXPECT_EQ(SizeOf(s), 0u);
  ULONG n = 0;
  std::string big(100000, 'x');
  ASSERT_EQ(s->Write(big.data(), static_cast<ULONG>(big.size()), &n), S_OK);
  EXPECT_EQ(n, big.size());
  ULARGE_INTEGER pos;
  ASSERT_EQ(s->Seek(Move(-5), STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 99995u);
  // Six bytes from position 99995 end at 100001, so the write overwrites five and grows the stream
  // by one.
  ASSERT_EQ(s->Write("HELLO!", 6, &n), S_OK);
  EXPECT_EQ(SizeOf(s), 100001u);

  char buf[16] = {};
  ASSERT_EQ(s->Seek(Move(-3), STREAM_SEEK_CUR, &pos), S_OK);
  ASSERT_EQ(s->Read(buf, sizeof(buf), &n), S_OK);  // a short read at the end
  EXPECT_EQ(std::string(buf, n), "LO!");
  ASSERT_EQ(s->Read(buf, sizeof(buf), &n), S_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(s->Seek(Move(-1), STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->Seek(Move(0), 7, &pos), STG_E_INVALIDFUNCTION);
  // A move past any 64-bit position fails and leaves the position alone.
  ASSERT_EQ(s->Seek(Move(0x7FFFFFFFFFFFFFFFll), STREAM_SEEK_SET, &pos), S_OK);
  EXPECT_EQ(s->Seek(Move(0x7FFFFFFFFFFFFFFFll), STREAM_SEEK_CUR, &pos), STG_E_INVALIDFUNCTION);
  ASSERT_EQ(s->Seek(Move(0), STREAM_SEEK_CUR, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 0x7FFFFFFFFFFFFFFFull);

  // Writing past the end leaves zeros in the gap.
  ASSERT_EQ(s->Seek(Move(100004), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(s->Write("Z", 1, &n), S_OK);
  ASSERT_EQ(s->Seek(Move(100000), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(s->Read(buf, 5, &n), S_OK);
  // The exclamation mark is at 100000, the gap covers 100001 to 100003, and Z is at 100004. The
  // explicit length keeps the zeros from ending the expected string.
  EXPECT_EQ(std::string(buf, 5), std::string("!\0\0\0Z", 5));

  ULARGE_INTEGER size;
  size.QuadPart = 3;
  ASSERT_EQ(s->SetSize(size), S_OK);
  EXPECT_EQ(ReadAll(s), "xxx");
}

TEST(MemoryStream, OnAGivenBlockWithClonesAndCopy) {
  // The serialized-state case: bytes in a moveable block, a stream that frees it.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 5);
  std::memcpy(GlobalLock(block), "state", 5);
  GlobalUnlock(block);
  IStream* s = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &s), S_OK);
  EXPECT_EQ(SizeOf(s), 5u);
  HGLOBAL back = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(s, &back), S_OK);
  EXPECT_EQ(back, block);

  char buf[8];
  ULONG n = 0;
  ASSERT_EQ(s->Read(buf, 2, &n), S_OK);
  IStream* clone = nullptr;
  ASSERT_EQ(s->Clone(&clone), S_OK);
  // Two bytes were read before cloning, so the clone starts at position 2 and reaches 5. Its write
  // then extends the shared block to six bytes.
  ASSERT_EQ(clone->Read(buf, 3, &n), S_OK);  // the clone starts where the original was
  EXPECT_EQ(std::string(buf, n), "ate");
  ASSERT_EQ(clone->Write("!", 1, &n), S_OK);  // and shares its bytes
  EXPECT_EQ(ReadAll(s), "state!");

  ComPtr<IStream> copy;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &copy), S_OK);
  s->Seek(Move(1), STREAM_SEEK_SET, nullptr);
  ULARGE_INTEGER want, read, written;
  want.QuadPart = 100;
  // The source holds six bytes and stands at 1, so only five of the 100 asked for are copied.
  ASSERT_EQ(s->CopyTo(copy, want, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 5u);
  EXPECT_EQ(written.QuadPart, 5u);
  EXPECT_EQ(ReadAll(copy), "tate!");

  EXPECT_EQ(s->Release(), 0u);
  EXPECT_EQ(clone->Release(), 0u);  // the last stream frees the block
  // GlobalFree returns the handle when it fails, so this shows that the block was already freed.
  EXPECT_EQ(GlobalFree(block), block);

  // Without delete-on-release the block stays with the caller.
  HGLOBAL kept = GlobalAlloc(GHND, 0);
  ASSERT_EQ(CreateStreamOnHGlobal(kept, FALSE, &s), S_OK);
  ASSERT_EQ(s->Write("abc", 3, &n), S_OK);
  s->Release();
  // The block began with size 0 and grew under the stream, yet the caller's handle still reaches
  // the data.
  EXPECT_EQ(std::string(static_cast<char*>(GlobalLock(kept)), 3), "abc");
  GlobalUnlock(kept);
  // Null means success: the block still existed and was the caller's to free.
  EXPECT_EQ(GlobalFree(kept), nullptr);
}

}  // namespace
