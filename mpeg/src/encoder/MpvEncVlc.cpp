// Writers of the macroblock-layer variable-length codes.
#include "MpvEncInternal.h"

#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// Turns macroblock header fields, motion vectors and quantised blocks into MPEG variable-length
// codes for the context's bit writer. The simple header writers call Put for their codes; the
// coefficient and macroblock-start writers collect theirs in a BlockBits, which passes them on 32
// bits at a time. A BlockBits takes over the word writer's pending bits when built and returns
// them in Flush, so nothing else may write to that writer in between. The block writers find the
// non-zero coefficients as a mask in scan order and look up each run and level in a table built at
// start-up, with an escape as fallback.
struct Vlc {
  uint8_t code;
  uint8_t len;
};

inline void Put(MpvEncContext* c, uint32_t v, int n) { c->k.putbits(&c->s.bw, v, n); }

// macroblock_address_increment 1..33
const Vlc kAddrInc[33] = {
    {1, 1},   {3, 3},   {2, 3},   {3, 4},   {2, 4},   {3, 5},   {2, 5},
    {7, 7},   {6, 7},   {11, 8},  {10, 8},  {9, 8},   {8, 8},   {7, 8},
    {6, 8},   {23, 10}, {22, 10}, {21, 10}, {20, 10}, {19, 10}, {18, 10},
    {35, 11}, {34, 11}, {33, 11}, {32, 11}, {31, 11}, {30, 11}, {29, 11},
    {28, 11}, {27, 11}, {26, 11}, {25, 11}, {24, 11}};

// macroblock_type by picture type, indexed by the flag set (0..31)
Vlc MbTypeCode(int pict_type, int flags) {
  if (pict_type == I_TYPE) {
    if (flags == (MB_INTRA | MB_QUANT)) return {1, 2};
    return {1, 1};
  }
  if (pict_type == P_TYPE) {
    switch (flags) {
      case MB_FORWARD | MB_PATTERN: return {1, 1};
      case MB_PATTERN: return {1, 2};
      case MB_FORWARD: return {1, 3};
      case MB_INTRA: return {3, 5};
      case MB_FORWARD | MB_PATTERN | MB_QUANT: return {2, 5};
      case MB_PATTERN | MB_QUANT: return {1, 5};
      case MB_INTRA | MB_QUANT: return {1, 6};
      // Length 0 marks a flag set without a code; both callers test len and then write no type
      // bits.
      default: return {0, 0};
    }
  }
  switch (flags) {
    case MB_FORWARD | MB_BACKWARD: return {2, 2};
    case MB_FORWARD | MB_BACKWARD | MB_PATTERN: return {3, 2};
    case MB_BACKWARD: return {2, 3};
    case MB_BACKWARD | MB_PATTERN: return {3, 3};
    case MB_FORWARD: return {2, 4};
    case MB_FORWARD | MB_PATTERN: return {3, 4};
    case MB_INTRA: return {3, 5};
    case MB_FORWARD | MB_BACKWARD | MB_PATTERN | MB_QUANT: return {2, 5};
    case MB_FORWARD | MB_PATTERN | MB_QUANT: return {3, 6};
    case MB_BACKWARD | MB_PATTERN | MB_QUANT: return {2, 6};
    case MB_INTRA | MB_QUANT: return {1, 6};
    default: return {0, 0};
  }
}

