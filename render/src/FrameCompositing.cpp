#include <render/FrameCompositing.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
#define ZT_SSSE3 __attribute__((target("ssse3")))

#define ZT_AVX2 __attribute__((target("avx2")))

bool HaveSsse3() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}

bool HaveAvx2() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}

// Sixteen output bytes gathered by one shuffle from the 16 source bytes at
// an offset: the shuffles of a row's chunks lie one after another, so that
// two of them load as one 32-byte mask.
struct alignas(16) ChunkMask {
  char bytes[16];
};
struct RowChunks {
  std::vector<int> offsets;
  std::vector<ChunkMask> masks;
};

// The chunks of a row from the start, while each chunk's source bytes lie
// within 16 bytes of the source row (scaling up or at the same width).
RowChunks MakeRowChunks(const std::vector<int>& columns, int nSrcWidth) {
  RowChunks chunks;
  const int outBytes = static_cast<int>(columns.size()) * 3, srcBytes = nSrcWidth * 3;
  for (int b0 = 0; b0 + 16 <= outBytes; b0 += 16) {
    int from[16], lo = srcBytes, hi = -1;
    for (int j = 0; j < 16; ++j) {
      from[j] = columns[static_cast<size_t>((b0 + j) / 3)] * 3 + (b0 + j) % 3;
      lo = std::min(lo, from[j]);
      hi = std::max(hi, from[j]);
    }
    // Near the row's end the window starts earlier so that it stays inside the row.
    const int offset = std::min(lo, srcBytes - 16);
    if (offset < 0 || hi - offset > 15) break;
    ChunkMask m;
    for (int j = 0; j < 16; ++j) m.bytes[j] = static_cast<char>(from[j] - offset);
    chunks.offsets.push_back(offset);
    chunks.masks.push_back(m);
  }
  return chunks;
}

ZT_AVX2 void ResizeRowChunksAvx2(BYTE* row, const BYTE* src, const RowChunks& chunks) {
  const int* offsets = chunks.offsets.data();
  const ChunkMask* masks = chunks.masks.data();
  const size_t n = chunks.offsets.size();
  size_t k = 0;
  for (; k + 2 <= n; k += 2) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + offsets[k]));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + offsets[k + 1]));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 16 * k), _mm256_shuffle_epi8(v, m));
  }
  if (k < n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + offsets[k]));
    const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(masks + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16 * k), _mm_shuffle_epi8(v, m));
  }
}

// Five output pixels (15 bytes) gathered by one shuffle from the 16 source
// bytes at offset; the 16th byte stored is the next group's first.
struct Group {
  int offset;
  __m128i shuffle;
};

// The groups of a row from the start, while each fits in one load of the
// source row and one store inside the output row.
std::vector<Group> RowGroups(const std::vector<int>& columns, int nSrcWidth) {
  std::vector<Group> groups;
  const int n = static_cast<int>(columns.size());
  for (int x = 0; x * 3 + 16 <= n * 3; x += 5) {
    const int offset = columns[static_cast<size_t>(x)] * 3;
    if (columns[static_cast<size_t>(x) + 4] * 3 + 2 - offset > 15 || offset + 16 > nSrcWidth * 3) break;
    alignas(16) char mask[16];
    for (int j = 0; j < 15; ++j)
      mask[j] = static_cast<char>(columns[static_cast<size_t>(x + j / 3)] * 3 + j % 3 - offset);
    mask[15] = -1;
    groups.push_back({offset, _mm_load_si128(reinterpret_cast<const __m128i*>(mask))});
  }
  return groups;
}

ZT_SSSE3 void ResizeRowSsse3(BYTE* row, const BYTE* src, const std::vector<Group>& groups) {
  for (const Group& g : groups) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + g.offset));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_shuffle_epi8(v, g.shuffle));
    row += 15;
  }
}
#endif

}  // namespace

