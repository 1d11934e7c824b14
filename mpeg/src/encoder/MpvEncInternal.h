// Internal state and operations of the video encoder, shared by its units and
// by the encoder's own tests and benchmark. Not for other callers: use
// MpvEnc.h. Every operation works on the encoder context it is given.
#pragma once

#include <mpeg/MpvEnc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct MpvEncContext;

// ---------------------------------------------------------------------------
// Parameter block (kept between opens).

struct MpvMotionEntry {
  int forw_hor_f_code, forw_vert_f_code, sxf, syf;
  int back_hor_f_code, back_vert_f_code, sxb, syb;
};

struct MpvEncParams {
  int writer_flag;
  char id_string[256];
  char names[5][256];
  int input_type;
  int nframes;
  int frame0;
  int tc_hours, tc_minutes, tc_seconds, tc_pictures;
  int N;
  int M;
  int mpeg1;
  int fieldpic;
  int horizontal_size;
  int vertical_size;
  int aspect_index;
  int frame_rate_index;
  double bit_rate;
  int vbv_buffer_size;
  int low_delay;
  int constrparms;
  int profile;
  int level;
  int prog_seq;
  int chroma_format;
  int video_format;
  int color_primaries;
  int transfer_characteristics;
  int matrix_coefficients;
  int display_horizontal_size;
  int display_vertical_size;
  int dc_prec;
  int topfirst;
  int frame_pred_dct_tab[3];
  int conceal_tab[3];
  int qscale_tab[3];
  int intravlc_tab[3];
  int altscan_tab[3];
  int repeatfirst;
  int prog_frame;
  int unused[10];
  int mux_type;
  int search_mode;
  int repeat_header;
  MpvMotionEntry motion[4];
};

// ---------------------------------------------------------------------------
// Macroblock record.

enum {
  MB_INTRA = 1,
  MB_PATTERN = 2,
  MB_BACKWARD = 4,
  MB_FORWARD = 8,
  MB_QUANT = 16
};
enum { MC_FIELD = 1, MC_FRAME = 2, MC_DMV = 3 };
enum { I_TYPE = 1, P_TYPE = 2, B_TYPE = 3 };

struct MpvMbInfo {
  int32_t mb_type;
  int32_t motion_type;
  int32_t dct_type;
  int32_t mquant;
  int32_t MV[2][2][2];
  int32_t mv_field_sel[2][2];
  int32_t dmvector[2];
  double act;
};

// ---------------------------------------------------------------------------
// Bit writers.

struct MpvBitWriter {
  uint8_t* buffer;  // 128 KB, both writers
  uint32_t word;    // word writer: the word being filled and its free bits
  int32_t free_bits;
  int32_t words;    // word writer: whole words in the buffer
  uint64_t bytes_out;
  uint32_t outbyte;
  int32_t bytes;
  int32_t outcnt;
  uint32_t pos_low, pos_high;
  uint64_t bitcount;
  int fd;
  int error;
  // word writer: the buffer's size in words, and the mark that Rewind goes
  // back to (hold_word < 0: none). Held words stay in the buffer.
  int32_t capacity_words;
  int32_t hold_word;
  uint32_t hold_value;
  int32_t hold_free_bits;
  uint64_t hold_bytes_out;
};

int MpvBitWriter_Open(MpvBitWriter* w, const char* path);
void MpvBitWriter_PutBits(MpvBitWriter* w, uint32_t value, int n);
void MpvBitWriter_Align(MpvBitWriter* w);
uint64_t MpvBitWriter_BitCount(MpvBitWriter* w);
void MpvBitWriter_Close(MpvBitWriter* w);
// Save keeps a copy of the buffer in snapshot (128 KB); Restore brings it back.
void MpvBitWriter_Save(MpvBitWriter* w, MpvBitWriter* save, uint8_t* snapshot);
void MpvBitWriter_Restore(MpvBitWriter* w, MpvBitWriter* save,
                          const uint8_t* snapshot);

int MpvWordWriter_Open(MpvBitWriter* w, const char* path);
void MpvWordWriter_PutBits(MpvBitWriter* w, uint32_t value, int n);
void MpvWordWriter_Align(MpvBitWriter* w);
uint64_t MpvWordWriter_BitCount(MpvBitWriter* w);
void MpvWordWriter_Close(MpvBitWriter* w);
// Appends a whole word after the filled ones; the word being filled (word,
// free_bits) is the caller's to keep.
void MpvWordWriter_PutWord(MpvBitWriter* w, uint32_t v);
// Marks the position: what is written after it can be taken back with
// Rewind (any number of times) until Release.
void MpvWordWriter_Hold(MpvBitWriter* w);
void MpvWordWriter_Rewind(MpvBitWriter* w);
void MpvWordWriter_Release(MpvBitWriter* w);

// ---------------------------------------------------------------------------
// Kernel table.

