// Shared pieces of the media layer over FFmpeg: reading through IAsyncReader
// or a file, the media types of demultiplexed streams, and the codec of a
// media type.
#pragma once

#include <string>
#include <vector>

#include <dshow/streams.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace media {

// A demultiplexer's open input: over an IAsyncReader (held) or a file.
class AvInput {
 public:
  AvInput() = default;
  ~AvInput() { Close(); }
  AvInput(const AvInput&) = delete;
  AvInput& operator=(const AvInput&) = delete;

  // fmt: the libavformat demuxer to use, or nullptr to let it probe.
  bool OpenReader(IAsyncReader* reader, const char* fmt);
  bool OpenFile(const std::string& path, const char* fmt);
  void Close();
  AVFormatContext* Context() const { return m_ctx; }

 private:
  bool Finish(const char* fmt, const char* url);
  static int Read(void* opaque, uint8_t* buf, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  AVFormatContext* m_ctx = nullptr;
  AVIOContext* m_io = nullptr;
  IAsyncReader* m_reader = nullptr;
  LONGLONG m_pos = 0;
  LONGLONG m_length = 0;
};

// How a demultiplexer describes its streams.
enum class TypeStyle {
  Avi,        // VIDEOINFOHEADER with the stream's bitmap header, WAVEFORMATEX
  Mpeg1,      // MPEG-1 payload video and MPEG audio payload
  Mpeg2,      // MPEG-2 video, MPEG audio, AC-3 and LPCM of a program stream
  Generic,    // as AVI, for QuickTime, WAVE and ASF
};

// The media type an output pin of a demultiplexer offers for a stream; false
// when the stream is of no kind the pins carry.
bool StreamMediaType(const AVStream* st, TypeStyle style, CMediaType* pmt);
// The media type of uncompressed 16-bit PCM.
void PcmMediaType(int rate, int channels, CMediaType* pmt);
// A video media type of a bitmap header (RGB24, RGB32 or YUY2), bottom-up for RGB.
void VideoMediaType(const GUID& subtype, int width, int height, REFERENCE_TIME avgTimePerFrame,
                    CMediaType* pmt);

// The codec and its parameters for a compressed media type; false when
// libavcodec has no decoder for it.
bool CodecOfMediaType(const AM_MEDIA_TYPE* pmt, AVCodecParameters* par);

REFERENCE_TIME ToRefTime(int64_t ts, AVRational tb);
int64_t FromRefTime(REFERENCE_TIME t, AVRational tb);

}  // namespace media
