// Video for Windows: reading and writing AVI files (stream headers, formats
// and samples), the installed video decompressors and compressors (with the
// compressors' settings messages) and the audio compression manager's
// format tags and formats.
#pragma once

#include <win/types.h>

// --- AVIFile ---------------------------------------------------------------

#define streamtypeVIDEO mmioFOURCC('v', 'i', 'd', 's')
#define streamtypeAUDIO mmioFOURCC('a', 'u', 'd', 's')
#define streamtypeMIDI mmioFOURCC('m', 'i', 'd', 's')
#define streamtypeTEXT mmioFOURCC('t', 'x', 't', 's')

#define OF_READ 0x00000000
#define OF_WRITE 0x00000001
#define OF_SHARE_DENY_WRITE 0x00000020
#define OF_CREATE 0x00001000

// AVIStreamFindSample directions and kinds.
#define FIND_NEXT 0x00000001L
#define FIND_PREV 0x00000004L
#define FIND_FROM_START 0x00000008L
#define FIND_KEY 0x00000010L
#define FIND_ANY 0x00000020L

// AVIStreamRead: as many samples as one read gives at once.
#define AVISTREAMREAD_CONVENIENT (-1L)
// AVIStreamWrite: the sample is a key frame.
#define AVIIF_KEYFRAME 0x00000010L

#define AVIERR_OK 0
#define AVIERR_UNSUPPORTED ((HRESULT)0x80044065L)
#define AVIERR_BADFORMAT ((HRESULT)0x80044066L)
#define AVIERR_MEMORY ((HRESULT)0x80044067L)
#define AVIERR_FILEREAD ((HRESULT)0x8004406AL)
#define AVIERR_FILEOPEN ((HRESULT)0x8004406DL)
#define AVIERR_BADPARAM ((HRESULT)0x80044072L)
#define AVIERR_NODATA ((HRESULT)0x80044074L)
#define AVIERR_BUFFERTOOSMALL ((HRESULT)0x80044075L)
#define AVIERR_FILEWRITE ((HRESULT)0x8004406BL)
#define AVIERR_READONLY ((HRESULT)0x8004406EL)

struct AVISTREAMINFOA {
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwCaps;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwScale;
  DWORD dwRate;
  DWORD dwStart;
  DWORD dwLength;
  DWORD dwInitialFrames;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;
  RECT rcFrame;
  DWORD dwEditCount;
  DWORD dwFormatChangeCount;
  char szName[64];
};
static_assert(sizeof(AVISTREAMINFOA) == 140);
using AVISTREAMINFO = AVISTREAMINFOA;

struct ZtAviFileData;
struct ZtAviStreamData;
using PAVIFILE = ZtAviFileData*;
using PAVISTREAM = ZtAviStreamData*;

void AVIFileInit();
void AVIFileExit();
// Opens an AVI file for reading (mode OF_READ, handler NULL); AVIERR_FILEOPEN
// when it cannot be opened, AVIERR_BADFORMAT when it is not a readable AVI.
// OF_CREATE | OF_WRITE creates a new file (an existing one is replaced),
// which is complete once its last reference is released.
HRESULT AVIFileOpenA(PAVIFILE* ppfile, LPCSTR szFile, UINT uMode, const GUID* lpHandler);
inline HRESULT AVIFileOpen(PAVIFILE* ppfile, LPCSTR szFile, UINT uMode, const GUID* lpHandler) {
  return AVIFileOpenA(ppfile, szFile, uMode, lpHandler);
}
ULONG AVIFileAddRef(PAVIFILE pfile);
ULONG AVIFileRelease(PAVIFILE pfile);
// The lParam-th stream of type fccType (0: of any type); AVIERR_NODATA when
// there is none.
HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType, LONG lParam);
HRESULT AVIStreamInfoA(PAVISTREAM pavi, AVISTREAMINFOA* psi, LONG lSize);
inline HRESULT AVIStreamInfo(PAVISTREAM pavi, AVISTREAMINFOA* psi, LONG lSize) {
  return AVIStreamInfoA(pavi, psi, lSize);
}
LONG AVIStreamStart(PAVISTREAM pavi);
LONG AVIStreamLength(PAVISTREAM pavi);
// The stream format: with lpFormat NULL *lpcbFormat receives its size;
// otherwise up to *lpcbFormat bytes are copied and *lpcbFormat is the size.
HRESULT AVIStreamReadFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG* lpcbFormat);
ULONG AVIStreamAddRef(PAVISTREAM pavi);
ULONG AVIStreamRelease(PAVISTREAM pavi);

