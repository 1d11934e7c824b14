/*
 * Decides which of the window's controls are usable, without touching any of them: the results are
 * plain values computed from the flags passed in. One function lists the changes for normal work,
 * one those for the time of a long operation, as ordered pairs of control id and state. The third
 * gives the state of the chroma-key controls from the key, the camera and the still image.
 */
#include <app/ControlStates.h>
#include <resources/ResourceIds.h>

namespace {
void Add(std::vector<ZtControlChange>& out, std::initializer_list<int> ids, bool enable) {
  for (int id : ids) out.push_back({id, enable});
}
}  // namespace

std::vector<ZtControlChange> ZtEnableControlsPlan(const ZtControlFlags& f) {
  std::vector<ZtControlChange> out;
  const bool cam = f.cameraOn;
  // Keying and single capture need a picture, whichever source it has; the other camera controls
  // need the camera itself. With a still image and no camera, IDC_CAPTURE is enabled but
  // IDC_AUTO_CAPTURE and IDC_MIRROR are not.
  const bool source = f.stillImage || cam;
  Add(out, {IDC_MENU, IDC_HELP, IDC_INFO, IDC_MINIMIZE, IDC_MAXIMIZE, IDC_RESTORE, IDC_CLOSE, IDC_TAB_SETTING,
            IDC_TAB_CHROMA_KEY, IDC_TAB_ROTOSCOPE, IDC_TAB_TOOLS}, true);
  Add(out, {IDC_CAPTURE}, source);
  Add(out, {IDC_AUTO_CAPTURE, IDC_AUTO_INTERVAL, IDC_ONION_SLIDE, IDC_ANTIALIASED}, cam);
  Add(out, {IDC_CHROMA_BACKGROUND_OPEN, IDC_CHROMA_KEY}, source);
  Add(out, {IDC_ROTOSCOPE, IDC_ROTOSCOPE_OPEN, IDC_ROTO_SLIDE, IDC_GRID, IDC_GRID_SLIDE, IDC_GRID_MIN, IDC_GRID_MAX,
            IDC_BRIGHT}, cam);
  // The brightness slider needs both its switch and the camera, while the contrast slider further
  // down follows its switch alone.
  Add(out, {IDC_BRIGHTNESS_SLIDE}, f.brightnessOn && cam);
  Add(out, {IDC_CONTRAST}, true);
  Add(out, {IDC_CONTRAST_SLIDE}, f.contrastOn);
  Add(out, {IDC_FLIP, IDC_MIRROR, IDC_ADJUST_DEFAULT, IDC_KEY_DRAWING, IDC_FREELINE, IDC_LINE, IDC_CLEAR_STROKES,
            IDC_PEN}, cam);
  // Id 0 is a marker rather than a control. The narration buttons and the HSI box, which the
  // disable plan turns off, are not listed in this plan and are left to these updaters.
  out.push_back({0, true});  // rotoscope, chroma-key and narration updaters
  Add(out, {IDC_BG_MUSIC_OPEN, IDC_BG_MUSIC_CLEAR, IDC_FADE_IN_OUT, IDC_CAMERA_MODE, IDC_FRAME_MODE, IDC_REPEAT,
            IDC_FIRST, IDC_PREV, IDC_PLAY, IDC_PAUSE, IDC_NEXT, IDC_LAST, IDC_ZOOM_LARGE, IDC_ZOOM_MEDIUM,
            IDC_ZOOM_SMALL, IDC_ADD_AUDIO, IDC_ADD_TITLE, IDC_END_TITLE, IDC_ADD_IMAGE, IDC_DEL_IMAGE,
            IDC_IMPORT_CHROMA_IMAGE},
      true);
  // The frame-rate list re-times every frame: never in the middle of a long
  // operation.
  Add(out, {kFrameRateListId}, true);
  Add(out, {kTimelineControlId}, true);
  return out;
}

std::vector<ZtControlChange> ZtDisableControlsPlan(const ZtControlFlags& f) {
  std::vector<ZtControlChange> out;
  Add(out, {IDC_ONION_SLIDE, IDC_HELP, IDC_MENU, IDC_INFO}, false);
  Add(out, {IDC_MINIMIZE, IDC_MAXIMIZE, IDC_RESTORE}, true);
  Add(out, {IDC_CLOSE, IDC_TAB_SETTING, IDC_TAB_CHROMA_KEY, IDC_TAB_ROTOSCOPE, IDC_TAB_TOOLS, IDC_AUTO_INTERVAL},
      false);
  // While automatic capture runs, its own button has to stay usable, or there would be no way to
  // stop it from there.
  Add(out, {IDC_AUTO_CAPTURE}, f.autoCaptureRunning);
  Add(out, {IDC_BG_MUSIC_OPEN, IDC_BG_MUSIC_CLEAR, IDC_FADE_IN_OUT, IDC_NARRATION_REC, IDC_NARRATION_STOP,
            IDC_NARRATION_SETUP, IDC_ADD_AUDIO_PANEL, IDC_DEL_AUDIO, IDC_GRID, IDC_GRID_SLIDE, IDC_BRIGHT,
            IDC_BRIGHTNESS_SLIDE, IDC_CONTRAST, IDC_CONTRAST_SLIDE,
            IDC_FLIP, IDC_MIRROR, IDC_ADJUST_DEFAULT, IDC_KEY_DRAWING, IDC_FREELINE, IDC_LINE, IDC_CLEAR_STROKES,
            IDC_PEN, IDC_CHROMA_KEY, IDC_CHROMA_BACKGROUND_OPEN, IDC_HSI_BOX, IDC_ROTOSCOPE, IDC_ROTOSCOPE_OPEN,
            IDC_ANTIALIASED,
            IDC_CAPTURE, IDC_CAMERA_MODE, IDC_FRAME_MODE, IDC_REPEAT, IDC_FIRST, IDC_PREV, IDC_PLAY, IDC_PAUSE,
            IDC_NEXT, IDC_LAST, IDC_ZOOM_LARGE, IDC_ZOOM_MEDIUM, IDC_ZOOM_SMALL, IDC_ADD_AUDIO,
            IDC_ADD_TITLE, IDC_END_TITLE, IDC_ADD_IMAGE, IDC_DEL_IMAGE, IDC_IMPORT_CHROMA_IMAGE},
      false);
  Add(out, {kFrameRateListId}, false);
  Add(out, {kTimelineControlId}, false);
  return out;
}

ZtChromaKeyPlan ZtChromaKeyControls(const ZtChromaKeyState& s) {
  // The key counts only with a picture to work on. Key on, camera off, still image present and
  // sButton set gives {true, 2, 2}; with neither source the result is {false, 0, 0}, whatever
  // sButton says.
  if (s.chromaKeyOn && (s.cameraOn || s.stillImage)) return {true, s.sButton ? 2 : 0, 2};
  return {false, 0, 0};
}