struct MpvKernels {
  void (*fdct)(int16_t* block);
  // two blocks one after the other, of sample differences (-255..255)
  void (*fdct_pair)(int16_t* blocks);
  void (*idct)(int16_t* block);
  int (*quant_intra)(const int16_t* src, int16_t* dst, int dc_prec,
                     const uint8_t* matrix, const uint16_t* recip, int mq,
                     int mpeg1);
  int (*quant_non_intra)(const int16_t* src, int16_t* dst, const uint8_t* matrix,
                         const uint16_t* recip, int mq, int mpeg1);
  // quant_non_intra on n blocks one after another; bit n - 1 - k of the
  // result tells whether block k has a level
  int (*quant_non_intra_blocks)(const int16_t* src, int16_t* dst, int n, const uint8_t* matrix,
                                const uint16_t* recip, int mq, int mpeg1);
  void (*dequant_intra)(const int16_t* src, int16_t* dst, int dc_prec,
                        const uint8_t* matrix, int mq, int mpeg1);
  void (*dequant_non_intra)(const int16_t* src, int16_t* dst,
                            const uint8_t* matrix, int mq, int mpeg1);
  void (*sub_pred)(const uint8_t* pred, const uint8_t* cur, int stride,
                   int16_t* block);
  // sub_pred of (pred0, cur0) into blocks and of (pred1, cur1) into
  // blocks + 64, then fdct_pair
  void (*sub_fdct_pair)(const uint8_t* pred0, const uint8_t* cur0, const uint8_t* pred1,
                        const uint8_t* cur1, int stride, int16_t* blocks);
  void (*add_pred)(const uint8_t* pred, uint8_t* cur, int stride,
                   const int16_t* block);
  // idct of block (left changed), then add_pred into cur
  void (*idct_add)(int16_t* block, const uint8_t* pred, uint8_t* cur, int stride);
  void (*pred_comp)(const uint8_t* src, uint8_t* dst, int stride, int w, int h,
                    int x, int y, int dx, int dy, int average);
  int (*sad)(const uint8_t* ref, const uint8_t* cur, int stride, int hx,
             int hy, int h, int limit);
  int (*sqe)(const uint8_t* ref, const uint8_t* cur, int stride, int hx,
             int hy, int h);
  // Whole-sample distances of cur (16 x h) from ref + k for k = 0..7 (reads
  // 23 columns of ref), exact.
  void (*sad_row8)(const uint8_t* ref, const uint8_t* cur, int stride, int h,
                   int* out);
  // Whole-sample distances of cur (16 x h) from ref + k into out[k] and from
  // ref + gap + k into out[8 + k], k = 0..7, gap 8 or 16 (reads gap + 23
  // columns of ref), exact; returns the bits of those below limit.
  // Distances of cur (16 x h) from the nine predictions half a sample or
  // none from ref (out[3 * (dy + 1) + dx + 1], dx, dy = -1..1 half samples);
  // reads columns -1..16 and lines -1..h of ref.
  void (*sad_half9)(const uint8_t* ref, const uint8_t* cur, int stride, int h, int* out);
  unsigned (*sad_row16)(const uint8_t* ref, const uint8_t* cur, int stride, int h, int gap,
                        int limit, int* out);
  // Whole-sample distances of cur from refs[0..n): each exact when below
  // limit, else some value not below it.
  void (*sad_multi)(const uint8_t* const* refs, int n, const uint8_t* cur, int stride,
                    int h, int limit, int* out);
  int (*bisad)(const uint8_t* pf, const uint8_t* pb, const uint8_t* cur,
               int stride, int hxf, int hyf, int hxb, int hyb, int h);
  int (*bisqe)(const uint8_t* pf, const uint8_t* pb, const uint8_t* cur,
               int stride, int hxf, int hyf, int hxb, int hyb, int h);
  int (*variance)(const uint8_t* p, int stride);
  // hint: a displacement (whole samples) worth trying first, or null.
  int (*search)(MpvEncContext* c, const uint8_t* org, const uint8_t* ref, const uint8_t* blk,
                int stride, int i0, int j0, int sx, int sy, int h, int xmax,
                int ymax, int* iminp, int* jminp, const int* hint);
  int (*wopen)(MpvBitWriter* w, const char* path);
  void (*putbits)(MpvBitWriter* w, uint32_t value, int n);
  void (*align)(MpvBitWriter* w);
  uint64_t (*bitcount)(MpvBitWriter* w);
  void (*wclose)(MpvBitWriter* w);
};


// ---------------------------------------------------------------------------
// Live encoder state.

struct MpvAreaSums {
  const uint8_t* org;  // the plane (a field: its first line) and its stride
  int stride, hh;
  int16_t* sums;       // null: not measured for this picture
};
// Measures the area sums of the reference source planes that the picture's
// exhaustive searches look in (none for other searches).
void MpvEnc_MeasureSearchAreas(MpvEncContext* c);

constexpr int kRingFrames = 16;