void ResizeNearest(BYTE* pDst, int nDstWidth, int nDstHeight, int nSrcWidth, int nSrcHeight,
                   int nDstStride, int nSrcStride, const BYTE* pSrc) {
  if (nDstWidth <= 0 || nDstHeight <= 0 || nSrcWidth <= 0 || nSrcHeight <= 0) return;
  std::vector<int> columns;
  int previous = -1;
#if defined(__x86_64__) || defined(__i386__)
  std::vector<Group> groups;
  RowChunks chunks;
#endif
  int first = 0;  // pixels of each row that the chunks or groups make
  for (int y = 0; y < nDstHeight; ++y) {
    int sy = static_cast<int>(static_cast<double>(y) * nSrcHeight / nDstHeight + 0.5);
    sy = std::min(sy, nSrcHeight - 1);
    BYTE* row = pDst + static_cast<std::ptrdiff_t>(y) * nDstStride;
    if (sy == previous) {
      std::memcpy(row, row - nDstStride, static_cast<size_t>(nDstWidth) * 3);
      continue;
    }
    if (columns.empty()) {
      columns.resize(static_cast<size_t>(nDstWidth));
      for (int x = 0; x < nDstWidth; ++x)
        columns[static_cast<size_t>(x)] = std::min(
            static_cast<int>(static_cast<double>(x) * nSrcWidth / nDstWidth + 0.5), nSrcWidth - 1);
#if defined(__x86_64__) || defined(__i386__)
      if (HaveAvx2()) chunks = MakeRowChunks(columns, nSrcWidth);
      if (!chunks.offsets.empty()) {
        first = static_cast<int>(chunks.offsets.size()) * 16 / 3;  // the last may be partly made
      } else if (HaveSsse3()) {
        groups = RowGroups(columns, nSrcWidth);
        first = static_cast<int>(groups.size()) * 5;
      }
#endif
    }
    const BYTE* src = pSrc + static_cast<std::ptrdiff_t>(sy) * nSrcStride;
#if defined(__x86_64__) || defined(__i386__)
    if (!chunks.offsets.empty()) ResizeRowChunksAvx2(row, src, chunks);
    else if (!groups.empty()) ResizeRowSsse3(row, src, groups);
#endif
    // Four bytes per pixel where the next pixel's bytes follow (each store
    // is overwritten by the next pixel), three for the last of the row.
    const int* col = columns.data();
    int x = first;
    for (; x + 1 < nDstWidth && col[x] + 1 < nSrcWidth; ++x) {
      std::uint32_t v;
      std::memcpy(&v, src + col[x] * 3, 4);
      std::memcpy(row + x * 3, &v, 4);
    }
    for (; x < nDstWidth; ++x) std::memcpy(row + x * 3, src + col[x] * 3, 3);
    previous = sy;
  }
}

void AddRgbSaturated(const BITMAPINFOHEADER* pFormat, const BYTE* pA, const BYTE* pB, BYTE* pOut) {
  const size_t n = static_cast<size_t>(pFormat->biWidth) * std::abs(pFormat->biHeight) * 3;
  for (size_t i = 0; i < n; ++i) pOut[i] = static_cast<BYTE>(std::min(pA[i] + pB[i], 255));
}

void AddPcm16Saturated(const WAVEFORMATEX*, int nBytes, const BYTE* pA, const BYTE* pB,
                       BYTE* pOut) {
  // Whole samples only: an odd count never reads a half sample past the end.
  const int samples = nBytes / 2;
  for (int i = 0; i < samples; ++i) {
    int16_t a, b;
    std::memcpy(&a, pA + i * 2, 2);
    std::memcpy(&b, pB + i * 2, 2);
    const auto sum = static_cast<int16_t>(std::clamp(a + b, -32768, 32767));
    std::memcpy(pOut + i * 2, &sum, 2);
  }
}

namespace {

// Source pictures have rows padded to 4 bytes, as bitmaps do.
int SourceStride(int nWidth) { return (nWidth * 3 + 3) & ~3; }

// Same size: the padded source rows are packed into the output rows.
void PackRows(BYTE* pDst, int nWidth, int nHeight, const BYTE* pSrc) {
  const int srcStride = SourceStride(nWidth);
  for (int y = 0; y < nHeight; ++y)
    std::memcpy(pDst + static_cast<size_t>(y) * nWidth * 3, pSrc + static_cast<size_t>(y) * srcStride,
                static_cast<size_t>(nWidth) * 3);
}

}  // namespace

void StretchFrame(BYTE* pDst, int nOutWidth, int nOutHeight, const BYTE* pSrc,
                  const BITMAPINFOHEADER* pSrcFormat) {
  const int w = pSrcFormat->biWidth, h = std::abs(pSrcFormat->biHeight);
  if (w == nOutWidth && h == nOutHeight) {
    PackRows(pDst, w, h, pSrc);
    return;
  }
  ResizeNearest(pDst, nOutWidth, nOutHeight, w, h, nOutWidth * 3, SourceStride(w), pSrc);
}