// Indexed by the six-bit pattern itself: pattern 60 finds {0x07, 3}, written as 111.
const Vlc kCbp[64] = {
    {0x01, 9}, {0x0b, 5}, {0x09, 5}, {0x0d, 6}, {0x0d, 4}, {0x17, 7},
    {0x13, 7}, {0x1f, 8}, {0x0c, 4}, {0x16, 7}, {0x12, 7}, {0x1e, 8},
    {0x13, 5}, {0x1b, 8}, {0x17, 8}, {0x13, 8}, {0x0b, 4}, {0x15, 7},
    {0x11, 7}, {0x1d, 8}, {0x11, 5}, {0x19, 8}, {0x15, 8}, {0x11, 8},
    {0x0f, 6}, {0x0f, 8}, {0x0d, 8}, {0x03, 9}, {0x0f, 5}, {0x0b, 8},
    {0x07, 8}, {0x07, 9}, {0x0a, 4}, {0x14, 7}, {0x10, 7}, {0x1c, 8},
    {0x0e, 6}, {0x0e, 8}, {0x0c, 8}, {0x02, 9}, {0x10, 5}, {0x18, 8},
    {0x14, 8}, {0x10, 8}, {0x0e, 5}, {0x0a, 8}, {0x06, 8}, {0x06, 9},
    {0x12, 5}, {0x1a, 8}, {0x16, 8}, {0x12, 8}, {0x0d, 5}, {0x09, 8},
    {0x05, 8}, {0x05, 9}, {0x0c, 5}, {0x08, 8}, {0x04, 8}, {0x04, 9},
    {0x07, 3}, {0x0a, 5}, {0x08, 5}, {0x0c, 6}};

// Indexed by the magnitude 0..16 of the motion code. The sign is not in the entry; the writers add
// it as one more bit, except for 0.
const Vlc kMotion[17] = {{1, 1},  {1, 2},   {1, 3},   {1, 4},   {3, 6},
                         {5, 7},  {4, 7},   {3, 7},   {11, 9},  {10, 9},
                         {9, 9},  {17, 10}, {16, 10}, {15, 10}, {14, 10},
                         {13, 10}, {12, 10}};

// The DC codes reach 10 bits (1022 for chroma), too wide for the 8-bit code of Vlc.
struct Vlc16 {
  uint16_t code;
  uint8_t len;
};
// Indexed by the number of bits in the magnitude of the DC difference, not by the difference. The
// last index is 11, which is why the writers limit the size to it.
const Vlc16 kDcLuma[12] = {{4, 3},   {0, 2},   {1, 2},    {5, 3},
                           {6, 3},   {14, 4},  {30, 5},   {62, 6},
                           {126, 7}, {254, 8}, {510, 9},  {511, 9}};
const Vlc16 kDcChroma[12] = {{0, 2},    {1, 2},    {2, 2},     {6, 3},
                             {14, 4},   {30, 5},   {62, 6},    {126, 7},
                             {254, 8},  {510, 9},  {1022, 10}, {1023, 10}};

// DCT coefficients table zero: runs 0 and 1, levels 1..40 (len 0: no code)
const Vlc kDct01[2][40] = {
    {{0x03, 2},  {0x04, 4},  {0x05, 5},  {0x06, 7},  {0x26, 8},  {0x21, 8},
     {0x0a, 10}, {0x1d, 12}, {0x18, 12}, {0x13, 12}, {0x10, 12}, {0x1a, 13},
     {0x19, 13}, {0x18, 13}, {0x17, 13}, {0x1f, 14}, {0x1e, 14}, {0x1d, 14},
     {0x1c, 14}, {0x1b, 14}, {0x1a, 14}, {0x19, 14}, {0x18, 14}, {0x17, 14},
     {0x16, 14}, {0x15, 14}, {0x14, 14}, {0x13, 14}, {0x12, 14}, {0x11, 14},
     {0x10, 14}, {0x18, 15}, {0x17, 15}, {0x16, 15}, {0x15, 15}, {0x14, 15},
     {0x13, 15}, {0x12, 15}, {0x11, 15}, {0x10, 15}},
    {{0x03, 3},  {0x06, 6},  {0x25, 8},  {0x0c, 10}, {0x1b, 12}, {0x16, 13},
     {0x15, 13}, {0x1f, 15}, {0x1e, 15}, {0x1d, 15}, {0x1c, 15}, {0x1b, 15},
     {0x1a, 15}, {0x19, 15}, {0x13, 16}, {0x12, 16}, {0x11, 16}, {0x10, 16},
     {0, 0},     {0, 0},     {0, 0},     {0, 0},     {0, 0},     {0, 0},
     {0, 0},     {0, 0},     {0, 0},     {0, 0},     {0, 0},     {0, 0},
     {0, 0},     {0, 0},     {0, 0},     {0, 0},     {0, 0},     {0, 0},
     {0, 0},     {0, 0},     {0, 0},     {0, 0}}};