struct MpvEncState {
  // live parameters
  int writer_mode;  // 1 CBR, 0 VBR
  char id_string[256];
  int N, M, nframes, frame0, tc0;
  int mpeg1, fieldpic, prog_seq, prog_frame, chroma_format;
  int horizontal_size, vertical_size;
  int aspectratio, frame_rate_code;
  double frame_rate, bit_rate;
  int vbv_buffer_size, low_delay, constrparms, profile, level;
  int video_format, color_primaries, transfer_characteristics,
      matrix_coefficients;
  int display_horizontal_size, display_vertical_size;
  int dc_prec, topfirst, repeatfirst;
  int frame_pred_dct_tab[3], conceal_tab[3], qscale_tab[3], intravlc_tab[3],
      altscan_tab[3];
  int mux_type, search_mode, repeat_header;
  MpvMotionEntry motion_data[16];
  int load_iquant, load_niquant;
  uint8_t intra_q[64], inter_q[64];
  uint16_t i_intra_q[64], i_inter_q[64];
  int vbr_quant_code;  // fixed quantiser_scale_code of VBR mode
  int vbr_initial_code;
  // VBR mode: the GOP's quantiser_scale_code as a real number (its pictures'
  // codes average it), the pictures of the GOP coded so far, and the one the
  // next GOP starts with (0: the initial code).
  double vbr_scale;
  int vbr_pictures;
  double vbr_next_scale;
  // How the bits fall as the quantiser rises (bits ~ scale^-alpha, 0: not
  // yet measured), learnt from the GOPs coded again, and the GOP's attempt
  // before the last (scale 0: none).
  double vbr_alpha;
  double vbr_tried_scale, vbr_tried_bits;

  // geometry
  int mb_width, mb_height, mb_height2;
  int width, height, chrom_width, chrom_height;
  int width2, height2, chrom_width2;
  int block_count;
  int frame_bytes;

  // frame stores
  uint8_t* stores[6];
  uint8_t* oldorgframe[3];
  uint8_t* neworgframe[3];
  uint8_t* oldrefframe[3];
  uint8_t* newrefframe[3];
  uint8_t* auxorgframe[3];
  uint8_t* auxframe[3];
  uint8_t* curorg[3];
  uint8_t* curref[3];

  // The current picture's prediction, macroblocks and blocks: one of two
  // sets, so that one picture is coded while the next one's rows are worked.
  uint8_t* predframe[3];
  MpvMbInfo* mbinfo;
  int16_t (*blocks)[64];
  uint8_t* pred_set[2][3];  // planes; [n][0] is the allocation
  MpvMbInfo* mbinfo_set[2];
  int16_t (*blocks_set[2])[64];
  // Exhaustive search: sums of 8 x hh samples of the reference source
  // pictures at every position, per picture (frame: hh 8, each field: hh 4),
  // row pitch the coded width; one allocation of six.
  MpvAreaSums area_sums[6];
  int16_t* area_store;
  // The coding's copy of the coefficients and types of the macroblocks it
  // may code again at a coarser quantiser (constant rate).
  int16_t (*blocks_backup)[64];
  int32_t* types_backup;
  uint8_t* clp_base;  // 1024 entries, index 0 = value -384
  uint8_t* clp;       // clp[v] for v in -384..639

  // per-picture parameters
  int pict_type, pict_struct, temp_ref;
  int forw_hor_f_code, forw_vert_f_code, back_hor_f_code, back_vert_f_code;
  int sxf, syf, sxb, syb;
  int frame_pred_dct, q_scale_type, intravlc, altscan;
  int search_divisor;

  // coding position
  int coding_index;
  int last_coded;
  int frames_in;
  int f_display;
  int f0;
  int end_start;  // first coding index coded by the end selection, -1 none

  // block coder
  int dc_dct_pred[3];

  // bit writer
  MpvBitWriter bw;

  // input ring: frame n in ring[n % ring_frames]. A GOP coded again reaches
  // back N + M - 1 frames before the frame that comes in; the slot of the
  // next frame is filled before the call that takes it. So the ring holds at
  // least N + M frames.
  uint8_t** ring;
  int ring_frames;

  // VBR snapshot
  MpvBitWriter bw_save;
  uint8_t* bw_snapshot_buffer;
  uint8_t* store_snapshot[6];
  MpvMotionEntry motion_snapshot[16];
  int dc_snapshot[3];
  int saved_index;
  int saved_f0;
  int64_t saved_rc_time[2];
  uint64_t gop_start_bits;
  double gop_budget;

  // optional access-unit info file
  FILE* info_file;

  int open;
  int fast;  // fast kernels chosen at this open: 0 plain, 1 SSE2, 2 AVX2

  // test hook: called after every picture with its display index and its
  // reconstruction planes (B pictures are reconstructed only when it is set),
  // on the thread that codes the pictures
  void (*recon_hook)(int display_index, uint8_t* const planes[3]);
};

extern const uint8_t g_mpvZigzag[64];
extern const uint8_t g_mpvAltScan[64];
extern const uint8_t g_mpvNonLinearQ[32];
extern const uint8_t g_mpvMapNonLinear[113];

// ---------------------------------------------------------------------------
// Operations.

int MpvEnc_SetError(MpvEncContext* c, const char* text);
int MpvEnc_SetParams(MpvEncContext* c, int muxType, int profile, int level, int N, int M,
                     int writerFlag, int bitRateKbit, int vbvBufferSize,
                     int searchMode, int width, int height, int videoFormat,
                     int frameRateIndex, int aspectIndex, int frameCount,
                     int customIntra, const BYTE* intraMatrix,
                     int customNonIntra, const BYTE* nonIntraMatrix,
                     int repeatHeader, int interlaced, int topFirst);
