// CMediaType and the AM_MEDIA_TYPE helpers. Format blocks live in task memory
// (CoTaskMemAlloc) so that they can cross interface boundaries.
#pragma once

#include <dshow/interfaces.h>

// Describes a media format as an AM_MEDIA_TYPE: GUIDs for major type, subtype and format, plus a
// format block of variable length. The free functions work on plain structures, while CMediaType
// wraps the same fields in constructors, a destructor and accessors. The GUIDs and the block are
// set by separate calls, so a caller has to keep them in step.
void FreeMediaType(AM_MEDIA_TYPE& mt);
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
  // Still the copy constructor, as phr has a default; a pass by value therefore gets no HRESULT
  // back.
  CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
  ~CMediaType();

  CMediaType& operator=(const CMediaType& rt);
  CMediaType& operator=(const AM_MEDIA_TYPE& rt);
  bool operator==(const CMediaType& rt) const;
  bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

  HRESULT Set(const CMediaType& rt);
  HRESULT Set(const AM_MEDIA_TYPE& rt);
  BOOL IsValid() const;

  // Points into this object, so a later SetType shows through it.
  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype) { majortype = *ptype; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype) { subtype = *ptype; }
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const;
  void SetSampleSize(ULONG sz);
  void SetVariableSize();
  void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

  const GUID* FormatType() const { return &formattype; }
  // Changes the GUID alone; the bytes in pbFormat stay as they were.
  void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }
  ULONG FormatLength() const { return cbFormat; }
  BYTE* Format() const { return pbFormat; }
  BOOL SetFormat(const BYTE* pFormat, ULONG length);
  void ResetFormatBuffer();
  BYTE* AllocFormatBuffer(ULONG length);
  BYTE* ReallocFormatBuffer(ULONG length);
  void InitMediaType();

  // GUID_NULL fields of ppartial are wild cards.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
  BOOL IsPartiallySpecified() const;
};
