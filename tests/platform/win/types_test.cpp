/*
 * Pins structure sizes, field offsets and macro results to fixed numbers, so that a change in
 * packing or in the width of a type fails here.
 */
#include <win/windows.h>

#include <gtest/gtest.h>

#include <cstddef>

TEST(WinTypes, BinaryLayoutsMatchWindows) {
  EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
  EXPECT_EQ(offsetof(BITMAPINFOHEADER, biCompression), 16u);
  // Natural alignment would round this structure up to 20 bytes and BITMAPFILEHEADER to 16, so
  // both need tighter packing.
  EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
  EXPECT_EQ(offsetof(WAVEFORMATEX, nSamplesPerSec), 4u);
  EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);
  EXPECT_EQ(sizeof(BITMAPFILEHEADER), 14u);
  EXPECT_EQ(offsetof(BITMAPFILEHEADER, bfOffBits), 10u);
  EXPECT_EQ(sizeof(GUID), 16u);
  EXPECT_EQ(sizeof(RECT), 16u);
}

TEST(WinTypes, MacrosPackAsDocumented) {
  EXPECT_EQ(MAKEFOURCC('R', 'I', 'F', 'F'), 0x46464952u);
  EXPECT_EQ(RGB(1, 2, 3), 0x030201u);
  EXPECT_EQ(GetGValue(RGB(1, 2, 3)), 2);
  EXPECT_EQ(LOWORD(0x12345678), 0x5678);
  EXPECT_EQ(HIWORD(0x12345678), 0x1234);
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), static_cast<HRESULT>(0x80070002u));
}