int MpvEnc_Initialise(MpvEncContext* c, int interlaced, int topFirst);
int MpvEnc_LoadParams(MpvEncContext* c, const MpvEncParams* p, int interlaced, int topFirst);
void MpvEnc_LoadMatrices(MpvEncContext* c);
int MpvEnc_CheckRanges(MpvEncContext* c);
int MpvEnc_CheckMotionTable(MpvEncContext* c);
int MpvEnc_CheckProfileLevel(MpvEncContext* c);
void MpvEnc_Shutdown(MpvEncContext* c);
void MpvEnc_SelectKernels(MpvEncContext* c, int fast);
int MpvEnc_DetectMmx(void);
extern const uint8_t g_mpvDefaultIntraInit[64];

// conversion
int MpvEnc_PrepareConversion(MpvEncContext* c);
void MpvEnc_ReleaseConversion(MpvEncContext* c);

// headers
void MpvEnc_PutSequenceHeader(MpvEncContext* c);
void MpvEnc_PutSequenceExtension(MpvEncContext* c);
void MpvEnc_PutDisplayExtension(MpvEncContext* c);
void MpvEnc_PutUserData(MpvEncContext* c, const char* text);
void MpvEnc_PutGopHeader(MpvEncContext* c, int frame, int closed);
int MpvEnc_TimeCode(MpvEncContext* c, int frame);
void MpvEnc_PutPictureHeader(MpvEncContext* c);
void MpvEnc_PutPictureCodingExtension(MpvEncContext* c);
void MpvEnc_PutSequenceEnd(MpvEncContext* c);
void MpvEnc_WriteSequenceStart(MpvEncContext* c);
int MpvEnc_WriteSequenceEnd(MpvEncContext* c);
int MpvEnc_BitRateValue(MpvEncContext* c);

// access-unit info file
void MpvAu_Begin(MpvEncContext* c);
int MpvAu_Active(MpvEncContext* c);
void MpvAu_SequenceHeader(MpvEncContext* c);
void MpvAu_GopHeader(MpvEncContext* c);
void MpvAu_Picture(MpvEncContext* c);
void MpvAu_ScanInfo(MpvEncContext* c);
void MpvAu_End(MpvEncContext* c);
void MpvAu_Summary(MpvEncContext* c, DWORD* summary, DWORD* count);

// rate control
struct MpvRcState {
  double r, avg_act;
  double Xi, Xp, Xb;
  double d0i, d0p, d0b, d;
  double R, T;
  uint64_t S0;
  int Ni, Np, Nb;
  double Qsum, actsum;
  int prev_mquant;
  double Tfloor, Tmax, Tlow;
  double vbv_duration;
  int64_t decoding_time, next_ip_delay;
  int vbv_delay;
  uint64_t largest_mb;  // bits of the largest macroblock of the picture
  // When the picture is coded again: a factor on its quantisers and the
  // smallest one (half a quantiser value).
  double qfactor, qfloor;
  int start_mquant;     // prev_mquant when the picture started
};
void MpvRc_InitSequence(MpvEncContext* c);
void MpvRc_InitGop(MpvEncContext* c, int np, int nb);
// The picture's macroblock activities are measured before (one row each).
// Sets the search divisor of the next picture.
void MpvRc_InitPicture(MpvEncContext* c);
void MpvRc_MeasureActivityRow(MpvEncContext* c, const uint8_t* frame, int mb_row);
double MpvRc_BlockVariance(const uint8_t* p, int lx);
int MpvRc_StartQuant(MpvEncContext* c);
int MpvRc_MacroblockQuant(MpvEncContext* c, int j);
void MpvRc_NoteQuant(MpvEncContext* c, int mquant);
// 1 when macroblock j and the ones after it must go without coefficients
// (intra blocks keep their DC) for the picture to be in the VBV buffer when
// it is decoded.
int MpvRc_MustDropCoefficients(MpvEncContext* c, int j);
// Starts the picture's macroblocks again with every quantiser scaled by
// factor and at least floor (half a quantiser value); the writer is back at the picture's
// first slice.
void MpvRc_RestartPicture(MpvEncContext* c, double factor, double floor);
// The largest quantiser of the picture's quantiser scale.
int MpvRc_LargestQuant(MpvEncContext* c);
void MpvRc_NoteMacroblock(MpvEncContext* c, uint64_t bits);
void MpvRc_UpdatePicture(MpvEncContext* c);
void MpvRc_VbvDelay(MpvEncContext* c);
void MpvRc_ResetVbv(MpvEncContext* c);

// variable-length coding
void MpvVlc_PutAddressIncrement(MpvEncContext* c, int inc);
void MpvVlc_PutMacroblockType(MpvEncContext* c, int pict_type, int mb_type);
// Address increment, type, then the motion type, DCT type and quantiser
// code of those given (>= 0), in one write.
void MpvVlc_PutMacroblockStart(MpvEncContext* c, int inc, int pict_type, int mb_type,
                               int motion_type, int dct_type, int quant_code);