// runs 2..31, levels 1..5
const Vlc kDct2[30][5] = {
    {{0x05, 4}, {0x04, 7}, {0x0b, 10}, {0x14, 12}, {0x14, 13}},
    {{0x07, 5}, {0x24, 8}, {0x1c, 12}, {0x13, 13}, {0, 0}},
    {{0x06, 5}, {0x0f, 10}, {0x12, 12}, {0, 0}, {0, 0}},
    {{0x07, 6}, {0x09, 10}, {0x12, 13}, {0, 0}, {0, 0}},
    {{0x05, 6}, {0x1e, 12}, {0x14, 16}, {0, 0}, {0, 0}},
    {{0x04, 6}, {0x15, 12}, {0, 0}, {0, 0}, {0, 0}},
    {{0x07, 7}, {0x11, 12}, {0, 0}, {0, 0}, {0, 0}},
    {{0x05, 7}, {0x11, 13}, {0, 0}, {0, 0}, {0, 0}},
    {{0x27, 8}, {0x10, 13}, {0, 0}, {0, 0}, {0, 0}},
    {{0x23, 8}, {0x1a, 16}, {0, 0}, {0, 0}, {0, 0}},
    {{0x22, 8}, {0x19, 16}, {0, 0}, {0, 0}, {0, 0}},
    {{0x20, 8}, {0x18, 16}, {0, 0}, {0, 0}, {0, 0}},
    {{0x0e, 10}, {0x17, 16}, {0, 0}, {0, 0}, {0, 0}},
    {{0x0d, 10}, {0x16, 16}, {0, 0}, {0, 0}, {0, 0}},
    {{0x08, 10}, {0x15, 16}, {0, 0}, {0, 0}, {0, 0}},
    {{0x1f, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{0x1a, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{0x19, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{0x17, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{0x16, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{0x1f, 13}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{0x1e, 13}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{0x1d, 13}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{0x1c, 13}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{0x1b, 13}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{0x1f, 16}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{0x1e, 16}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{0x1d, 16}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{0x1c, 16}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{0x1b, 16}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}};

// Writes the size of the difference, then that many bits of its value. Negative values go out as
// val + 2^size - 1, so a leading 0 bit tells the sign: 5 has size 3 and gives 101, while -3 has
// size 2 and gives 00 (-3 + 4 - 1 = 0).
void PutDc(MpvEncContext* c, const Vlc16* tab, int val) {
  int absval = std::abs(val);
  int size = 0;
  while (absval) {
    absval >>= 1;
    size++;
  }
  if (size > 11) size = 11;
  Put(c, tab[size].code, tab[size].len);
  if (size != 0) {
    if (val >= 0)
      absval = val;
    else
      absval = val + (1 << size) - 1;
    Put(c, static_cast<uint32_t>(absval), size);
  }
}
}  // namespace

// Distances above 33 have no code of their own, so each 33 goes out first as an 11-bit escape: 70
// gives two escapes and then the code for 4. Values below 1 are written as 1 to keep the index
// inside the table.
void MpvVlc_PutAddressIncrement(MpvEncContext* c, int inc) {
  while (inc > 33) {
    Put(c, 0x08, 11);
    inc -= 33;
  }
  if (inc < 1) inc = 1;
  Put(c, kAddrInc[inc - 1].code, kAddrInc[inc - 1].len);
}

void MpvVlc_PutMacroblockType(MpvEncContext* c, int pict_type, int mb_type) {
  Vlc v = MbTypeCode(pict_type, mb_type);
  if (v.len) Put(c, v.code, v.len);
}

void MpvVlc_PutCodedBlockPattern(MpvEncContext* c, int cbp) {
  Put(c, kCbp[cbp & 63].code, kCbp[cbp & 63].len);
}

// The sign bit follows only a non-zero code, since the one-bit code for 0 is complete by itself.
// Magnitudes are limited to 16, the last table index.
void MpvVlc_PutMotionCode(MpvEncContext* c, int motion_code) {
  int abscode = motion_code >= 0 ? motion_code : -motion_code;
  if (abscode > 16) abscode = 16;
  Put(c, kMotion[abscode].code, kMotion[abscode].len);
  if (motion_code != 0) Put(c, motion_code < 0 ? 1 : 0, 1);
}

// f_code must be at least 1, because r_size is a shift count. With f_code 2 the range is -32..31,
// so a difference of 40 wraps by 64 to -24. temp is then 24 + 2 - 1 = 25, which gives motion code
// -12 and residual 1: the ten-bit code 16, sign 1 and residual 1 go out as the value 67 in 12
// bits.
void MpvVlc_PutMotionVector(MpvEncContext* c, int dmv, int f_code) {
  int r_size = f_code - 1;
  int f = 1 << r_size;
  int vmin = -16 * f;
  int vmax = 16 * f - 1;
  int dv = 32 * f;
  // Vectors count modulo dv, so a difference outside the range is brought back by one period. A
  // single step is enough only while dmv is at most one period outside.
  if (dmv > vmax)
    dmv -= dv;
  else if (dmv < vmin)
    dmv += dv;
  // Adding f - 1 before the shift rounds the magnitude up, so a non-zero dmv gets a motion code of
  // at least 1 and the largest magnitude, 16 * f, gives exactly 16.
  int temp = (dmv < 0 ? -dmv : dmv) + f - 1;
  int motion_code = temp >> r_size;
  if (dmv < 0) motion_code = -motion_code;
  int motion_residual = temp & (f - 1);
  // the motion code, its sign and the residual in one write
  const int abscode = motion_code == 0 ? 0 : (temp >> r_size > 16 ? 16 : temp >> r_size);
  uint32_t bits = kMotion[abscode].code;
  int len = kMotion[abscode].len;
  // Motion code 0 carries neither sign nor residual, and with r_size 0 there is no residual field
  // to append.
  if (motion_code != 0) {
    bits = (bits << 1) | (motion_code < 0 ? 1u : 0u);
    len++;
    if (r_size != 0) {
      bits = (bits << r_size) | static_cast<uint32_t>(motion_residual);
      len += r_size;
    }
  }
  Put(c, bits, len);
}

// Only the sign of dmv matters: zero gives 0, positive gives 10 and negative gives 11.
void MpvVlc_PutDualPrime(MpvEncContext* c, int dmv) {
  if (dmv == 0)
    Put(c, 0, 1);
  else if (dmv > 0)
    Put(c, 2, 2);
  else
    Put(c, 3, 2);
}

void MpvVlc_PutLumaDc(MpvEncContext* c, int val) { PutDc(c, kDcLuma, val); }
void MpvVlc_PutChromaDc(MpvEncContext* c, int val) { PutDc(c, kDcChroma, val); }

namespace {
// Codes of a block collected in a word. With the word writer they join its
// word being filled and go into its buffer a whole word at a time; other
// writers take them 32 bits a call.
struct BlockBits {
  // Right-aligned, newest bits lowest. At most 31 bits wait between adds, so 32 more make 63 and
  // still fit.
  uint64_t acc;
  int n;  // bits in acc, below 32 between adds
  MpvEncContext* c;
  MpvBitWriter* w;  // the word writer, else null
  explicit BlockBits(MpvEncContext* ctx) : c(ctx) {
    if (ctx->k.putbits == MpvWordWriter_PutBits) {
      w = &ctx->s.bw;
      // The word writer keeps its bits at the top of word with free_bits unused below them;
      // shifting down gives the right-aligned form. With 20 bits free, 12 are taken over. The
      // 64-bit cast keeps the shift by 32 for an empty word defined.
      n = 32 - w->free_bits;
      acc = static_cast<uint64_t>(w->word) >> w->free_bits;
    } else {
      w = nullptr;
      n = 0;
      acc = 0;
    }
  }
  inline void Add(uint32_t code, int len) {  // len <= 32, code < 2^len
    // Bits of code above len would be ORed into codes already collected.
    acc = (acc << len) | code;
    n += len;
    // The oldest 32 bits go out and the newer ones stay: with 30 bits held and a 5-bit code added,
    // n becomes 3, acc >> 3 is written and the mask keeps the last 3 bits.
    if (n >= 32) {
      n -= 32;
      const uint32_t v = static_cast<uint32_t>(acc >> n);
      if (w)
        MpvWordWriter_PutWord(w, v);
      else
        Put(c, v, 32);
      acc &= (1ull << n) - 1;
    }
  }
  // Has to be the last step, since until then the pending bits are up to date only in acc. n is at
  // most 31 here, so free_bits ends up in 1..32.
  inline void Flush() {
    if (w) {
      w->word = static_cast<uint32_t>(acc << (32 - n));
      w->free_bits = 32 - n;
    } else if (n > 0) {
      Put(c, static_cast<uint32_t>(acc), n);
    }
    n = 0;
    acc = 0;
  }
};

// Every (run, level) with a code of its own, for run < 64 and level 1..40:
// the code shifted left by one for the sign above the length with the sign
// bit (0: escape).
struct AcCodes {
  // The rows for runs 32..63 stay zero, so those runs take the escape without a test of their own.
  uint32_t e[64][40] = {};
  AcCodes() {
    for (int run = 0; run < 32; run++)
      for (int level = 1; level <= 40; level++) {
        const Vlc* v = nullptr;
        if (run < 2)
          v = &kDct01[run][level - 1];
        else if (level <= 5)
          v = &kDct2[run - 2][level - 1];
        // For run 0 and level 1 the code 3 of 2 bits is stored as (3 << 9) | 3: above the low byte
        // stands 110, with its last bit free for the sign, and the low byte holds the length 3.
        if (v && v->len)
          e[run][level - 1] = (static_cast<uint32_t>(v->code) << 9) | (v->len + 1u);
      }
  }
};
const AcCodes kAcCodes;

// The escape of (run, val) as its code above its length (at most 28 bits).
__attribute__((noinline)) uint64_t EscapeCode(int mpeg1, int run, int val) {
  // The six-bit escape 000001 followed by the six-bit run: run 5 gives 0x45.
  const uint64_t escape = (1u << 6) | static_cast<uint32_t>(run);
  const uint64_t low = static_cast<uint32_t>(val) & 0xffu;
  // The level is a 12-bit two's complement number here: run 5 and val 50 give 0x45032. The result
  // needs 64 bits because the 28-bit form below plus its length byte takes 36.
  if (!mpeg1) return (((escape << 12) | (static_cast<uint32_t>(val) & 0xfffu)) << 8) | 24;
  // MPEG-1: levels beyond +-127 take 16 bits, the first byte 0 or 0x80
  if (val > 127) return (((escape << 16) | low) << 8) | 28;
  // -128 must take this long form, as its byte 0x80 is the one that announces a long negative
  // level. Run 5 and val -130 give 0x45807e.
  if (val < -127) return (((escape << 16) | 0x8000u | low) << 8) | 28;
  return (((escape << 8) | low) << 8) | 20;
}

inline void AddEscape(BlockBits& b, int mpeg1, int run, int val) {
  const uint64_t e = EscapeCode(mpeg1, run, val);
  b.Add(static_cast<uint32_t>(e >> 8), static_cast<int>(e & 0xffu));
}

// One coefficient (0 <= run < 64, val != 0) with its sign, or its escape.
inline void AddCoefficient(BlockBits& b, int mpeg1, int run, int val) {
  const unsigned level = static_cast<unsigned>(val < 0 ? -val : val);
  // The unsigned comparison rejects levels above 40 and also level 0, which wraps to a huge
  // number, so the index stays in the row.
  const uint32_t e = level - 1u < 40u ? kAcCodes.e[run][level - 1] : 0u;
  if (e) {
    // The top bit of val fills the free sign bit: with run 0, 1 gives 110 and -1 gives 111.
    b.Add((e >> 8) | (static_cast<uint32_t>(val) >> 31), static_cast<int>(e & 0xffu));
    return;
  }
  AddEscape(b, mpeg1, run, val);
}

// As the first coefficient, run 0 with level 1 shrinks to two bits, 10 or 11. Anywhere later 10
// means end of block, so this form is valid only at the start of a non-intra block.
inline void AddFirstCoefficient(BlockBits& b, int mpeg1, int run, int val) {
  if (run == 0 && (val == 1 || val == -1))
    b.Add(val < 0 ? 3 : 2, 2);
  else
    AddCoefficient(b, mpeg1, run, val);
}
}  // namespace

// Each call takes over and returns the writer's pending bits, so it can be mixed with the writers
// that use Put. Runs outside 0..63 must not reach the table, which has 64 rows.
void MpvVlc_PutCoefficient(MpvEncContext* c, int run, int val) {
  BlockBits b(c);
  if (run >= 0 && run < 64)
    AddCoefficient(b, c->s.mpeg1, run, val);
  else
    AddEscape(b, c->s.mpeg1, run, val);
  b.Flush();
}

void MpvVlc_PutFirstCoefficient(MpvEncContext* c, int run, int val) {
  BlockBits b(c);
  if (run >= 0 && run < 64)
    AddFirstCoefficient(b, c->s.mpeg1, run, val);
  else
    AddEscape(b, c->s.mpeg1, run, val);
  b.Flush();
}

// Writes the fields in the order the stream needs them, with the same address and type codes as
// the separate writers. A negative motion_type, dct_type or quant_code means the field is absent
// and takes no bits.
void MpvVlc_PutMacroblockStart(MpvEncContext* c, int inc, int pict_type, int mb_type,
                               int motion_type, int dct_type, int quant_code) {
  BlockBits b(c);
  while (inc > 33) {
    b.Add(0x08, 11);
    inc -= 33;
  }
  if (inc < 1) inc = 1;
  b.Add(kAddrInc[inc - 1].code, kAddrInc[inc - 1].len);
  const Vlc v = MbTypeCode(pict_type, mb_type);
  if (v.len) b.Add(v.code, v.len);
  if (motion_type >= 0) b.Add(static_cast<uint32_t>(motion_type) & 3u, 2);
  if (dct_type >= 0) b.Add(static_cast<uint32_t>(dct_type) & 1u, 1);
  if (quant_code >= 0) b.Add(static_cast<uint32_t>(quant_code) & 31u, 5);
  b.Flush();
}

namespace {
// Position in scan order of every coefficient.
struct InverseScan {
  uint8_t zigzag[64], alt[64];
  InverseScan() {
    // If scan position n holds the coefficient at row-major index p, entry p becomes n. The scan
    // tables are read during static initialisation, so they must be constant data that is ready by
    // then.
    for (int n = 0; n < 64; n++) {
      zigzag[g_mpvZigzag[n]] = static_cast<uint8_t>(n);
      alt[g_mpvAltScan[n]] = static_cast<uint8_t>(n);
    }
  }
};
const InverseScan kInverseScan;

// Bit i set when coefficient i (row-major) is not zero.
inline uint64_t NonZeroMask(const int16_t* blk) {
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  uint64_t zero = 0;
  for (int k = 0; k < 4; k++) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 16 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 16 * k + 8));
    // Packing narrows each 16-bit 0 or -1 to a byte of the same value, so one movemask yields 16
    // flags in coefficient order.
    const __m128i e = _mm_packs_epi16(_mm_cmpeq_epi16(a, z), _mm_cmpeq_epi16(b, z));
    zero |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(e))) << (16 * k);
  }
  // The flags mark zeros up to here; inverted, they equal the mask of the scalar loop below.
  return ~zero;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; i++) mask |= static_cast<uint64_t>(blk[i] != 0) << i;
  return mask;
