// V4L2 cameras through libv4l2, which converts the camera's own formats
// (MJPEG, YUYV and the rest) to packed BGR for us.
#include "backend.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace camera {
namespace {

// Drives one capture device through memory-mapped buffers. Start negotiates BGR, maps the driver's
// buffers, queues them and turns streaming on; ReadFrame then takes a filled buffer, copies its
// rows out tightly packed and queues it again. StopStreaming undoes Start and also serves as its
// cleanup on failure. ListV4l2Devices finds the device paths and OpenV4l2Backend turns one into a
// backend that owns the descriptor. Calls go through Xioctl, which repeats those a signal
// interrupts, except for the capability query in the listing.
int Xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = v4l2_ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

class V4l2Backend final : public Backend {
 public:
  explicit V4l2Backend(int fd) : m_fd(fd) {}
  ~V4l2Backend() override {
    // Buffers must be unmapped and given back while the descriptor is still open.
    StopStreaming();
    v4l2_close(m_fd);
  }

  std::vector<SizeRange> Sizes() override {
    std::vector<SizeRange> out;
    // Sizes of every format the device offers (libv4l2 converts any of them).
    for (uint32_t fi = 0;; ++fi) {
      v4l2_fmtdesc fd{};
      fd.index = fi;
      fd.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      // Enumeration has no count; the driver ends the list by failing the first index past it.
      if (Xioctl(m_fd, VIDIOC_ENUM_FMT, &fd) != 0) break;
      for (uint32_t si = 0;; ++si) {
        v4l2_frmsizeenum fs{};
        fs.index = si;
        fs.pixel_format = fd.pixelformat;
        if (Xioctl(m_fd, VIDIOC_ENUM_FRAMESIZES, &fs) != 0) break;
        SizeRange r;
        if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
          r.minWidth = r.maxWidth = static_cast<int>(fs.discrete.width);
          r.minHeight = r.maxHeight = static_cast<int>(fs.discrete.height);
        } else {
          r.minWidth = static_cast<int>(fs.stepwise.min_width);
          r.minHeight = static_cast<int>(fs.stepwise.min_height);
          r.maxWidth = static_cast<int>(fs.stepwise.max_width);
          r.maxHeight = static_cast<int>(fs.stepwise.max_height);
          // A continuous range admits every size, which is a step of 1 here.
          r.stepWidth = fs.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : static_cast<int>(fs.stepwise.step_width);
          r.stepHeight = fs.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : static_cast<int>(fs.stepwise.step_height);
        }
        // Formats often share sizes: 640x480 offered in both MJPEG and YUYV is listed once.
        const bool dup = std::any_of(out.begin(), out.end(), [&](const SizeRange& o) {
          return o.minWidth == r.minWidth && o.minHeight == r.minHeight && o.maxWidth == r.maxWidth &&
                 o.maxHeight == r.maxHeight && o.stepWidth == r.stepWidth && o.stepHeight == r.stepHeight;
        });
        if (!dup) out.push_back(r);
        // A stepwise or continuous answer describes all sizes of the format in a single entry, so
        // there is no next index to ask for.
        if (fs.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
      }
    }
    return out;
  }

  // The driver may adjust the requested size; the size it settled on comes back through aw and ah,
  // and frames have that size.
  bool Start(int width, int height, int* aw, int* ah) override {
    // A format cannot be changed while buffers are allocated, so an earlier stream is torn down
    // first.
    StopStreaming();
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<uint32_t>(width);
    fmt.fmt.pix.height = static_cast<uint32_t>(height);
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (Xioctl(m_fd, VIDIOC_S_FMT, &fmt) != 0 || fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24) return false;
    m_width = static_cast<int>(fmt.fmt.pix.width);
    m_height = static_cast<int>(fmt.fmt.pix.height);
    // Rows may be padded. A driver that reports no stride is taken to pack them, e.g. 1920 bytes
    // for a width of 640.
    m_stride = static_cast<int>(fmt.fmt.pix.bytesperline ? fmt.fmt.pix.bytesperline : fmt.fmt.pix.width * 3);
    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver may grant fewer buffers than asked for. With fewer than two it could not fill one
    // while another is being read.
    if (Xioctl(m_fd, VIDIOC_REQBUFS, &req) != 0 || req.count < 2) return false;
    for (uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (Xioctl(m_fd, VIDIOC_QUERYBUF, &b) != 0) return Fail();
      void* p = v4l2_mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, b.m.offset);
      if (p == MAP_FAILED) return Fail();
      // Recorded right after mapping, so that Fail unmaps this buffer too if queuing it goes
      // wrong. The position in m_buffers equals the driver's index, which ReadFrame relies on.
      m_buffers.push_back({p, b.length});
      if (Xioctl(m_fd, VIDIOC_QBUF, &b) != 0) return Fail();
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(m_fd, VIDIOC_STREAMON, &type) != 0) return Fail();
    m_streaming = true;
    *aw = m_width;
    *ah = m_height;
    return true;
  }