void MpvVlc_PutCodedBlockPattern(MpvEncContext* c, int cbp);
void MpvVlc_PutMotionVector(MpvEncContext* c, int dmv, int f_code);
void MpvVlc_PutMotionCode(MpvEncContext* c, int motion_code);
void MpvVlc_PutDualPrime(MpvEncContext* c, int dmv);
void MpvVlc_PutIntraBlock(MpvEncContext* c, const int16_t* blk, int cc);
void MpvVlc_PutNonIntraBlock(MpvEncContext* c, const int16_t* blk);
void MpvVlc_PutLumaDc(MpvEncContext* c, int val);
void MpvVlc_PutChromaDc(MpvEncContext* c, int val);
void MpvVlc_PutFirstCoefficient(MpvEncContext* c, int run, int val);
void MpvVlc_PutCoefficient(MpvEncContext* c, int run, int val);

// macroblock coding loop
// One macroblock row each (rows are independent of one another).
void MpvEnc_ChooseDctTypeRow(MpvEncContext* c, const uint8_t* pred, const uint8_t* cur,
                             MpvMbInfo* mbi, int mb_row);
void MpvEnc_TransformRow(MpvEncContext* c, uint8_t* const pred[3], uint8_t* const cur[3],
                         MpvMbInfo* mbi, int16_t (*blocks)[64], int mb_row);
// Dequantises the row's levels and adds them to the prediction.
void MpvEnc_ReconstructRow(MpvEncContext* c, uint8_t* const pred[3], uint8_t* const cur[3],
                           MpvMbInfo* mbi, int16_t (*blocks)[64], int mb_row);
// Codes the picture (at constant rate after MpvRc_InitPicture); calls
// rowCoded(arg, row) when a macroblock row's levels, types and quantisers are
// final.
void MpvEnc_CodePicture(MpvEncContext* c, void (*rowCoded)(void*, int) = nullptr,
                        void* arg = nullptr);
void MpvEnc_WriteMotionVectors(MpvEncContext* c, const int32_t MV[2][2][2], int32_t PMV[2][2][2],
                               const int32_t sel[2][2], const int32_t dmv[2],
                               int s, int motion_type, int hor_f_code,
                               int vert_f_code);
int MpvEnc_QuantToCode(MpvEncContext* c, int mquant);

// motion estimation and prediction, one macroblock row each
void MpvEnc_EstimateMotionRow(MpvEncContext* c, uint8_t* oldorg, uint8_t* neworg, uint8_t* oldref,
                              uint8_t* newref, uint8_t* cur, int sxf, int syf, int sxb, int syb,
                              MpvMbInfo* mbi, int mb_row);
void MpvEnc_PredictRow(MpvEncContext* c, uint8_t* const reff[3], uint8_t* const refb[3],
                       uint8_t* const cur[3], MpvMbInfo* mbi, int mb_row);
void MpvEnc_DualPrimeVectors(MpvEncContext* c, int DMV[][2], const int32_t dmvector[2], int mvx,
                             int mvy);

// searches
int MpvEnc_SearchSpiral(MpvEncContext* c, const uint8_t* org, const uint8_t* ref,
                        const uint8_t* blk, int stride, int i0, int j0, int sx,
                        int sy, int h, int xmax, int ymax, int* iminp,
                        int* jminp, const int* hint = nullptr);
int MpvEnc_SearchStep(MpvEncContext* c, const uint8_t* org, const uint8_t* ref,
                      const uint8_t* blk, int stride, int i0, int j0, int sx,
                      int sy, int h, int xmax, int ymax, int* iminp,
                      int* jminp, const int* hint = nullptr);
int MpvEnc_SearchNone(MpvEncContext*, const uint8_t* org, const uint8_t* ref,
                      const uint8_t* blk, int stride, int i0, int j0, int sx,
                      int sy, int h, int xmax, int ymax, int* iminp,
                      int* jminp, const int* hint = nullptr);

// Asks for the 16 lines from p on (stride apart) ahead of their use.
inline void MpvEnc_PrefetchLines16(const uint8_t* p, int stride) {
  for (int y = 0; y < 16; y++) __builtin_prefetch(p + static_cast<ptrdiff_t>(stride) * y);
}
inline void MpvEnc_PrefetchLines4(const uint8_t* p, int stride) {
  for (int y = 0; y < 4; y++) __builtin_prefetch(p + static_cast<ptrdiff_t>(stride) * y);
}

// plain kernels
void MpvEnc_ForwardDctPlain(int16_t* block);
void MpvEnc_ForwardDctPairPlain(int16_t* blocks);
void MpvEnc_InverseDctPlain(int16_t* block);
int MpvEnc_QuantIntraPlain(const int16_t* src, int16_t* dst, int dc_prec,
                           const uint8_t* matrix, const uint16_t* recip, int mq,
                           int mpeg1);
int MpvEnc_QuantNonIntraPlain(const int16_t* src, int16_t* dst,
                              const uint8_t* matrix, const uint16_t* recip,
                              int mq, int mpeg1);
void MpvEnc_DequantIntraPlain(const int16_t* src, int16_t* dst, int dc_prec,
                              const uint8_t* matrix, int mq, int mpeg1);
void MpvEnc_DequantNonIntraPlain(const int16_t* src, int16_t* dst,
                                 const uint8_t* matrix, int mq, int mpeg1);
