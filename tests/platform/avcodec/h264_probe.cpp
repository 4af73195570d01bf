/*
 * Decodes an H.264 Annex B byte stream with the OpenH264 decoder into pictures with packed Y, U
 * and V planes. It also measures how close a decoded picture is to an NV21 frame by PSNR, and
 * builds NV21 frames of a bright square moving over a patterned background. decodeStream cuts the
 * stream at start codes and passes one NAL unit per decode call, keeping a picture whenever the
 * decoder reports one ready.
 */
#include "tests/platform/avcodec/h264_probe.h"

#include <wels/codec_api.h>

#include <cmath>
#include <cstddef>

namespace h264probe {
namespace {

// Start offsets of the NAL units (their start codes included).
std::vector<size_t> nalStarts(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // A zero just before 00 00 01 makes a four-byte start code, so the start moves back one: 00
      // 00 00 01 at offsets 0..3 matches at i = 1 and records 0. Skipping two bytes stops the same
      // code from matching again.
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  return starts;
}

void copyPlane(const uint8_t* src, int stride, int w, int h, std::vector<uint8_t>& dst) {
  // Only w bytes of each row are copied, so any stride padding is dropped.
  dst.resize(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) dst[static_cast<size_t>(r) * w + c] = src[static_cast<size_t>(r) * stride + c];
  }
}

}  // namespace

bool decodeStream(const std::vector<uint8_t>& stream, std::vector<Picture>& pictures) {
  ISVCDecoder* decoder = nullptr;
  if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) return false;
  int logLevel = WELS_LOG_ERROR;
  decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &logLevel);
  SDecodingParam param{};
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  // With concealment off, a damaged unit yields an error state instead of a patched picture.
  param.eEcActiveIdc = ERROR_CON_DISABLE;
  bool ok = decoder->Initialize(&param) == 0;
  const std::vector<size_t> starts = nalStarts(stream);
  // The stream must open with a start code; bytes before the first one would otherwise never reach
  // the decoder.
  if (starts.empty() || starts.front() != 0) ok = false;
  for (size_t n = 0; ok && n < starts.size(); ++n) {
    const size_t end = n + 1 < starts.size() ? starts[n + 1] : stream.size();
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info{};
    const DECODING_STATE state = decoder->DecodeFrameNoDelay(
        stream.data() + starts[n], static_cast<int>(end - starts[n]), planes, &info);
    // The first error ends decoding with false; pictures already collected stay in the output.
    if (state != dsErrorFree) {
      ok = false;
      break;
    }
    if (info.iBufferStatus == 1) {
      Picture p;
      p.width = info.UsrData.sSystemBuffer.iWidth;
      p.height = info.UsrData.sSystemBuffer.iHeight;
      const int ys = info.UsrData.sSystemBuffer.iStride[0];
      // U and V share the second stride and are half width and half height (4:2:0).
      const int cs = info.UsrData.sSystemBuffer.iStride[1];
      copyPlane(planes[0], ys, p.width, p.height, p.y);
      copyPlane(planes[1], cs, p.width / 2, p.height / 2, p.u);
      copyPlane(planes[2], cs, p.width / 2, p.height / 2, p.v);
      pictures.push_back(std::move(p));
    }
  }
  // Reached on success and on failure, after every ready picture has been copied out of the
  // decoder's buffers.
  decoder->Uninitialize();
  WelsDestroyDecoder(decoder);
  return ok;
}

double psnrAgainstNv21(const Picture& p, const uint8_t* nv21) {
  const size_t luma = static_cast<size_t>(p.width) * p.height;
  double sum = 0;
  for (size_t i = 0; i < luma; ++i) {
    const double d = double(p.y[i]) - nv21[i];
    sum += d * d;
  }
  // NV21 stores V and U interleaved after the luma, so V is at even offsets and U at odd ones.
  const uint8_t* vu = nv21 + luma;
  for (size_t i = 0; i < p.u.size(); ++i) {
    const double dv = double(p.v[i]) - vu[2 * i];
    const double du = double(p.u[i]) - vu[2 * i + 1];
    sum += dv * dv + du * du;
  }
  const double mse = sum / double(luma + 2 * p.u.size());
  // Identical pictures give 99 instead of an infinite value; an MSE of 1 gives about 48.1.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::vector<uint8_t> movingSquareNv21(int width, int height, int frames) {
  const size_t frameSize = static_cast<size_t>(width) * height * 3 / 2;
  std::vector<uint8_t> out(frameSize * static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    uint8_t* y = out.data() + frameSize * static_cast<size_t>(f);
    const int side = height / 3;
    // The square moves 4 pixels right per frame and wraps within width - side, so it stays inside:
    // at 320x240 the side is 80 and frame 70 puts it at x = 280 % 240 = 40.
    const int x0 = (f * 4) % (width - side);
    const int y0 = height / 4;
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) {
        const bool in = c >= x0 && c < x0 + side && r >= y0 && r < y0 + side;
        y[static_cast<size_t>(r) * width + c] = in ? 220 : static_cast<uint8_t>(40 + (c + r) % 64);
      }
    }
    uint8_t* vu = y + static_cast<size_t>(width) * height;
    for (int r = 0; r < height / 2; ++r) {
      for (int c = 0; c < width / 2; ++c) {
        // Each chroma row holds width bytes, i.e. width/2 V,U pairs, with the same values in every
        // frame.
        vu[static_cast<size_t>(r) * width + 2 * c] = static_cast<uint8_t>(100 + c % 32);
        vu[static_cast<size_t>(r) * width + 2 * c + 1] = static_cast<uint8_t>(150 - r % 32);
      }
    }
  }
  return out;
}

}  // namespace h264probe
