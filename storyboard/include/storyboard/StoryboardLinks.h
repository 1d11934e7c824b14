// What the storyboard needs of objects that other parts of the studio own:
// the preview player (kept in place around every edit) and the camera (made
// to deliver the project's frame size after an open). The main dialog's
// wiring implements them; without them the storyboard works alone.
#pragma once

class IStoryboardPreview {
 public:
  virtual ~IStoryboardPreview() = default;
  // Remembers the player's position and pauses it.
  virtual void SuspendPreview() = 0;
  // Reloads the project into the player at the remembered position.
  virtual void ReloadPreview() = 0;
  virtual void StopPlayer() = 0;
  // A new project: the player forgets that it had the old project loaded.
  virtual void ForgetLoadedPreview() {}
  // Moves a loaded player to a time (seconds) without stopping it.
  virtual void ShowTimeInPlayer(double) {}
};

class IStoryboardCamera {
 public:
  virtual ~IStoryboardCamera() = default;
  // The size of the frames the camera delivers now.
  virtual bool GetFrameSize(int* pWidth, int* pHeight) = 0;
  // Reconnects the current camera at the size and waits (pumping) up to
  // the given time for a frame of that size.
  virtual void RestartAtSize(int width, int height, unsigned timeoutMs) = 0;
  // A new project: the live tools let go of the old project's pictures,
  // masks and strokes.
  virtual void ResetLiveTools() {}
};