void MpvEnc_SubtractPredictionPlain(const uint8_t* pred, const uint8_t* cur,
                                    int stride, int16_t* block);
void MpvEnc_AddPredictionPlain(const uint8_t* pred, uint8_t* cur, int stride,
                               const int16_t* block);
int MpvEnc_QuantNonIntraBlocksPlain(const int16_t* src, int16_t* dst, int n,
                                    const uint8_t* matrix, const uint16_t* recip, int mq,
                                    int mpeg1);
void MpvEnc_InverseDctAddPlain(int16_t* block, const uint8_t* pred, uint8_t* cur, int stride);
void MpvEnc_SubtractTransformPairPlain(const uint8_t* pred0, const uint8_t* cur0,
                                       const uint8_t* pred1, const uint8_t* cur1, int stride,
                                       int16_t* blocks);
void MpvEnc_PredictComponentPlain(const uint8_t* src, uint8_t* dst, int stride,
                                  int w, int h, int x, int y, int dx, int dy,
                                  int average);
int MpvEnc_SadPlain(const uint8_t* ref, const uint8_t* cur, int stride, int hx,
                    int hy, int h, int limit);
int MpvEnc_SquaredErrorPlain(const uint8_t* ref, const uint8_t* cur, int stride,
                             int hx, int hy, int h);
void MpvEnc_SadRow8Plain(const uint8_t* ref, const uint8_t* cur, int stride, int h,
                         int* out);
void MpvEnc_SadHalf9Plain(const uint8_t* ref, const uint8_t* cur, int stride, int h, int* out);
unsigned MpvEnc_SadRow16Plain(const uint8_t* ref, const uint8_t* cur, int stride, int h, int gap,
                              int limit, int* out);
void MpvEnc_SadMultiPlain(const uint8_t* const* refs, int n, const uint8_t* cur, int stride,
                          int h, int limit, int* out);
int MpvEnc_BiSadPlain(const uint8_t* pf, const uint8_t* pb, const uint8_t* cur,
                      int stride, int hxf, int hyf, int hxb, int hyb, int h);
int MpvEnc_BiSquaredErrorPlain(const uint8_t* pf, const uint8_t* pb,
                               const uint8_t* cur, int stride, int hxf, int hyf,
                               int hxb, int hyb, int h);
int MpvEnc_VariancePlain(const uint8_t* p, int stride);

// fast kernels (same results as the plain ones)
void MpvEnc_ForwardDctFast(int16_t* block);
void MpvEnc_ForwardDctPairFast(int16_t* blocks);
void MpvEnc_InverseDctFast(int16_t* block);
int MpvEnc_QuantIntraFast(const int16_t* src, int16_t* dst, int dc_prec,
                          const uint8_t* matrix, const uint16_t* recip, int mq,
                          int mpeg1);
int MpvEnc_QuantNonIntraFast(const int16_t* src, int16_t* dst,
                             const uint8_t* matrix, const uint16_t* recip,
                             int mq, int mpeg1);
int MpvEnc_QuantIntraAvx2(const int16_t* src, int16_t* dst, int dc_prec,
                          const uint8_t* matrix, const uint16_t* recip, int mq,
                          int mpeg1);
int MpvEnc_QuantNonIntraAvx2(const int16_t* src, int16_t* dst,
                             const uint8_t* matrix, const uint16_t* recip,
                             int mq, int mpeg1);
void MpvEnc_SubtractPredictionFast(const uint8_t* pred, const uint8_t* cur,
                                   int stride, int16_t* block);
void MpvEnc_AddPredictionFast(const uint8_t* pred, uint8_t* cur, int stride,
                              const int16_t* block);
void MpvEnc_SubtractPredictionAvx2(const uint8_t* pred, const uint8_t* cur,
                                   int stride, int16_t* block);
void MpvEnc_AddPredictionAvx2(const uint8_t* pred, uint8_t* cur, int stride,
                              const int16_t* block);
void MpvEnc_PredictComponentFast(const uint8_t* src, uint8_t* dst, int stride,
                                 int w, int h, int x, int y, int dx, int dy,
                                 int average);
int MpvEnc_SadFast(const uint8_t* ref, const uint8_t* cur, int stride, int hx,
                   int hy, int h, int limit);
int MpvEnc_SquaredErrorFast(const uint8_t* ref, const uint8_t* cur, int stride,
                            int hx, int hy, int h);
void MpvEnc_SadRow8Fast(const uint8_t* ref, const uint8_t* cur, int stride, int h,
                        int* out);
void MpvEnc_SadRow8Avx2(const uint8_t* ref, const uint8_t* cur, int stride, int h,
                        int* out);
void MpvEnc_SadHalf9Fast(const uint8_t* ref, const uint8_t* cur, int stride, int h, int* out);
void MpvEnc_SadHalf9Avx2(const uint8_t* ref, const uint8_t* cur, int stride, int h, int* out);
unsigned MpvEnc_SadRow16Fast(const uint8_t* ref, const uint8_t* cur, int stride, int h, int gap,
                             int limit, int* out);
unsigned MpvEnc_SadRow16Avx2(const uint8_t* ref, const uint8_t* cur, int stride, int h, int gap,
                             int limit, int* out);
