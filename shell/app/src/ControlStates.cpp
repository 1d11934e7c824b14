#include <app/ControlStates.h>

namespace {
void Add(std::vector<ZtControlChange>& out, std::initializer_list<int> ids, bool enable) {
  for (int id : ids) out.push_back({id, enable});
}
}  // namespace

std::vector<ZtControlChange> ZtEnableControlsPlan(const ZtControlFlags& f) {
  std::vector<ZtControlChange> out;
  const bool cam = f.cameraOn;
  const bool source = f.stillImage || cam;
  Add(out, {20175, 20202, 20190, 20189, 20240, 20239, 20176, 20178, 20180, 20179, 20181}, true);
  Add(out, {20074}, source);
  Add(out, {20075, 20083, 20211, 20247}, cam);
  Add(out, {20099, 20216}, source);
  Add(out, {20217, 20220, 20215, 20078, 20081, 20192, 20193, 20082}, cam);
  Add(out, {20085}, f.brightnessOn && cam);
  Add(out, {20084}, true);
  Add(out, {20093}, f.contrastOn);
  Add(out, {20249, 20086, 20250, 20092, 20089, 20090, 20091, 20100}, cam);
  out.push_back({0, true});  // rotoscope, chroma-key and narration updaters
  Add(out, {20222, 20113, 20258, 20221, 20223, 20268, 20169, 20170, 20167, 20191, 20168, 20171, 20197, 20198,
            20196, 20164, 20233, 20234, 20165, 20184, 20243},
      true);
  // The frame-rate list re-times every frame: never in the middle of a long
  // operation.
  Add(out, {kFrameRateListId}, true);
  Add(out, {kTimelineControlId}, true);
  return out;
}

std::vector<ZtControlChange> ZtDisableControlsPlan(const ZtControlFlags& f) {
  std::vector<ZtControlChange> out;
  Add(out, {20211, 20202, 20175, 20190}, false);
  Add(out, {20189, 20240, 20239}, true);
  Add(out, {20176, 20178, 20180, 20179, 20181, 20083}, false);
  Add(out, {20075}, f.autoCaptureRunning);
  Add(out, {20222, 20113, 20258, 20172, 20173, 20174, 20255, 20256, 20078, 20081, 20082, 20085, 20084, 20093,
            20249, 20086, 20250, 20092, 20089, 20090, 20091, 20100, 20216, 20099, 20097, 20217, 20220, 20247,
            20074, 20221, 20223, 20268, 20169, 20170, 20167, 20191, 20168, 20171, 20197, 20198, 20196, 20164,
            20233, 20234, 20165, 20184, 20243},
      false);
  Add(out, {kFrameRateListId}, false);
  Add(out, {kTimelineControlId}, false);
  return out;
}

ZtChromaKeyPlan ZtChromaKeyControls(const ZtChromaKeyState& s) {
  if (s.chromaKeyOn && (s.cameraOn || s.stillImage)) return {true, s.sButton ? 2 : 0, 2};
  return {false, 0, 0};
}
