// Smart AVI and DV-AVI exports: unchanged stretches of the main track's AVI
// or DV sources are copied frame by frame from key frame to key frame, the
// rest is rendered in pieces, and the pieces are joined into one video
// stream with the AVIFile calls.
#pragma once

#include <string>
#include <vector>

#include <engine/ZtTarget.h>
#include <render/SmartSegments.h>

class ZtDShowEditTarget;
struct AVISTREAMINFOA;

class ZtAviSmartTarget : public ZtTarget {
  ZT_DECLARE_RUNTIME_CLASS(ZtAviSmartTarget, ZtTarget)

 public:
  explicit ZtAviSmartTarget(ZtJoblist* pJoblist) : ZtTarget(pJoblist) {}

  // The whole export into pszOutput (the parent's output when null). Always
  // 1; the outcome is the parent's render result.
  BOOL Render() override;
  int RenderTo(const char* pszOutput);

  // Narrows the source frames *pFirst..*pLast to start on a key frame and end
  // before the last key frame in the range; FALSE when they are fewer than
  // 30 frames apart or the file has no video stream.
  virtual BOOL FindKeyFrameCut(const char* pszPath, int* pFirst, int* pLast, int* pStream);
  // Joins every piece's frames in timeline order and has the output written
  // from them, the frames copied once, into the movie beside its sound;
  // FALSE when a piece cannot be opened, read or written.
  virtual BOOL JoinAviFiles(ZtSmartSegments& segments, int* pStage, double dStart, double dStop,
                            const char* pszOutput);

  ZtDShowEditTarget* m_pParent = nullptr;  // not owned

 protected:
  virtual ZtSmartKind Kind() const { return ZtSmartKind::Avi; }
  // True when the joined frames are the whole movie (JoinInto writes it).
  virtual bool JoinsIntoOutput() const { return false; }
  // The parent's stream header and format block for the joined stream, when
  // an AVI source's frames are copied; false when the first piece's apply.
  bool ParentStreamFormat(const ZtSmartSegments& segments, AVISTREAMINFOA* pInfo, std::vector<BYTE>* pFormat);
  // Copies the joined frames into pszPath; FALSE on any open, read or write
  // error. The joined stream takes the parent's AVI stream header and format
  // block when an AVI source's frames are copied, else the first piece's.
  BOOL JoinInto(ZtSmartSegments& segments, int* pStage, const char* pszPath);
  // True for a copy segment whose source the join cannot take as it is.
  virtual bool NeedsConversion(const ZtSmartSegment&) const { return false; }
  // Rewrites such segments' stretches into pieces the join takes whole; FALSE
  // when the export stops (cancel, or a stretch neither converted nor
  // rendered).
  virtual BOOL ConvertCopies(ZtSmartSegments&, int*) { return TRUE; }
  // Renders one stretch of the movie into a new temporary piece, which
  // becomes the segment's file; FALSE when it fails or the export stops.
  BOOL RenderSegment(ZtSmartSegment& s, int* pStage);
};

class ZtDVSmartTarget : public ZtAviSmartTarget {
  ZT_DECLARE_RUNTIME_CLASS(ZtDVSmartTarget, ZtAviSmartTarget)

 public:
  explicit ZtDVSmartTarget(ZtJoblist* pJoblist) : ZtAviSmartTarget(pJoblist) {}

  // Interleaved DV ("iavs") is cut on multiples of 30 frames.
  BOOL FindKeyFrameCut(const char* pszPath, int* pFirst, int* pLast, int* pStream) override;
  // A type-1 export is joined straight into the output.
  BOOL JoinAviFiles(ZtSmartSegments& segments, int* pStage, double dStart, double dStop,
                    const char* pszOutput) override;
  // Writes the source's frames from dStart to dEnd (seconds) into a new
  // DV-AVI file of the given type, the sound resampled to nRate when
  // bRateDiffers; the DV frames themselves are copied. FALSE when the graph
  // cannot be built or run, or the export stops.
  BOOL ConvertDvType(const char* pszSource, BOOL bSourceType1, const char* pszOutput, BOOL bOutputType1,
                     BOOL bRateDiffers, int nRate, double dStart, double dEnd);

 protected:
  ZtSmartKind Kind() const override { return ZtSmartKind::Dv; }
  bool JoinsIntoOutput() const override;
  // Sources of the other DV type or another sound rate.
  bool NeedsConversion(const ZtSmartSegment& s) const override;
  // They are converted; a stretch that cannot be converted is rendered.
  BOOL ConvertCopies(ZtSmartSegments& segments, int* pStage) override;
};
