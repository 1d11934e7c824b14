// A private ALSA configuration for tests: its default PCM captures from a raw
// input file and plays into a raw output file, through ALSA's file plugin
// over a null slave, so that no sound card is needed. The capture side also
// carries a name hint, so it is listed as a capture device.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class AlsaTestConfig {
 public:
  // Writes the configuration into `folder` and points ALSA_CONFIG_PATH at it.
  // The wave mapper opens the default PCM only while test devices are off.
  explicit AlsaTestConfig(const std::string& folder)
      : input_(folder + "/alsa-input.raw"), output_(folder + "/alsa-output.raw") {
    const std::string config = folder + "/asound.conf";
    std::ofstream out(config, std::ios::trunc);
    out << "pcm.!default { type asym capture.pcm \"zt_test_in\" playback.pcm \"zt_test_out\" }\n"
        << "pcm.zt_test_in { type file slave.pcm { type null } file \"/dev/null\"\n"
        << "  infile \"" << input_ << "\" format \"raw\"\n"
        << "  hint { show on description \"Test file input\" } }\n"
        << "pcm.zt_test_out { type file slave.pcm { type null } file \"" << output_ << "\"\n"
        << "  format \"raw\" }\n";
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    SetInput({});
  }

  static void UseTestDevices(bool on) {
    if (on)
      setenv("QUENDRIK_TEST_DEVICES", "1", 1);
    else
      unsetenv("QUENDRIK_TEST_DEVICES");
  }

  void SetInput(const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(input_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::vector<std::uint8_t> Output() const {
    std::ifstream in(output_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void ClearOutput() const { std::remove(output_.c_str()); }

  // 16-bit little-endian samples whose values count up from `first`, so that a
  // lost, doubled or reordered buffer shows.
  static std::vector<std::uint8_t> CountingSamples(size_t samples, int first = 1) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
      const auto v = static_cast<std::uint16_t>(first + static_cast<int>(i % 30000));
      bytes.push_back(static_cast<std::uint8_t>(v & 0xff));
      bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return bytes;
  }

 private:
  std::string input_;
  std::string output_;
};
