// The storyboard's audio converter: the music's volume and fades reach the
// sound that plays, as its fade object says.
#include "storyboard_fixture.h"

#include <storyboard/AudioFade.h>

#include <engine/ZtClasses.h>

#include <cstdint>
#include <vector>

namespace {

TEST_F(StoryboardTest, MusicConverterAppliesTheVolumeAndTheFades) {
  auto* converter = static_cast<ZtConverterClass*>(sb->Converter());
  ASSERT_NE(converter, nullptr);
  ASSERT_NE(converter->m_pAudioConvert, nullptr);
  CAudioFade fade(2.0, 2.0, 0.5);  // 2 s in and out, half volume
  const struct {
    double position, gain;
  } cases[] = {{1.0, 0.25}, {5.0, 0.5}, {9.5, 0.125}};
  for (const auto& c : cases) {
    std::vector<std::int16_t> block(8, 16000);
    int bytes = 0;
    const auto* out = static_cast<const std::int16_t*>(converter->m_pAudioConvert(
        static_cast<CObject*>(&fade), block.data(), static_cast<int>(block.size() * 2), &bytes, c.position, 10.0));
    ASSERT_EQ(bytes, 16);
    EXPECT_EQ(out[0], static_cast<std::int16_t>(16000 * c.gain)) << c.position;
    EXPECT_EQ(out[7], out[0]);
  }
}

}  // namespace