void MpvEnc_SadMultiFast(const uint8_t* const* refs, int n, const uint8_t* cur, int stride,
                         int h, int limit, int* out);
void MpvEnc_SadMultiAvx2(const uint8_t* const* refs, int n, const uint8_t* cur, int stride,
                         int h, int limit, int* out);
int MpvEnc_BiSadFast(const uint8_t* pf, const uint8_t* pb, const uint8_t* cur,
                     int stride, int hxf, int hyf, int hxb, int hyb, int h);
int MpvEnc_BiSquaredErrorFast(const uint8_t* pf, const uint8_t* pb,
                              const uint8_t* cur, int stride, int hxf, int hyf,
                              int hxb, int hyb, int h);
int MpvEnc_VarianceFast(const uint8_t* p, int stride);
int MpvEnc_SadAvx2(const uint8_t* ref, const uint8_t* cur, int stride, int hx, int hy, int h,
                   int limit);
int MpvEnc_SquaredErrorAvx2(const uint8_t* ref, const uint8_t* cur, int stride, int hx, int hy,
                            int h);
int MpvEnc_BiSadAvx2(const uint8_t* pf, const uint8_t* pb, const uint8_t* cur, int stride,
                     int hxf, int hyf, int hxb, int hyb, int h);
int MpvEnc_BiSquaredErrorAvx2(const uint8_t* pf, const uint8_t* pb, const uint8_t* cur,
                              int stride, int hxf, int hyf, int hxb, int hyb, int h);
void MpvEnc_DequantIntraFast(const int16_t* src, int16_t* dst, int dc_prec, const uint8_t* matrix, int mq,
                             int mpeg1);
void MpvEnc_DequantNonIntraFast(const int16_t* src, int16_t* dst, const uint8_t* matrix, int mq, int mpeg1);
void MpvEnc_DequantIntraAvx2(const int16_t* src, int16_t* dst, int dc_prec, const uint8_t* matrix, int mq,
                             int mpeg1);
void MpvEnc_DequantNonIntraAvx2(const int16_t* src, int16_t* dst, const uint8_t* matrix, int mq, int mpeg1);
void MpvEnc_ForwardDctAvx2(int16_t* block);
void MpvEnc_ForwardDctPairAvx2(int16_t* blocks);
int MpvEnc_QuantNonIntraBlocksFast(const int16_t* src, int16_t* dst, int n,
                                   const uint8_t* matrix, const uint16_t* recip, int mq,
                                   int mpeg1);
int MpvEnc_QuantNonIntraBlocksAvx2(const int16_t* src, int16_t* dst, int n,
                                   const uint8_t* matrix, const uint16_t* recip, int mq,
                                   int mpeg1);
void MpvEnc_InverseDctAddFast(int16_t* block, const uint8_t* pred, uint8_t* cur, int stride);
void MpvEnc_InverseDctAddAvx2(int16_t* block, const uint8_t* pred, uint8_t* cur, int stride);
void MpvEnc_SubtractTransformPairFast(const uint8_t* pred0, const uint8_t* cur0,
                                      const uint8_t* pred1, const uint8_t* cur1, int stride,
                                      int16_t* blocks);
void MpvEnc_SubtractTransformPairAvx2(const uint8_t* pred0, const uint8_t* cur0,
                                      const uint8_t* pred1, const uint8_t* cur1, int stride,
                                      int16_t* blocks);
void MpvEnc_InverseDctAvx2(int16_t* block);
int MpvEnc_HaveAvx2(void);

// worker threads
struct MpvWorkers;
// Threads an encoder opened with this choice uses (0: by the processor).
int MpvEnc_ThreadCount(int choice);
void MpvEnc_StartWorkers(MpvEncContext* c);
void MpvEnc_StopWorkers(MpvEncContext* c);
// Processor time of the calling thread in nanoseconds.
int64_t MpvEnc_ThreadCpuNs();
// Given the coding's processor time since the last call, spreads the passes
// after it over as few threads as keep them well ahead of the coding and,
// when the caller waits for its pictures, of the pictures.
void MpvEnc_PaceWorkers(MpvEncContext* c, int64_t coding_ns);
// Called as the caller enters (0) and leaves (1) the encoder: the time it
// spends blocked in between is time the passes may take.
void MpvEnc_NoteCaller(MpvEncContext* c, int leaving);
// Calls fn(arg, row) for every row in [0, rows) on the encoder's threads and
// the caller's; returns when every row is done.
void MpvEnc_ForEachRow(MpvEncContext* c, int rows, void (*fn)(void*, int), void* arg);
template <typename F>
void MpvEnc_ForEachRow(MpvEncContext* c, int rows, const F& f) {
  MpvEnc_ForEachRow(
      c, rows, [](void* p, int row) { (*static_cast<const F*>(p))(row); },
      const_cast<void*>(static_cast<const void*>(&f)));
}

