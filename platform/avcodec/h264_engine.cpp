/*
 * Encodes frames to H.264 with the OpenH264 encoder. An input frame holds a luma plane and then,
 * sliceHeight rows further on, an interleaved chroma plane with V before U. encode splits that
 * plane into the U and V buffers that open sizes, and lets the encoder read luma in place. Each
 * encoded frame comes back as up to two pieces: parameter sets and picture data. open must succeed
 * before encode does anything, and the destructor releases the encoder.
 */
#include "avcodec/h264_engine.h"

#include <cstddef>

#include <wels/codec_api.h>

#include "vistrel_neon.h"

namespace vistrel::avcodec {

void SplitVuRow_C(const uint8_t* vu, uint8_t* u, uint8_t* v, int64_t pairs) {
  for (int64_t c = 0; c < pairs; ++c) {
    v[c] = vu[2 * c];
    u[c] = vu[2 * c + 1];
  }
}

// Covers only whole groups of 16 pairs; SplitVuRow_C handles the rest.
void SplitVuRow_Neon(const uint8_t* vu, uint8_t* u, uint8_t* v, int64_t pairs) {
  for (int64_t c = 0; c + 16 <= pairs; c += 16) {
    const uint8x16x2_t vuPairs = vld2q_u8(vu + 2 * c);
    vst1q_u8(v + c, vuPairs.val[0]);
    vst1q_u8(u + c, vuPairs.val[1]);
  }
}

void SplitVuRows(const uint8_t* vu, int vuStride, int width, int rows, uint8_t* u, uint8_t* v) {
  const int64_t pairs = width / 2;
  // Rounds pairs down to a multiple of 16: width 1000 gives 500 pairs, of which the vector loop
  // splits 496 and the scalar loop 4.
  const int64_t body = pairs & ~int64_t{15};
  for (int r = 0; r < rows; ++r) {
    const uint8_t* src = vu + static_cast<int64_t>(r) * vuStride;
    uint8_t* du = u + r * pairs;
    uint8_t* dv = v + r * pairs;
    SplitVuRow_Neon(src, du, dv, body);
    SplitVuRow_C(src + 2 * body, du + body, dv + body, pairs - body);
  }
}

H264Engine::~H264Engine() {
  if (encoder_ != nullptr) {
    encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
  }
}

bool H264Engine::open(int width, int height, double frameRate, int32_t bitrate) {
  // A second open on the same engine is refused.
  if (encoder_ != nullptr || WelsCreateSVCEncoder(&encoder_) != 0 || encoder_ == nullptr) return false;
  int logLevel = WELS_LOG_ERROR;
  encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &logLevel);
  SEncParamExt param;
  encoder_->GetDefaultParams(&param);
  param.iUsageType = CAMERA_VIDEO_REAL_TIME;
  param.iPicWidth = width;
  param.iPicHeight = height;
  param.iTargetBitrate = bitrate;
  param.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  param.iRCMode = RC_BITRATE_MODE;
  param.fMaxFrameRate = static_cast<float>(frameRate);
  // Every frame handed over must come out: the video's frames are the evidence. The
  // rate control then aims at the bitrate without reaching it by dropping frames.
  param.bEnableFrameSkip = false;
  param.iMultipleThreadIdc = 1;  // the encoder's own threads are the only ones
  param.iSpatialLayerNum = 1;
  param.iTemporalLayerNum = 1;
  SSpatialLayerConfig& layer = param.sSpatialLayers[0];
  layer.iVideoWidth = width;
  layer.iVideoHeight = height;
  layer.fFrameRate = static_cast<float>(frameRate);
  layer.iSpatialBitrate = bitrate;
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  int format = videoFormatI420;
  if (encoder_->InitializeExt(&param) != cmResultSuccess ||
      encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format) != cmResultSuccess) {
    // A failed setup destroys the encoder and clears the pointer, so the engine stays unopened and
    // open may be tried again.
    WelsDestroySVCEncoder(encoder_);
    encoder_ = nullptr;
    return false;
  }
  width_ = width;
  height_ = height;
  // Each chroma plane holds width/2 by height/2 samples, the size SplitVuRows writes.
  const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
  u_.assign(chroma, 0);
  v_.assign(chroma, 0);
  return true;
}

bool H264Engine::encode(const uint8_t* frame, int stride, int sliceHeight, int64_t ptsUs,
                        bool forceKeyFrame, std::vector<EncodedPiece>& out) {
  if (encoder_ == nullptr) return false;
  SplitVuRows(frame + static_cast<int64_t>(stride) * sliceHeight, stride, width_, height_ / 2,
              u_.data(), v_.data());
  SSourcePicture pic{};
  pic.iColorFormat = videoFormatI420;
  pic.iPicWidth = width_;
  pic.iPicHeight = height_;
  pic.iStride[0] = stride;  // luma is read in place
  pic.iStride[1] = pic.iStride[2] = width_ / 2;
  pic.pData[0] = const_cast<uint8_t*>(frame);
  pic.pData[1] = u_.data();
  pic.pData[2] = v_.data();
  // pts arrives in microseconds and the encoder takes milliseconds: 40000 us becomes 40.
  pic.uiTimeStamp = ptsUs / 1000;
  // Requested before EncodeFrame so that this frame comes out as an IDR frame.
  if (forceKeyFrame) encoder_->ForceIntraFrame(true);
  SFrameBSInfo info{};
  if (encoder_->EncodeFrame(&pic, &info) != cmResultSuccess) return false;
  // A frame the encoder skipped still counts as success but adds nothing to out.
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return true;
  EncodedPiece params;
  EncodedPiece picture;
  params.parameterSets = true;
  picture.keyFrame = info.eFrameType == videoFrameTypeIDR;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layerInfo = info.sLayerInfo[l];
    int64_t bytes = 0;
    // A layer's NAL units lie back to back in pBsBuf, so the sum of their lengths is the number of
    // bytes to copy.
    for (int n = 0; n < layerInfo.iNalCount; ++n) bytes += layerInfo.pNalLengthInByte[n];
    // Non-VCL layers carry parameter sets and go to params; the other layers form the picture.
    EncodedPiece& dst = layerInfo.uiLayerType == NON_VIDEO_CODING_LAYER ? params : picture;
    dst.bytes.insert(dst.bytes.end(), layerInfo.pBsBuf, layerInfo.pBsBuf + bytes);
  }
  // Parameter sets are appended ahead of the picture, and empty pieces are left out.
  if (!params.bytes.empty()) out.push_back(std::move(params));
  if (!picture.bytes.empty()) out.push_back(std::move(picture));
  return true;
}

}  // namespace vistrel::avcodec
