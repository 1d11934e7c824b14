// Plays the outside uploader in tests: a connection to the studio's uploader
// socket that sends and receives its 12-byte window messages, and the movie
// path the studio leaves in the uploader's registry key.
#pragma once

#include <registry/winreg.h>
#include <storyboard/UploaderLink.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ZtUploaderPeer {
 public:
  explicit ZtUploaderPeer(const QString& path) {
    socket.connectToServer(path);
    EXPECT_TRUE(socket.waitForConnected(2000));
  }
  void Send(uint32_t code, int32_t value = 0) {
    char frame[12];
    const uint32_t words[3] = {kWmUploader, code, static_cast<uint32_t>(value)};
    for (int w = 0; w < 3; ++w)
      for (int i = 0; i < 4; ++i) frame[4 * w + i] = static_cast<char>((words[w] >> (8 * i)) & 0xFF);
    socket.write(frame, 12);
    socket.flush();
    Settle();
  }
  // Codes and values received so far.
  std::vector<std::pair<uint32_t, int32_t>> Received() {
    Settle();
    while (socket.bytesAvailable() >= 12) {
      unsigned char f[12];
      socket.read(reinterpret_cast<char*>(f), 12);
      auto word = [&](int w) {
        return uint32_t(f[4 * w]) | uint32_t(f[4 * w + 1]) << 8 | uint32_t(f[4 * w + 2]) << 16 |
               uint32_t(f[4 * w + 3]) << 24;
      };
      EXPECT_EQ(kWmUploader, word(0));
      got.emplace_back(word(1), static_cast<int32_t>(word(2)));
    }
    return got;
  }
  static void Settle() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // The movie path the studio wrote as "File" ("" when there is none).
  static std::string MovieFile() {
    char file[1024] = {};
    DWORD type = 0, size = sizeof file;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kUploaderKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    const bool ok = RegQueryValueExA(key, "File", nullptr, &type, reinterpret_cast<BYTE*>(file), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok ? std::string(file) : std::string();
  }

  QLocalSocket socket;
  std::vector<std::pair<uint32_t, int32_t>> got;
};
