// The media-file classes by the flat layer's file class.
#include <engine/ZtAviFile.h>
#include <engine/ZtMpegFile.h>

ZtFile* ZtCreateMediaFile(int nClass, ZtJoblist* pJoblist) {
  switch (nClass) {
    case 1:
      return new ZtAviFile(pJoblist);
    case 2:
      return new ZtAsfFile(pJoblist);
    case 3:
      return new ZtMpegFile(pJoblist);
    default:
      return new ZtFile(pJoblist);
  }
}