  bool ReadFrame(std::vector<BYTE>& frame, int timeoutMs) override {
    if (!m_streaming) return false;
    pollfd p{m_fd, POLLIN, 0};
    // The descriptor is non-blocking, so the waiting happens here. Timeout, poll errors and a
    // vanished device all come out as false.
    if (poll(&p, 1, timeoutMs) <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(m_fd, VIDIOC_DQBUF, &b) != 0) return false;
    bool ok = false;
    if (b.index < m_buffers.size()) {
      const size_t row = static_cast<size_t>(m_width) * 3;
      frame.resize(row * m_height);
      const BYTE* src = static_cast<const BYTE*>(m_buffers[b.index].first);
      // The last row needs no padding behind it. With 642x480 and a stride of 1928, a row is 1926
      // bytes and the need is 1928 * 479 + 1926 = 925438.
      const size_t need = static_cast<size_t>(m_stride) * (m_height - 1) + row;
      if (b.bytesused >= need || m_buffers[b.index].second >= need) {
        for (int y = 0; y < m_height; ++y)
          std::memcpy(frame.data() + row * y, src + static_cast<size_t>(m_stride) * y, row);
        ok = true;
      }
    }
    // The buffer goes back even when nothing was copied; otherwise the driver would run out of
    // buffers to fill. The caller's frame is a copy and stays valid.
    Xioctl(m_fd, VIDIOC_QBUF, &b);
    return ok;
  }

  // Can be called in any state, also twice. The order matters: streaming stops before the buffers
  // are unmapped, and they are unmapped before the driver is asked to free them.
  void StopStreaming() override {
    if (m_streaming) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      Xioctl(m_fd, VIDIOC_STREAMOFF, &type);
      m_streaming = false;
    }
    for (auto& b : m_buffers) v4l2_munmap(b.first, b.second);
    if (!m_buffers.empty()) {
      m_buffers.clear();
      v4l2_requestbuffers req{};
      req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      req.memory = V4L2_MEMORY_MMAP;
      // The count is left at zero, which asks the driver to release its buffers.
      Xioctl(m_fd, VIDIOC_REQBUFS, &req);
    }
  }

  bool QueryControl(uint32_t id, ControlRange* r) override {
    v4l2_queryctrl q{};
    q.id = id;
    if (Xioctl(m_fd, VIDIOC_QUERYCTRL, &q) != 0 || (q.flags & V4L2_CTRL_FLAG_DISABLED)) return false;
    r->min = q.minimum;
    r->max = q.maximum;
    // A reported step of 0 becomes 1, so that callers can divide by it.
    r->step = q.step ? q.step : 1;
    r->def = q.default_value;
    return true;
  }
  bool GetControl(uint32_t id, long* value) override {
    v4l2_control c{};
    c.id = id;
    if (Xioctl(m_fd, VIDIOC_G_CTRL, &c) != 0) return false;
    *value = c.value;
    return true;
  }
  bool SetControl(uint32_t id, long value) override {
    v4l2_control c{};
    c.id = id;
    c.value = static_cast<int32_t>(value);
    return Xioctl(m_fd, VIDIOC_S_CTRL, &c) == 0;
  }

 private:
  bool Fail() {
    StopStreaming();
    return false;
  }
  int m_fd;
  int m_width = 0, m_height = 0, m_stride = 0;
  bool m_streaming = false;
  std::vector<std::pair<void*, size_t>> m_buffers;
};

}  // namespace

std::unique_ptr<Backend> OpenV4l2Backend(const std::string& path) {
  const int raw = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) return nullptr;
  // On success the descriptor belongs to libv4l2 and is closed with v4l2_close; on failure it is
  // still ours to close.
  const int fd = v4l2_fd_open(raw, 0);
  if (fd < 0) {
    ::close(raw);
    return nullptr;
  }
  return std::make_unique<V4l2Backend>(fd);
}

std::vector<V4l2DeviceInfo> ListV4l2Devices() {
  std::vector<V4l2DeviceInfo> out;
  DIR* dir = opendir("/dev");
  if (!dir) return out;
  std::vector<std::string> paths;
  while (dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, "video", 5) == 0) paths.push_back(std::string("/dev/") + e->d_name);
  }
  closedir(dir);
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    // Shorter names first gives numeric order: video2 comes before video10, which plain text order
    // would reverse.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  for (const auto& path : paths) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Nodes that cannot be opened, for example for lack of permission, are left out of the list.
    if (fd < 0) continue;
    v4l2_capability cap{};
    if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      // The general capabilities cover the whole device, while device_caps describes this node
      // alone. Without the distinction, a camera's metadata node would pass as a capture node.
      const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING))
        out.push_back({path, reinterpret_cast<const char*>(cap.card), reinterpret_cast<const char*>(cap.bus_info)});
    }
    ::close(fd);
  }
  return out;
}

bool SizeRange::Admits(int w, int h) const {
  if (w < minWidth || w > maxWidth || h < minHeight || h > maxHeight) return false;
  if (Discrete()) return w == minWidth && h == minHeight;
  // A missing step counts as 1, which also avoids a modulo by zero. Steps count from the minimum:
  // with minimum 160 and step 16, 176 fits and 170 does not.
  const int sx = stepWidth > 0 ? stepWidth : 1, sy = stepHeight > 0 ? stepHeight : 1;
  return (w - minWidth) % sx == 0 && (h - minHeight) % sy == 0;
}

}  // namespace camera