// The sample at or after (FIND_NEXT) or at or before (FIND_PREV) lPos that
// is a key frame (FIND_KEY) or any sample (FIND_ANY); -1 when there is none.
LONG AVIStreamFindSample(PAVISTREAM pavi, LONG lPos, LONG lFlags);
// Reads lSamples samples from lStart (AVISTREAMREAD_CONVENIENT: those of the
// chunk that holds lStart). With lpBuffer NULL only *plBytes and *plSamples
// are filled; AVIERR_BUFFERTOOSMALL when cbBuffer cannot hold them,
// AVIERR_FILEREAD when the file cannot be read there.
HRESULT AVIStreamRead(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer,
                      LONG* plBytes, LONG* plSamples);
// Writing (files opened with OF_CREATE | OF_WRITE): every stream is created
// and given its format before the first sample is written.
HRESULT AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM* ppavi, AVISTREAMINFOA* psi);
inline HRESULT AVIFileCreateStream(PAVIFILE pfile, PAVISTREAM* ppavi, AVISTREAMINFOA* psi) {
  return AVIFileCreateStreamA(pfile, ppavi, psi);
}
HRESULT AVIStreamSetFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG cbFormat);
// Appends the samples as one chunk (lStart must be the stream's end);
// AVIERR_FILEWRITE when the file cannot be written.
HRESULT AVIStreamWrite(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer,
                       DWORD dwFlags, LONG* plSampWritten, LONG* plBytesWritten);

// --- Installed compressors -------------------------------------------------

#define ICTYPE_VIDEO mmioFOURCC('v', 'i', 'd', 'c')
#define ICTYPE_AUDIO mmioFOURCC('a', 'u', 'd', 'c')
#define ICMODE_COMPRESS 1
#define ICMODE_DECOMPRESS 2
#define ICMODE_QUERY 4
#define ICERR_OK 0L

struct ZtIcData;
using HIC = ZtIcData*;

struct ICINFO {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwVersion;
  DWORD dwVersionICM;
  WCHAR szName[16];
  WCHAR szDescription[128];
  WCHAR szDriver[128];
};

#define ICERR_UNSUPPORTED (-1L)
#define ICERR_BADPARAM (-5L)
#define ICERR_BADSIZE (-6L)

// Messages of an open compressor (ICSendMessage).
#define ICM_GETDEFAULTKEYFRAMERATE 0x402A
#define ICM_GETSTATE 0x5000
#define ICM_SETSTATE 0x5001
#define ICM_CONFIGURE 0x500A
#define ICM_ABOUT 0x500B
#define ICM_GETDEFAULTQUALITY 0x501E
// dw1 of ICM_CONFIGURE and ICM_ABOUT: only ask whether the dialog exists.
#define ICMF_CONFIGURE_QUERY 0x00000001
#define ICMF_ABOUT_QUERY 0x00000001
#define ICQUERY_DIALOG (static_cast<DWORD_PTR>(-1))

// With ICMODE_QUERY or ICMODE_DECOMPRESS: a decoder for the handler code (any
// case). With ICMODE_COMPRESS (type "vidc" in any case): the listed video
// compressor of that handler code. NULL when there is none.
HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode);
// Messages of a compressor opened with ICMODE_COMPRESS:
// - ICM_CONFIGURE (dw1 ICQUERY_DIALOG: ICERR_OK when it has a settings
//   dialog; dw1 a parent window, a QWidget* or NULL: shows it modally) and
//   ICM_ABOUT likewise;
// - ICM_GETSTATE (dw1 a buffer of dw2 bytes, or NULL for the size): the
//   settings block, its size in bytes; ICM_SETSTATE (dw1 the block, dw2 its
//   size): the bytes taken, 0 for a block that is not the compressor's;
// - ICM_GETDEFAULTQUALITY and ICM_GETDEFAULTKEYFRAMERATE (dw1 a DWORD*):
//   ICERR_OK with the value, ICERR_UNSUPPORTED when it takes no such setting.
LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2);
// Fills up to cb bytes of the record; the bytes filled, 0 for a NULL handle.
LRESULT ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb);
LRESULT ICClose(HIC hic);