#endif
}

// Bit n set when coefficient n in scan order is not zero.
inline uint64_t NonZeroInScanOrder(const int16_t* blk, int altscan) {
  const uint8_t* inv = altscan ? kInverseScan.alt : kInverseScan.zigzag;
  uint64_t raster = NonZeroMask(blk), mask = 0;
  // One round per non-zero coefficient: take the lowest set bit, map its index and clear it. The
  // loop condition also keeps 0 away from __builtin_ctzll, whose result is undefined for it.
  while (raster) {
    mask |= 1ull << inv[__builtin_ctzll(raster)];
    raster &= raster - 1;
  }
  return mask;
}
}  // namespace

void MpvVlc_PutIntraBlock(MpvEncContext* c, const int16_t* blk, int cc) {
  // The predictor becomes this block's DC at once, so the blocks of a component must be coded once
  // each and in stream order.
  int dct_diff = blk[0] - c->s.dc_dct_pred[cc];
  c->s.dc_dct_pred[cc] = blk[0];
  BlockBits b(c);
  {
    // the DC difference: its size code, then its bits (as PutDc writes them)
    const Vlc16* tab = cc == 0 ? kDcLuma : kDcChroma;
    const int absval = dct_diff < 0 ? -dct_diff : dct_diff;
    // The size is the bit length: 5 gives 32 - 29 = 3. Zero is handled apart because __builtin_clz
    // is undefined for it.
    int size = absval ? 32 - __builtin_clz(static_cast<unsigned>(absval)) : 0;
    if (size > 11) size = 11;
    b.Add(tab[size].code, tab[size].len);
    // The mask keeps the value within size bits even where the size was cut to 11, as Add
    // requires.
    if (size != 0)
      b.Add(static_cast<uint32_t>(dct_diff >= 0 ? dct_diff : dct_diff + (1 << size) - 1) &
                ((1u << size) - 1u),
            size);
  }
  const uint8_t* scan = c->s.altscan ? g_mpvAltScan : g_mpvZigzag;
  const int mpeg1 = c->s.mpeg1;
  // from the second coefficient on, each non-zero one after its run of zeros
  uint64_t left = NonZeroInScanOrder(blk, c->s.altscan) & ~1ull;
  // Scan position after the last coded coefficient, so n - next is the number of zeros skipped. It
  // starts at 1 because the DC is already written: a first non-zero coefficient at position 4 has
  // run 3.
  int next = 1;
  while (left) {
    const int n = __builtin_ctzll(left);
    left &= left - 1;
    AddCoefficient(b, mpeg1, n - next, blk[scan[n]]);
    next = n + 1;
  }
  // End of block, the bits 10.
  b.Add(2, 2);
  b.Flush();
}

void MpvVlc_PutNonIntraBlock(MpvEncContext* c, const int16_t* blk) {
  const uint8_t* scan = c->s.altscan ? g_mpvAltScan : g_mpvZigzag;
  const int mpeg1 = c->s.mpeg1;
  uint64_t left = NonZeroInScanOrder(blk, c->s.altscan);
  BlockBits b(c);
  if (left) {
    int n = __builtin_ctzll(left);
    left &= left - 1;
    // Nothing is coded before this coefficient, so its run is its scan position. The intra writer
    // cannot use the short first code, because there the DC comes first.
    AddFirstCoefficient(b, mpeg1, n, blk[scan[n]]);
    int next = n + 1;
    while (left) {
      n = __builtin_ctzll(left);
      left &= left - 1;
      AddCoefficient(b, mpeg1, n - next, blk[scan[n]]);
      next = n + 1;
    }
  }
  b.Add(2, 2);
  b.Flush();
}
