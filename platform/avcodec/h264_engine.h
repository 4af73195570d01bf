// One H.264 stream over OpenH264: semi-planar 4:2:0 frames (V first, as NV21) in,
// encoded pieces out.
#pragma once

#include <cstdint>
#include <vector>

class ISVCEncoder;

namespace vistrel::avcodec {

struct EncodedPiece {
  std::vector<uint8_t> bytes;  // Annex B NAL units
  bool parameterSets = false;  // sequence and picture parameter sets only
  bool keyFrame = false;       // an IDR picture
};

class H264Engine {
 public:
  H264Engine() = default;
  ~H264Engine();
  H264Engine(const H264Engine&) = delete;
  H264Engine& operator=(const H264Engine&) = delete;

  // Even width and height; false when the library refuses the settings.
  bool open(int width, int height, double frameRate, int32_t bitrate);
  // One NV21 frame whose luma rows are `stride` bytes apart and whose chroma rows
  // start at row `sliceHeight`. Appends the parameter sets (before a key frame) and
  // the picture as separate pieces; false when the library fails.
  bool encode(const uint8_t* frame, int stride, int sliceHeight, int64_t ptsUs, bool forceKeyFrame,
              std::vector<EncodedPiece>& out);

 private:
  ISVCEncoder* encoder_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> u_, v_;
};

// Splits the interleaved V, U rows of an NV21 chroma plane into U and V planes of
// (width / 2) x rows samples: whole blocks of 16 pairs by the vector row, the rest
// by the plain row.
void SplitVuRows(const uint8_t* vu, int vuStride, int width, int rows, uint8_t* u, uint8_t* v);
// One row of `pairs` V, U pairs; the vector form handles whole blocks of 16 only.
void SplitVuRow_C(const uint8_t* vu, uint8_t* u, uint8_t* v, int64_t pairs);
void SplitVuRow_Neon(const uint8_t* vu, uint8_t* u, uint8_t* v, int64_t pairs);

}  // namespace vistrel::avcodec
