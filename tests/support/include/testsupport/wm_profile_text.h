// A ".prx" profile of our own, as its text: WMA 2 at 44.1 kHz stereo
// (48 kbit/s) and WMV 8 at 640 x 480, 25 frames per second.
#pragma once

namespace zt_test {

// One XML text built from adjacent literals; pieces that continue a tag begin with spaces, which
// keep the attributes apart. Several values repeat each other and must change together: wFormatTag
// 353 is 0x161, the start of the audio subtype; 6000 bytes per second times 8 is the audio bit
// rate of 48000; nBlockAlign and lsamplesize are both 2229; the video bit rate and the 640 x 480
// size each appear more than once. Times per frame count 100 ns units, so avgtimeperframe 400000
// is 40 ms, or 25 pictures per second, and maxkeyframespacing 50000000 is 5 seconds.
inline constexpr char kOwnWmProfile[] =
    "<profile version=\"589824\" storageformat=\"1\" name=\"Stop motion 25\" description=\"Ours\">\n"
    " <streamconfig majortype=\"{73647561-0000-0010-8000-00AA00389B71}\" streamnumber=\"1\""
    "  streamname=\"Audio Stream\" inputname=\"Audio409\" bitrate=\"48000\" bufferwindow=\"3000\">\n"
    "  <wmmediatype subtype=\"{00000161-0000-0010-8000-00AA00389B71}\" bfixedsizesamples=\"1\""
    "   btemporalcompression=\"0\" lsamplesize=\"2229\">\n"
    "   <waveformatex wFormatTag=\"353\" nChannels=\"2\" nSamplesPerSec=\"44100\""
    "    nAvgBytesPerSec=\"6000\" nBlockAlign=\"2229\" wBitsPerSample=\"16\" codecdata=\"008800000F0000000000\"/>\n"
    "  </wmmediatype>\n"
    " </streamconfig>\n"
    " <streamconfig majortype=\"{73646976-0000-0010-8000-00AA00389B71}\" streamnumber=\"2\""
    "  streamname=\"Video Stream\" inputname=\"Video409\" bitrate=\"500000\" bufferwindow=\"5000\">\n"
    "  <videomediaprops maxkeyframespacing=\"50000000\" quality=\"90\"/>\n"
    "  <wmmediatype subtype=\"{32564D57-0000-0010-8000-00AA00389B71}\" bfixedsizesamples=\"0\""
    "   btemporalcompression=\"1\" lsamplesize=\"0\">\n"
    "   <videoinfoheader dwbitrate=\"500000\" dwbiterrorrate=\"0\" avgtimeperframe=\"400000\">\n"
    "    <rcsource left=\"0\" top=\"0\" right=\"640\" bottom=\"480\"/>\n"
    "    <rctarget left=\"0\" top=\"0\" right=\"640\" bottom=\"480\"/>\n"
    "    <bitmapinfoheader biwidth=\"640\" biheight=\"480\" biplanes=\"1\" bibitcount=\"24\""
    "     bicompression=\"WMV2\" bisizeimage=\"0\" bixpelspermeter=\"0\" biypelspermeter=\"0\""
    "     biclrused=\"0\" biclrimportant=\"0\"/>\n"
    "   </videoinfoheader>\n"
    "  </wmmediatype>\n"
    " </streamconfig>\n"
    "</profile>\n";

}  // namespace zt_test
