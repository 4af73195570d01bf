// The peer of the recorder's benchmarks: OpenH264 called directly on planar frames
// prepared beforehand, with the settings the encoder layer uses (bitrate mode at
// 2.1 bits per pixel and second, 30 frames per second, no skipped frames, one thread).
#pragma once

#include <wels/codec_api.h>

#include <cstdint>
#include <vector>

namespace bench_peer {

// NV21 frames back to back to I420 frames back to back.
inline std::vector<uint8_t> nv21ToI420(const std::vector<uint8_t>& nv21, int w, int h) {
  const size_t luma = static_cast<size_t>(w) * h, frame = luma * 3 / 2;
  std::vector<uint8_t> out(nv21.size());
  for (size_t f = 0; f + frame <= nv21.size(); f += frame) {
    const uint8_t* src = nv21.data() + f;
    uint8_t* dst = out.data() + f;
    std::copy(src, src + luma, dst);
    for (size_t i = 0; i < luma / 4; ++i) {
      dst[luma + i] = src[luma + 2 * i + 1];         // U
      dst[luma + luma / 4 + i] = src[luma + 2 * i];  // V
    }
  }
  return out;
}

// Encodes every frame of `i420`; the encoded byte count.
inline size_t encodeI420(const std::vector<uint8_t>& i420, int w, int h) {
  ISVCEncoder* enc = nullptr;
  if (WelsCreateSVCEncoder(&enc) != 0) return 0;
  int logLevel = WELS_LOG_ERROR;
  enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &logLevel);
  SEncParamExt p;
  enc->GetDefaultParams(&p);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = p.sSpatialLayers[0].iVideoWidth = w;
  p.iPicHeight = p.sSpatialLayers[0].iVideoHeight = h;
  p.iTargetBitrate = p.sSpatialLayers[0].iSpatialBitrate = static_cast<int>(w * h * 2.1);
  p.iMaxBitrate = p.sSpatialLayers[0].iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  p.iRCMode = RC_BITRATE_MODE;
  p.fMaxFrameRate = p.sSpatialLayers[0].fFrameRate = 30.f;
  p.bEnableFrameSkip = false;
  p.iMultipleThreadIdc = 1;
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  size_t bytes = 0;
  if (enc->InitializeExt(&p) == cmResultSuccess) {
    const size_t luma = static_cast<size_t>(w) * h, frame = luma * 3 / 2;
    for (size_t f = 0; f + frame <= i420.size(); f += frame) {
      SSourcePicture pic{};
      pic.iColorFormat = videoFormatI420;
      pic.iPicWidth = w;
      pic.iPicHeight = h;
      pic.iStride[0] = w;
      pic.iStride[1] = pic.iStride[2] = w / 2;
      pic.pData[0] = const_cast<uint8_t*>(i420.data() + f);
      pic.pData[1] = pic.pData[0] + luma;
      pic.pData[2] = pic.pData[1] + luma / 4;
      pic.uiTimeStamp = static_cast<long long>(f / frame) * 33;
      SFrameBSInfo info{};
      if (enc->EncodeFrame(&pic, &info) != cmResultSuccess) break;
      bytes += static_cast<size_t>(info.iFrameSizeInBytes);
    }
    enc->Uninitialize();
  }
  WelsDestroySVCEncoder(enc);
  return bytes;
}

}  // namespace bench_peer