// frame driver
// What starting a GOP writes before its first picture.
struct MpvGopStart {
  int start;            // 1: the picture starts a GOP
  int np, nb;           // the GOP's P and B pictures (constant-rate budget)
  int sequence_header;  // the sequence header and its extensions go first
  int f0, closed;       // the GOP header's first picture and closed flag
};
void MpvEnc_SelectPicture(MpvEncContext* c, MpvGopStart* gop);
void MpvEnc_SelectPictureAtEnd(MpvEncContext* c, MpvGopStart* gop);
void MpvEnc_WriteGopStart(MpvEncContext* c, const MpvGopStart& gop);
int MpvEnc_PictureCount(MpvEncContext* c);

// ---------------------------------------------------------------------------
// Picture pipeline: while one picture is coded (rate control, quantisation,
// variable-length codes) on the encoder's coding thread, the caller selects
// the next picture and works its rows (activity, motion, prediction, DCT
// type, transform) on a context of its own, c->analysis. A reference
// picture's rows are reconstructed as they are coded, by the rows of the next
// picture that read them.

// One picture handed from the row pass to the coding.
struct MpvPictureJob {
  MpvGopStart gop;
  int pict_type, temp_ref, f0, f_display;
  int forw_hor_f_code, forw_vert_f_code, back_hor_f_code, back_vert_f_code;
  int frame_pred_dct, q_scale_type, intravlc, altscan;
  uint8_t* curref[3];  // where the reconstruction goes
  // the row pass's results (one of the two sets)
  uint8_t* predframe[3];
  MpvMbInfo* mbinfo;
  int16_t (*blocks)[64];
};

struct MpvPipeline;
// Makes the analysis context (a copy of c) and, when the encoder has worker
// threads, the coding thread. 0 when there is no memory for them.
int MpvEnc_StartPipeline(MpvEncContext* c);
// Codes what is still waiting, then stops the coding thread.
void MpvEnc_StopPipeline(MpvEncContext* c);
// Waits until the next picture may be selected: the picture before has its
// rate-control start (the search ranges depend on it) and a result set is
// free. Points the analysis context at the free set and returns the job to
// fill.
MpvPictureJob* MpvEnc_NextJob(MpvEncContext* c);
// The reference picture before the next one while its reconstruction is not
// complete (null when there is none).
struct MpvRecon;
MpvRecon* MpvEnc_PendingReference(MpvEncContext* c);
// Makes sure rows 0..last of it are reconstructed: reconstructs those that
// are coded and that nobody has taken, and waits for the others.
void MpvEnc_AwaitReferenceRows(MpvEncContext* c, MpvRecon* r, int last);
// Hands the filled job to the coding (codes it at once without a thread).
void MpvEnc_SubmitJob(MpvEncContext* c, MpvPictureJob* job);
// Waits until every picture handed over is coded and reconstructed.
void MpvEnc_Drain(MpvEncContext* c);
// Loads the job's picture into c, writes its GOP start and starts its rate
// control: the next picture may be selected after this.
void MpvEnc_BeginJob(MpvEncContext* c, const MpvPictureJob& job);

// ---------------------------------------------------------------------------
// Access-unit info file bookkeeping.

struct MpvAuPending {
  bool open = false;       // a record waits for its end
  uint64_t start = 0;      // bit position of the access unit's start
  int type = 0;
  int flags = 0;
  int scan_offset = 0;
  int header_bytes = 0;
  uint32_t gop_offset = 0;
  uint64_t dts = 0, pts = 0;
  int extra = 0;           // bytes announced beyond the stream's own
};

struct MpvAuState {
  bool active = false;
  bool started = false;    // first sequence header seen
  bool header_pending = false;
  int header_flags = 0;
  uint64_t header_start = 0;
  bool first_after_gop = false;
  MpvAuPending cur;
  int pictures = 0;
  uint32_t written = 0;
  uint32_t summary[93];
  uint64_t peak_bits = 0;
  uint64_t last_sample_start = 0;
  int since_sample = -1;
  uint64_t max_pts = 0;
  uint64_t type_bytes[5];
};

// Conversion buffers of MpvEnc_ConvertDib: the chroma planes halved
// horizontally, before they are halved vertically.
struct MpvConvState {
  int16_t *cbHalf, *crHalf;
};

// ---------------------------------------------------------------------------
// One encoder: everything an open encoder uses. The parameter block, the
// kernel choice and the error text outlive a close.

struct MpvEncContext {
  MpvEncParams params;
  MpvKernels k;
  MpvEncState s;
  MpvRcState rc;
  MpvConvState conv;
  MpvAuState au;
  // Kernel choice for the next open: 0 by the processor, 1 plain, 2 fast,
  // 3 fast without AVX2.
  int kernel_choice;
  // Threads for the next open: 0 by the processor, n exactly n (1: none of
  // its own). The stream is the same for every choice.
  int thread_choice;
  MpvWorkers* workers;  // the open encoder's threads (null: none)
  MpvPipeline* pipeline;     // the open encoder's coding thread and jobs
  MpvEncContext* analysis;   // the row pass's copy of this context
  char error_text[260];
  int reserved_warned;
  // The matrices that the open hands to the live parameters.
  uint8_t intra_matrix[64], non_intra_matrix[64];
  int load_intra, load_non_intra;
  char output_path[4096];
};

// The parameter block a new context starts with.
extern const MpvEncParams g_mpvDefaultParams;
