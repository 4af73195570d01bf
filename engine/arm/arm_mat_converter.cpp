/*
 * Converts images held in Mat objects on ARM: copy, bilinear resize, crop, affine warp, colour
 * conversion and constant-border padding, while ResizeAndPaste and ConcatMatWithBatch are refused.
 * Each method first runs ValidateMatConvertArgs. It then checks the type and the sizes the kernels
 * index with, and calls the kernel for the pixel type, either once for the whole batch or once per
 * image. Interleaved types take 1, 3 or 4 bytes per pixel, while NV12 and NV21 take 1.5 bytes per
 * pixel and need even sizes. A static registrar adds the creator for DEVICE_ARM when the program
 * starts.
 */
#include "engine/arm/arm_mat_converter.h"

#include <cmath>
#include <cstring>

#include "engine/arm/color_to_gray.h"
#include "engine/arm/resize_bilinear.h"
#include "engine/arm/warp_affine_bilinear.h"
#include "engine/arm/warp_affine_nearest.h"
#include "engine/arm/yuv420sp_to_bgr.h"
#include "engine/core/dims_utils.h"

namespace vekliveness {

namespace {

Status Ok() { return Status(VEK_OK, "OK"); }

// NV12 and NV21 are the two YUV420 semi-planar types: a full-size Y plane followed by one plane of
// interleaved chroma pairs.
bool IsYuv(MatType type) { return type == NNV21 || type == NNV12; }

// Bytes per pixel of the interleaved image types; 0 for the others.
int PixelBytes(MatType type) {
  switch (type) {
    case NGRAY: return 1;
    case N8UC3: return 3;
    case N8UC4: return 4;
    default: return 0;
  }
}

// Bytes of `batch` images of height x width for an interleaved or YUV type; -1 when
// the size is negative or does not fit an int (the kernels index with int).
int64_t ImageBytes(MatType type, int64_t batch, int64_t height, int64_t width) {
  if (batch < 0 || height < 0 || width < 0) return -1;
  const int64_t pixels = batch * height * width;  // below 2^63: three int factors
  // For example, a 1 x 4 x 6 image has 24 pixels, which is 36 bytes as YUV and 72 bytes as N8UC3.
  // Types without a pixel size give 0 bytes.
  const int64_t bytes = IsYuv(type) ? pixels * 3 / 2 : pixels * PixelBytes(type);
  return bytes > INT32_MAX ? -1 : bytes;
}

// The status shared by every check that finds an odd YUV size.
const Status kYuvOdd(VEKERR_PARAM_ERR, "invaild width or height for YUV");

// What the resize and warp kernels trust: both images at least 1 x 1, even sizes for
// YUV, as many destination images as source images, byte counts that fit an int.
Status CheckKernelImages(Mat& src, Mat& dst) {
  if (src.GetWidth() < 1 || src.GetHeight() < 1 || src.GetBatch() < 1) {
    return Status(VEKERR_SIZE_INVALID, "src size is zero or negnative");
  }
  const MatType type = src.GetMatType();
  // Each chroma pair covers a 2 x 2 block of pixels, so an odd width or height would leave a block
  // half outside the image.
  if (IsYuv(type) && (src.GetWidth() % 2 || src.GetHeight() % 2 || dst.GetWidth() % 2 ||
                      dst.GetHeight() % 2)) {
    return kYuvOdd;
  }
  if (dst.GetBatch() < src.GetBatch()) return Status(VEKERR_PARAM_ERR, "dst batch is smaller than src");
  // The destination is sized with the source batch because the kernels write that many images.
  if (ImageBytes(type, src.GetBatch(), src.GetHeight(), src.GetWidth()) < 0 ||
      ImageBytes(type, src.GetBatch(), dst.GetHeight(), dst.GetWidth()) < 0) {
    return Status(VEKERR_PARAM_ERR, "mat size is too large");
  }
  return Ok();
}

// The first checks of resize and warp, in their order: validation, an empty
// destination size, a type without kernel.
Status CheckScalingHead(Mat& src, Mat& dst, const char* type_message) {
  Status status = ValidateMatConvertArgs(src, dst, true);
  if (status != VEK_OK) return status;
  // Only zero is caught here; Resize and WarpAffine check for negative destination sizes after
  // their own type checks.
  if (dst.GetWidth() == 0 || dst.GetHeight() == 0) {
    return Status(VEKERR_SIZE_INVALID, "dst size is zero");
  }
  if (PixelBytes(src.GetMatType()) == 0 && !IsYuv(src.GetMatType())) {
    return Status(VEKERR_PARAM_ERR, type_message);
  }
  return Ok();
}

const uint8_t* Bytes(const Mat& mat) { return static_cast<const uint8_t*>(mat.GetData()); }
uint8_t* MutableBytes(Mat& mat) { return static_cast<uint8_t*>(mat.GetData()); }

// The source type a colour conversion reads: YUV for 0..3 (NV12 and NV21 have the same
// size), three-byte pixels for 4 and 6, four-byte pixels for 5 and 7.
bool ConversionFitsSource(int type, MatType source) {
  if (type <= COLOR_CONVERT_NV21TOBGRA) return IsYuv(source);
  if (type == COLOR_CONVERT_BGRTOGRAY || type == COLOR_CONVERT_RGBTOGRAY) return source == N8UC3;
  return source == N8UC4;
}

}  // namespace

// The strides let the rows of a rectangle be read out of a wider image and written into a narrower
// one. With zero or negative rows nothing is copied.
void CopyPlaneRows(const uint8_t* src, uint8_t* dst, int64_t row_bytes, int64_t rows,
                   int64_t src_stride, int64_t dst_stride) {
  for (int64_t r = 0; r < rows; ++r) {
    std::memcpy(dst, src, static_cast<size_t>(row_bytes));
    src += src_stride;
    dst += dst_stride;
  }
}

// Top and bottom are counted in rows, while left, right and row_bytes are in bytes. The rows in
// the middle advance by left + row_bytes + right, which must equal dst_row_bytes. For example, two
// 3-byte pixels with one pixel of border on each side gives 3 + 6 + 3 = 12 bytes per row.
void CopyWithConstantBorder(const uint8_t* src, uint8_t* dst, int64_t row_bytes, int64_t rows,
                            int64_t src_stride, int64_t dst_row_bytes, int64_t top,
                            int64_t bottom, int64_t left, int64_t right, uint8_t fill) {
  std::memset(dst, fill, static_cast<size_t>(top * dst_row_bytes));
  dst += top * dst_row_bytes;
  for (int64_t r = 0; r < rows; ++r) {
    std::memset(dst, fill, static_cast<size_t>(left));
    std::memcpy(dst + left, src, static_cast<size_t>(row_bytes));
    std::memset(dst + left + row_bytes, fill, static_cast<size_t>(right));
    dst += left + row_bytes + right;
    src += src_stride;
  }
  std::memset(dst, fill, static_cast<size_t>(bottom * dst_row_bytes));
}

// Copy passes false to ValidateMatConvertArgs, while every other method passes true. NCHW_FLOAT is
// also accepted here, as float data sized by its dimensions.
Status ArmMatConverterAcc::Copy(Mat& src, Mat& dst, void*) {
  Status status = ValidateMatConvertArgs(src, dst, false);
  if (status != VEK_OK) return status;
  const MatType type = src.GetMatType();
  // Bytes of each side's layout read with the source's type (C is not part of it for
  // YUV); the destination must hold as many as the source.
  auto layout_bytes = [type](const Mat& mat) -> int64_t {
    if (type != NCHW_FLOAT) return ImageBytes(type, mat.GetBatch(), mat.GetHeight(), mat.GetWidth());
    int64_t count = 0;
    return DimsVectorUtils::CheckedCount(mat.GetDims(), &count) == VEK_OK ? count * 4 : -1;
  };
  if (PixelBytes(type) == 0 && !IsYuv(type) && type != NCHW_FLOAT) {
    return Status(VEKERR_PARAM_ERR, "ArmMatConverterAcc::Copy, convert type not support yet");
  }
  const int64_t bytes = layout_bytes(src);
  // The destination may be larger than the source; only the source's bytes are copied into the
  // start of it.
  if (bytes < 0 || layout_bytes(dst) < bytes) return Status(VEKERR_PARAM_ERR, "src and dst dims not equal");
  // A zero-byte copy is skipped, so memcpy is never called for an empty image.
  if (bytes > 0) std::memcpy(dst.GetData(), src.GetData(), static_cast<size_t>(bytes));
  return Ok();
}

Status ArmMatConverterAcc::Resize(Mat& src, Mat& dst, ResizeParam param, void*) {
  Status status = CheckScalingHead(src, dst, "ArmMatConverterAcc::Resize, convert type not support yet");
  if (status != VEK_OK) return status;
  const MatType type = src.GetMatType();
  // Only bilinear interpolation has kernels.
  if (param.interpolation != INTERP_LINEAR) {
    return Status(VEKERR_PARAM_ERR, "interpolation type not support yet");
  }
  if (dst.GetWidth() < 0 || dst.GetHeight() < 0) return Status(VEKERR_SIZE_INVALID, "dst size is zero");
  status = CheckKernelImages(src, dst);
  if (status != VEK_OK) return status;
  // Narrowing to int is within range because CheckKernelImages has bounded the byte counts by
  // INT32_MAX.
  const int n = src.GetBatch(), sw = src.GetWidth(), sh = src.GetHeight();
  const int dw = dst.GetWidth(), dh = dst.GetHeight();
  switch (type) {
    case NGRAY: ResizeBilinearC1(Bytes(src), n, sw, sh, MutableBytes(dst), dw, dh); break;
    case N8UC3: ResizeBilinearC3(Bytes(src), n, sw, sh, MutableBytes(dst), dw, dh); break;
    case N8UC4: ResizeBilinearC4(Bytes(src), n, sw, sh, MutableBytes(dst), dw, dh); break;
    // After CheckScalingHead only the three interleaved types and YUV remain, so the default case
    // is NV12 or NV21.
    default: ResizeBilinearYUV420sp(Bytes(src), n, sw, sh, MutableBytes(dst), dw, dh); break;
  }
  return Ok();
}

Status ArmMatConverterAcc::Crop(Mat& src, Mat& dst, CropParam param, void*) {
  Status status = ValidateMatConvertArgs(src, dst, true);
  if (status != VEK_OK) return status;
  const MatType type = src.GetMatType();
  const int bytes = PixelBytes(type);
  if (IsYuv(type)) {
    // An odd offset or size would split the chroma pairs and the 2 x 2 blocks they cover.
    if (param.x % 2 || param.y % 2 || param.width % 2 || param.height % 2) {
      return Status(VEKERR_PARAM_ERR, "corp param can not be odd");
    }
  } else if (bytes == 0) {
    return Status(VEKERR_PARAM_ERR, "ArmMatConverterAcc::Crop, convert type not support yet");
  }
  const int64_t sw = src.GetWidth(), sh = src.GetHeight();
  const int64_t dw = dst.GetWidth(), dh = dst.GetHeight();
  // The rectangle must lie inside the source and fit the destination.
  if (param.x < 0 || param.y < 0 || param.width < 1 || param.height < 1 ||
      int64_t{param.x} + param.width > sw || int64_t{param.y} + param.height > sh ||
      param.width > dw || param.height > dh) {
    return Status(VEKERR_PARAM_ERR, "crop rect is out of the image");
  }
  if (IsYuv(type) && (sw % 2 || sh % 2 || dw % 2 || dh % 2)) return kYuvOdd;
  if (dst.GetBatch() < src.GetBatch()) return Status(VEKERR_PARAM_ERR, "dst batch is smaller than src");
  const int64_t x = param.x, y = param.y, w = param.width, h = param.height;
  for (int64_t b = 0; b < src.GetBatch(); ++b) {
    if (IsYuv(type)) {
      // Each YUV image takes h x w x 3 / 2 bytes, and the batch is stored as consecutive images.
      const uint8_t* s = Bytes(src) + b * sh * sw * 3 / 2;
      uint8_t* d = MutableBytes(dst) + b * dh * dw * 3 / 2;
      CopyPlaneRows(s + y * sw + x, d, w, h, sw, dw);
      // The chroma plane starts after sw x sh luma bytes. Its row y / 2 begins y x sw / 2 bytes
      // in, exact because y is even. Rows are w bytes long, which is w / 2 pairs. For example, sw
      // = 8, sh = 4, x = y = 2, w = 4, h = 2 reads one chroma row of 4 bytes starting at 32 + 8 +
      // 2 = 42.
      CopyPlaneRows(s + sw * sh + y * sw / 2 + x, d + dw * dh, w, h / 2, sw, dw);
    } else {
      // The rectangle starts at pixel (x, y) of image b, and each of its rows is w pixels of
      // `bytes` bytes.
      const uint8_t* s = Bytes(src) + b * sh * sw * bytes + (y * sw + x) * bytes;
      uint8_t* d = MutableBytes(dst) + b * dh * dw * bytes;
      CopyPlaneRows(s, d, w * bytes, h, sw * bytes, dw * bytes);
    }
  }
  return Ok();
}

Status ArmMatConverterAcc::WarpAffine(Mat& src, Mat& dst, WarpAffineParam param, void*) {
  Status status =
      CheckScalingHead(src, dst, "ArmMatConverterAcc::WarpAffine, convert type not support yet");
  if (status != VEK_OK) return status;
  const MatType type = src.GetMatType();
  // Only a constant border and nearest or bilinear interpolation have kernels.
  if (param.border_mode != BORDER_CONSTANT ||
      (param.interpolation != INTERP_LINEAR && param.interpolation != INTERP_NEAREST)) {
    return Status(VEKERR_PARAM_ERR, "warpaffine type not support yet");
  }
  if (dst.GetWidth() < 0 || dst.GetHeight() < 0) return Status(VEKERR_SIZE_INVALID, "dst size is zero");
  // All six entries of the 2 x 3 matrix must be finite, or the kernels would map pixels to
  // undefined positions.
  for (const float* m = &param.matrix[0][0]; m != &param.matrix[0][0] + 6; ++m) {
    if (!std::isfinite(*m)) return Status(VEKERR_PARAM_ERR, "warpaffine matrix is not finite");
  }
  status = CheckKernelImages(src, dst);
  if (status != VEK_OK) return status;
  const int n = src.GetBatch(), sw = src.GetWidth(), sh = src.GetHeight();
  const int dw = dst.GetWidth(), dh = dst.GetHeight();
  const uint8_t* s = Bytes(src);
  uint8_t* d = MutableBytes(dst);
  const float fill = param.fill_value;
  // The kernel is chosen first by interpolation and then by pixel type; the default cases take
  // NV12 and NV21.
  if (param.interpolation == INTERP_LINEAR) {
    switch (type) {
      case NGRAY: WarpAffineBilinearC1(s, n, sw, sh, d, dw, dh, param, fill); break;
      case N8UC3: WarpAffineBilinearC3(s, n, sw, sh, d, dw, dh, param, fill); break;
      case N8UC4: WarpAffineBilinearC4(s, n, sw, sh, d, dw, dh, param, fill); break;
      default: WarpAffineBilinearYUV420sp(s, n, sw, sh, d, dw, dh, param, fill); break;
    }
  } else {
    switch (type) {
      case NGRAY: WarpAffineNearestC1(s, n, sw, sh, d, dw, dh, param, fill); break;
      case N8UC3: WarpAffineNearestC3(s, n, sw, sh, d, dw, dh, param, fill); break;
      case N8UC4: WarpAffineNearestC4(s, n, sw, sh, d, dw, dh, param, fill); break;
      default: WarpAffineNearestYUV420sp(s, n, sw, sh, d, dw, dh, param, fill); break;
    }
  }
  return Ok();
}

Status ArmMatConverterAcc::CvtColor(Mat& src, Mat& dst, ColorConversionType type, void*) {
  Status status = ValidateMatConvertArgs(src, dst, true);
  if (status != VEK_OK) return status;
  // The number of bytes each output pixel has; 0 marks a conversion without a kernel.
  const int channels = ColorConversionChannels(type);
  if (channels == 0) {
    return Status(VEKERR_PARAM_ERR,
                  "ArmMatConverterAcc::CvtColor, color conversion type not support yet");
  }
  if (!ConversionFitsSource(type, src.GetMatType())) {
    return Status(VEKERR_PARAM_ERR, "color conversion type does not fit the mat type");
  }
  const int64_t n = src.GetBatch(), h = src.GetHeight(), w = src.GetWidth();
  if (n < 0 || h < 0 || w < 0) return Status(VEKERR_SIZE_INVALID, "src size is zero or negnative");
  // The YUV conversions are the types up to COLOR_CONVERT_NV21TOBGRA, and they need even sizes.
  if (type <= COLOR_CONVERT_NV21TOBGRA && (h % 2 || w % 2)) return kYuvOdd;
  // The destination receives n x h x w pixels of `channels` bytes, rows of w pixels.
  int64_t dst_count = 0;
  if (DimsVectorUtils::CheckedCount(dst.GetDims(), &dst_count) != VEK_OK || dst.GetDims().size() < 4 ||
      dst_count < n * h * w * channels || n * h * w * 4 > INT32_MAX) {
    return Status(VEKERR_PARAM_ERR, "cvt color dst size too small");
  }
  const uint8_t* s = Bytes(src);
  uint8_t* d = MutableBytes(dst);
  if (type <= COLOR_CONVERT_NV21TOBGRA) {
    for (int64_t i = 0; i < n; ++i) {
      // The images are consecutive on both sides, h x w x 3 / 2 bytes apart in the source and h x
      // w x channels bytes apart in the output.
      const uint8_t* image = s + i * h * w * 3 / 2;
      uint8_t* out = d + i * h * w * channels;
      switch (type) {
        case COLOR_CONVERT_NV12TOBGR: ConvertNV12ToBGR(image, out, static_cast<int>(h), static_cast<int>(w)); break;
        case COLOR_CONVERT_NV12TOBGRA: ConvertNV12ToBGRA(image, out, static_cast<int>(h), static_cast<int>(w)); break;
        case COLOR_CONVERT_NV21TOBGR: ConvertNV21ToBGR(image, out, static_cast<int>(h), static_cast<int>(w)); break;
        default: ConvertNV21ToBGRA(image, out, static_cast<int>(h), static_cast<int>(w)); break;
      }
    }
    return Ok();
  }
  // The gray conversions treat the whole batch as n x h rows of w pixels, since the images follow
  // one another without gaps.
  const int rows = static_cast<int>(n * h);
  switch (type) {
    case COLOR_CONVERT_BGRTOGRAY: ConvertBGRToGray(s, d, rows, static_cast<int>(w)); break;
    case COLOR_CONVERT_BGRATOGRAY: ConvertBGRAToGray(s, d, rows, static_cast<int>(w)); break;
    case COLOR_CONVERT_RGBTOGRAY: ConvertRGBToGray(s, d, rows, static_cast<int>(w)); break;
    default: ConvertRGBAToGray(s, d, rows, static_cast<int>(w)); break;
  }
  return Ok();
}

// Always refused on ARM.
Status ArmMatConverterAcc::ResizeAndPaste(Mat&, Mat&, ResizeParam, PasteParam, void*) {
  return Status(VEKERR_PARAM_ERR, "arm not support ResizeAndPaste conversion");
}

// Always refused on ARM.
Status ArmMatConverterAcc::ConcatMatWithBatch(std::vector<Mat>&, Mat&, void*) {
  return Status(VEKERR_PARAM_ERR, "arm not support ConcatMatWithBatch conversion");
}

Status ArmMatConverterAcc::CopyMakeBorder(Mat& src, Mat& dst, CopyMakeBorderParam param, void*) {
  Status status = ValidateMatConvertArgs(src, dst, true);
  if (status != VEK_OK) return status;
  // YUV and every other type without a pixel size give 0 here and are refused.
  const int64_t c = PixelBytes(src.GetMatType());
  if (c == 0) return Status(VEKERR_PARAM_ERR, "CopyMakeBorder mat type not support yet");
  if (param.border_mode != BORDER_CONSTANT) {
    return Status(VEKERR_PARAM_ERR, "CopyMakeBorder border type not support yet");
  }
  const int64_t sw = src.GetWidth(), sh = src.GetHeight();
  const int64_t dw = dst.GetWidth(), dh = dst.GetHeight();
  // The destination must be exactly the source plus the border on each side. The ImageBytes check
  // keeps the padded batch within int bytes.
  if (param.top < 0 || param.bottom < 0 || param.left < 0 || param.right < 0 || sw < 0 || sh < 0 ||
      dh != sh + param.top + param.bottom || dw != sw + param.left + param.right ||
      dst.GetBatch() < src.GetBatch() || ImageBytes(src.GetMatType(), src.GetBatch(), dh, dw) < 0) {
    return Status(VEKERR_PARAM_ERR, "CopyMakeBorder dst size does not fit the border");
  }
  // The single byte written to every border position.
  const uint8_t fill = BorderFillByte(param.fill_value);
  for (int64_t b = 0; b < src.GetBatch(); ++b) {
    // Left and right are scaled by the pixel size into bytes, while top and bottom stay as rows.
    // For example, with c = 3 and left = 2, each row begins with 6 fill bytes.
    CopyWithConstantBorder(Bytes(src) + b * sh * sw * c, MutableBytes(dst) + b * dh * dw * c, sw * c,
                           sh, sw * c, dw * c, param.top, param.bottom, param.left * c,
                           param.right * c, fill);
  }
  return Ok();
}

namespace {

// Builds a static object whose constructor registers the creator for DEVICE_ARM with the shared
// manager during static initialisation.
struct ArmMatConverterAccRegistrar {
  ArmMatConverterAccRegistrar() {
    MatConverterManager::Shared()->RegisterMatConverterAccCreater(
        DEVICE_ARM, std::make_shared<ArmMatConverterAccCreater>());
  }
};
const ArmMatConverterAccRegistrar kArmMatConverterAccRegistrar;

}  // namespace

}  // namespace vekliveness
