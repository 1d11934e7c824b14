/*
 * Checks the buffered byte reader ZtBufferedFile and the growing output pair ZtByteBuffer and
 * ZtByteWriter. The reader tests write known bytes into a scratch folder that the fixture makes
 * and removes around each test, then read them back across buffer boundaries, seeks and failed
 * opens. The writer tests attach a buffer through m_pBuffer and append by assigning to what Next
 * returns. The last test joins both halves by writing a file with the writer and reading it with
 * the reader.
 */
#include <gtest/gtest.h>

#include <string>

#include <engine/ZtBufferedFile.h>
#include <engine/ZtJoblist.h>
#include <win/windows.h>

#include "engine_test_util.h"

namespace {

// The i / 256 term keeps neighbouring 256-byte blocks different: byte 0 is 0 while byte 256 is 1.
// Without it the bytes would repeat every 256, and a reader that delivered the wrong 1024-byte
// block would go unnoticed.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

class BufferedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = zt_test::MakeScratchFolder();
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override { zt_test::RemoveTree(folder); }
  std::string Fixture(const std::string& name, const std::string& bytes) {
    const std::string path = folder + "/" + name;
    zt_test::WriteFile(path, bytes);
    return path;
  }
  std::string folder;
  ZtJoblist joblist{"J", nullptr, nullptr, ""};
};

TEST_F(BufferedFile, ReadsEveryByteThenReportsTheEnd) {
  // Exactly one buffer, a buffer and a bit, and a small custom buffer.
  struct Case {
    std::size_t size;
    int bufferSize;
  };
  // A buffer size of 0 selects the reader's default. The 3000-byte file ends partway through a
  // fill, 100 bytes in steps of 7 leave a last fill of 2, and the empty file must open and report
  // its end at once.
  for (const Case& c : {Case{1024, 0}, Case{3000, 0}, Case{100, 7}, Case{0, 0}}) {
    const std::string bytes = Pattern(c.size);
    const std::string path = Fixture("f.bin", bytes);
    ZtBufferedFile file(&joblist, c.bufferSize);
    ASSERT_TRUE(file.Open(path.c_str())) << c.size;
    EXPECT_EQ(static_cast<LONGLONG>(c.size), file.GetLength());
    EXPECT_EQ(path, file.GetName());
    std::string read;
    // The result stays an int because GetByte returns 0 to 255 for data and -1 for the end;
    // narrowed to a signed char, the byte 0xFF would look like the end.
    for (int b; (b = file.GetByte()) >= 0;) read.push_back(static_cast<char>(b));
    EXPECT_EQ(bytes, read) << c.size;
    // Asking again after the end must neither fail differently nor move the position.
    EXPECT_EQ(-1, file.GetByte());
    EXPECT_EQ(static_cast<LONGLONG>(c.size), file.Tell());
  }
}

TEST_F(BufferedFile, BigEndianWords) {
  // The explicit length of 11 is needed because the literal starts with zero bytes, at which a
  // plain conversion would stop.
  const std::string path = Fixture("w.bin", std::string("\x00\x00\x01\xBA\xFF\xFF\xFF\xFF\x12\x34\x56", 11));
  ZtBufferedFile file(&joblist, 3);  // words straddle buffer fills
  ASSERT_TRUE(file.Open(path.c_str()));
  // 0x000001BA is 442. With a buffer of 3, its first three bytes come from one fill and the last
  // from the next.
  EXPECT_EQ(442, file.GetBE32());
  EXPECT_EQ(-1, file.GetBE32());  // FFFFFFFF reads as -1 too
  EXPECT_EQ(-1, file.GetBE32());  // only three bytes left
  // The three leftover bytes were consumed by the incomplete word, so a byte read finds nothing.
  EXPECT_EQ(-1, file.GetByte());
}

TEST_F(BufferedFile, SeekAndTell) {
  const std::string bytes = Pattern(10000);
  const std::string path = Fixture("s.bin", bytes);
  ZtBufferedFile file(&joblist, 0);
  ASSERT_TRUE(file.Open(path.c_str()));
  ASSERT_TRUE(file.SeekTo(5000));
  EXPECT_EQ(5000, file.Tell());
  // The cast matters for pattern bytes above 127, which a signed char would turn negative while
  // GetByte returns them as positive values.
  EXPECT_EQ(static_cast<unsigned char>(bytes[5000]), file.GetByte());
  EXPECT_EQ(5001, file.Tell());
  ASSERT_TRUE(file.SeekTo(9998));
  EXPECT_EQ(static_cast<unsigned char>(bytes[9998]), file.GetByte());
  EXPECT_EQ(static_cast<unsigned char>(bytes[9999]), file.GetByte());
  EXPECT_EQ(-1, file.GetByte());
  ASSERT_TRUE(file.SeekTo(0));  // back from the end
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), file.GetByte());
  ASSERT_TRUE(file.SeekTo(20000));  // past the end: nothing to read
  EXPECT_EQ(-1, file.GetByte());

  // A rejected seek does not keep the old position: the reader stands at 0 and delivers nothing
  // until a valid seek succeeds.
  EXPECT_FALSE(file.SeekTo(-1));
  EXPECT_EQ(0, file.Tell());
  EXPECT_EQ(-1, file.GetByte());
  ASSERT_TRUE(file.SeekTo(1));  // usable again
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), file.GetByte());
}