// --- Audio compression manager ---------------------------------------------

using MMRESULT = UINT;
using HACMDRIVER = void*;
#define MMSYSERR_NOERROR 0
#define MMSYSERR_INVALPARAM 11
#define MMSYSERR_NOTSUPPORTED 8
#define ACMERR_NOTPOSSIBLE 512
#define ACM_FORMATTAGDETAILSF_INDEX 0x00000000L
#define ACM_FORMATTAGDETAILSF_FORMATTAG 0x00000001L
#define ACMFORMATTAGDETAILS_FORMATTAG_CHARS 48
#define ACMDRIVERDETAILS_SUPPORTF_CODEC 0x00000001L

struct ACMFORMATTAGDETAILSA {
  DWORD cbStruct;
  DWORD dwFormatTagIndex;
  DWORD dwFormatTag;
  DWORD cbFormatSize;
  DWORD fdwSupport;
  DWORD cFormats;
  char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
};
using ACMFORMATTAGDETAILS = ACMFORMATTAGDETAILSA;

// The name of a wave format tag (ACM_FORMATTAGDETAILSF_FORMATTAG) as the
// installed decoders know it; ACMERR_NOTPOSSIBLE for an unknown tag.
MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA* paftd, DWORD fdwDetails);
inline MMRESULT acmFormatTagDetails(HACMDRIVER had, ACMFORMATTAGDETAILSA* paftd, DWORD fdwDetails) {
  return acmFormatTagDetailsA(had, paftd, fdwDetails);
}

#define ACM_METRIC_MAX_SIZE_FORMAT 50
#define ACM_FORMATENUMF_WFORMATTAG 0x00010000L
#define ACMFORMATDETAILS_FORMAT_CHARS 128
using HACMOBJ = void*;
using HACMDRIVERID = void*;

// The largest format block (ACM_METRIC_MAX_SIZE_FORMAT, no object): a DWORD.
MMRESULT acmMetrics(HACMOBJ hao, UINT uMetric, LPVOID pMetric);

struct ACMFORMATDETAILSA {
  DWORD cbStruct;
  DWORD dwFormatIndex;
  DWORD dwFormatTag;
  DWORD fdwSupport;
  WAVEFORMATEX* pwfx;
  DWORD cbwfx;
  char szFormat[ACMFORMATDETAILS_FORMAT_CHARS];
};
using ACMFORMATDETAILS = ACMFORMATDETAILSA;
// Called once per format; returning FALSE stops the enumeration.
using ACMFORMATENUMCBA = BOOL (*)(HACMDRIVERID hadid, ACMFORMATDETAILSA* pafd, DWORD_PTR dwInstance,
                                  DWORD fdwSupport);

// Every format that the audio compressor of pafd->pwfx->wFormatTag makes
// (ACM_FORMATENUMF_WFORMATTAG, all drivers): for each, pafd->pwfx (a buffer
// of pafd->cbwfx bytes) holds the format, cbwfx its size and szFormat its
// description, then the callback runs. MMSYSERR_INVALPARAM for a buffer too
// small for the formats (see acmMetrics); ACMERR_NOTPOSSIBLE for a tag that
// no compressor makes.
MMRESULT acmFormatEnumA(HACMDRIVER had, ACMFORMATDETAILSA* pafd, ACMFORMATENUMCBA fnCallback, DWORD_PTR dwInstance,
                        DWORD fdwEnum);
inline MMRESULT acmFormatEnum(HACMDRIVER had, ACMFORMATDETAILSA* pafd, ACMFORMATENUMCBA fnCallback,
                              DWORD_PTR dwInstance, DWORD fdwEnum) {
  return acmFormatEnumA(had, pafd, fnCallback, dwInstance, fdwEnum);
}