namespace {

// Offsets of a picture of size n in an output of size out under one
// alignment: black before, source units skipped, units copied.
struct Span {
  int before, skip, count;
};

Span AlignSpan(int n, int out, int align) {
  const int count = std::min(n, out);
  const int pad = out - count;
  const int excess = n - count;
  switch (align) {
    case 1: return {0, 0, count};              // leading edge
    case 3: return {pad, excess, count};       // trailing edge
    default: return {pad / 2, excess / 2, count};  // centre
  }
}

// Blackens what a picture of cols x rows pixels placed at (x, y) leaves of
// the output, and nothing under the picture.
void BlackenAround(BYTE* pDst, size_t outRow, int nOutHeight, int x, int cols, int y, int rows) {
  std::memset(pDst, 0, outRow * static_cast<size_t>(y));
  const size_t left = static_cast<size_t>(x) * 3, right = outRow - left - static_cast<size_t>(cols) * 3;
  for (int r = y; r < y + rows; ++r) {
    BYTE* row = pDst + static_cast<size_t>(r) * outRow;
    std::memset(row, 0, left);
    std::memset(row + outRow - right, 0, right);
  }
  std::memset(pDst + static_cast<size_t>(y + rows) * outRow, 0, outRow * static_cast<size_t>(nOutHeight - y - rows));
}

}  // namespace

void PlaceFrame(BYTE* pDst, int nOutWidth, int nOutHeight, const BYTE* pSrc,
                const BITMAPINFOHEADER* pSrcFormat, int nMode) {
  const int w = pSrcFormat->biWidth, h = std::abs(pSrcFormat->biHeight);
  const size_t outRow = static_cast<size_t>(nOutWidth) * 3;
  if (w == nOutWidth && h == nOutHeight) {
    PackRows(pDst, w, h, pSrc);
    return;
  }
  const size_t srcStride = static_cast<size_t>(SourceStride(w));
  const Span cols = AlignSpan(w, nOutWidth, nMode & 3);
  // Bottom-up rows: 0x10 puts the picture at the bottom rows, 0x30 at the top.
  const int v = (nMode >> 4) & 3;
  const Span rows = AlignSpan(h, nOutHeight, v == 2 ? 2 : v == 1 ? 1 : v == 3 ? 3 : 2);
  BlackenAround(pDst, outRow, nOutHeight, cols.before, cols.count, rows.before, rows.count);
  for (int y = 0; y < rows.count; ++y) {
    const BYTE* src = pSrc + static_cast<size_t>(rows.skip + y) * srcStride + cols.skip * 3;
    BYTE* dst = pDst + static_cast<size_t>(rows.before + y) * outRow + cols.before * 3;
    std::memcpy(dst, src, static_cast<size_t>(cols.count) * 3);
  }
}

void FitFrame(BYTE* pDst, int nOutWidth, int nOutHeight, const BYTE* pSrc,
              const BITMAPINFOHEADER* pSrcFormat, int nMode) {
  const int sw = pSrcFormat->biWidth, sh = std::abs(pSrcFormat->biHeight);
  if (sw <= nOutWidth && sh <= nOutHeight) {
    PlaceFrame(pDst, nOutWidth, nOutHeight, pSrc, pSrcFormat, nMode);
    return;
  }
  const double aspect = static_cast<double>(sw) / sh;
  int w = sw, h = sh;
  if (w > nOutWidth) {
    h = static_cast<int>(nOutWidth / aspect);
    w = nOutWidth;
  }
  if (h > nOutHeight) {
    w = static_cast<int>(nOutHeight * aspect);
    h = nOutHeight;
  }
  w = std::max(w, 1);
  h = std::max(h, 1);
  const size_t outRow = static_cast<size_t>(nOutWidth) * 3;
  const Span cols = AlignSpan(w, nOutWidth, nMode & 3);
  const int v = (nMode >> 4) & 3;
  const Span rows = AlignSpan(h, nOutHeight, v == 0 ? 2 : v);
  BlackenAround(pDst, outRow, nOutHeight, cols.before, w, rows.before, h);
  ResizeNearest(pDst + static_cast<size_t>(rows.before) * outRow + cols.before * 3, w, h, sw, sh,
                static_cast<int>(outRow), SourceStride(sw), pSrc);
}