TEST_F(BufferedFile, UnopenableNamesHoldNothing) {
  const std::string path = Fixture("ok.bin", "abc");
  ZtBufferedFile file(&joblist, 0);
  ASSERT_TRUE(file.Open(path.c_str()));
  // A failed Open does not fall back to the file opened before it; the name is emptied and reads
  // report the end.
  EXPECT_FALSE(file.Open((folder + "/missing.bin").c_str()));
  EXPECT_EQ("", file.GetName());
  EXPECT_EQ(-1, file.GetByte());  // the earlier file is closed
  EXPECT_FALSE(file.Open(folder.c_str()));          // a folder
  EXPECT_FALSE(file.Open("ztee://renderhost/a.mpg"));  // no processor answers
  EXPECT_FALSE(file.Open(nullptr));
  EXPECT_FALSE(file.SeekTo(0));
  EXPECT_EQ(-1, file.GetBE32());
}

TEST_F(BufferedFile, TempFolderNamesMapIntoTheJoblistsFolder) {
  ZtJoblist temp("T", nullptr, nullptr, folder.c_str());
  Fixture("piece.m2v", "xyz");
  ZtBufferedFile file(&temp, 0);
  // The ztee_tmp part of the name is replaced by the folder given to the joblist, so this opens
  // piece.m2v in the scratch folder.
  ASSERT_TRUE(file.Open("ztee:////ztee_tmp/piece.m2v"));
  EXPECT_EQ('x', file.GetByte());
}

TEST_F(BufferedFile, AttachReadsAnOpenHandleFromItsStart) {
  const std::string path = Fixture("a.bin", "hello");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // Moves the handle off the start on purpose. If Attach did not rewind, the first byte read would
  // be the second 'l' of "hello" instead of 'h'.
  ZtBufferedFile::Seek64(h, 3, FILE_BEGIN);
  ZtBufferedFile file(&joblist, 0);
  EXPECT_TRUE(file.Attach(h));  // the reader now owns the handle
  EXPECT_EQ(5, file.GetLength());
  EXPECT_EQ('h', file.GetByte());
  EXPECT_EQ(-1, ZtBufferedFile::Seek64(INVALID_HANDLE_VALUE, 0, FILE_BEGIN));
}

// The rows fit one rule: the new capacity is the larger of one and a half times the old one and
// needed + 1. For 1024 and 5000 that is 5001 against 1536; for 1 and 1 it is 2, because half of 1
// rounds down to nothing.
TEST(ByteBuffer, GrowthRule) {
  struct Case {
    int capacity, needed, grown;
  };
  for (const Case& c : {Case{1024, 1024, 1536}, Case{1024, 5000, 5001}, Case{4, 4, 6},
                        Case{1, 1, 2}}) {
    ZtByteBuffer buffer(c.capacity);
    // Marks each old byte so that the loop after Reserve can show that growing keeps the contents.
    for (int i = 0; i < c.capacity; ++i) buffer.m_pData[i] = static_cast<BYTE>(i + 1);
    buffer.Reserve(c.needed);
    EXPECT_EQ(c.grown, buffer.m_nCapacity) << c.capacity << " " << c.needed;
    for (int i = 0; i < c.capacity; ++i) ASSERT_EQ(static_cast<BYTE>(i + 1), buffer.m_pData[i]);
  }
  // Zero and negative capacities fall back to 1024.
  EXPECT_EQ(1024, ZtByteBuffer(0).m_nCapacity);
  EXPECT_EQ(1024, ZtByteBuffer(-5).m_nCapacity);
}

TEST(ByteWriter, GrowsOneAppendEarlyAndSlotsSurviveGrowth) {
  ZtByteBuffer buffer(4);
  ZtByteWriter writer;
  writer.m_pBuffer = &buffer;
  std::vector<int> capacities;
  for (int i = 0; i < 4; ++i) {
    *writer.Next() = static_cast<BYTE>('a' + i);
    capacities.push_back(buffer.m_nCapacity);
  }
  // Capacity must stay above the count after each append, so the buffer grows when the count
  // reaches 4, not when a fifth byte is requested.
  EXPECT_EQ((std::vector<int>{4, 4, 4, 6}), capacities);  // the fourth byte grows it
  EXPECT_GT(buffer.m_nCapacity, writer.m_nCount);

  // A slot taken before a growth still names its byte afterwards.
  ZtByteSlot early = writer.Next();
  // These appends run well past the capacity of 6, so the buffer has to grow while the slot is
  // held. A raw pointer kept instead could be left pointing into the old storage.
  for (int i = 0; i < 100; ++i) *writer.Next() = 'z';
  *early = 'E';
  // Four letters, the held slot and 100 fillers make 105; the slot is the fifth byte, index 4.
  EXPECT_EQ(105, writer.m_nCount);
  EXPECT_EQ('E', buffer.m_pData[4]);
  EXPECT_EQ("abcd", std::string(reinterpret_cast<char*>(buffer.m_pData), 4));
}

TEST(ByteWriter, WriteTo) {
  const std::string folder = zt_test::MakeScratchFolder();
  const std::string path = folder + "/out.bin";
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  ZtByteBuffer buffer(0);
  ZtByteWriter writer;
  writer.m_pBuffer = &buffer;
  EXPECT_FALSE(writer.WriteTo(h));  // nothing appended
  for (char c : std::string("\x00\x00\x01\xB3", 4)) *writer.Next() = static_cast<BYTE>(c);
  // The failed write must leave the bytes in place, so that the next call can send the same four
  // to the valid handle. Only success resets the count.
  EXPECT_FALSE(writer.WriteTo(INVALID_HANDLE_VALUE));
  EXPECT_EQ(4, writer.m_nCount);  // kept after a failed write
  EXPECT_TRUE(writer.WriteTo(h));
  EXPECT_EQ(0, writer.m_nCount);
  CloseHandle(h);

  ZtBufferedFile file(nullptr, 0);
  ASSERT_TRUE(file.Open(path.c_str()));
  EXPECT_EQ(0x1B3, file.GetBE32());
  EXPECT_EQ(-1, file.GetByte());
  zt_test::RemoveTree(folder);
}

}  // namespace
