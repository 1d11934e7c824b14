// The pictures of a smart AVI export as one video stream: the frames of
// each piece in turn, read from its AVI file as they are stored, so that
// the pass that writes the movie copies them once.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <dshow/source.h>
#include <vfw/vfw.h>

struct ZtJoinedPiece {
  std::string file;
  int stream = 0;
  LONG first = 0;
  LONG last = -1;  // included; -1 for the stream's last frame
};

class CJoinedVideoStream;

class CJoinedVideoSource final : public CSource {
 public:
  // Opens every piece's stream. The stream takes pHeader's rate and the
  // format block pFormat, or (when null) the first piece's. Null, with the
  // reason in *pError, when a piece cannot be opened or lacks a frame of its
  // stretch. The filter is returned with one reference.
  static CJoinedVideoSource* Create(const std::vector<ZtJoinedPiece>& pieces, const AVISTREAMINFOA* pHeader,
                                    const std::vector<BYTE>* pFormat, std::string* pError);
  ~CJoinedVideoSource() override;

  // The first frame that could not be read while streaming; empty when none
  // failed.
  std::string Fault();
  void SetFault(const std::string& text);

 private:
  CJoinedVideoSource();

  std::mutex m_faultLock;
  std::string m_fault;
  CJoinedVideoStream* m_stream = nullptr;  // owned by CSource
};
