/*
 * Runs the engine's image operations (copy, resize, crop, warp, colour conversion, border, batch
 * concat) by checking and sizing the source and destination Mats and then handing both to a
 * per-device converter. MatConverterManager holds one creator per device type, registered once,
 * and keeps the first converter each type yields; one mutex guards both maps. Each operation runs
 * CheckMatPair first, then settles the destination size (kept, refused or allocated), then
 * dispatches. The rest of the file builds fixed-point resize lookup tables and an affine inverse.
 */
#include "engine/core/mat_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "engine/core/dims_utils.h"
#include "engine/core/log.h"

namespace vekliveness {

namespace {

const char kIncompatibleDstSize[] =
    "Incompatible param and dst size.\n \tSet compatible param and dst size, or set dst mat data "
    "to null and let vek infer dst size.";

Status Ok() { return Status(VEK_OK, "OK"); }

// The checks every MatUtils operation starts with, in this order; the last one
// refuses a source whose C entry cannot be laid out (CheckMatChannel).
Status CheckMatPair(Mat& src, Mat& dst, bool check_device, bool check_mat_type,
                    bool check_src_size) {
  if (check_device && src.GetDeviceType() != dst.GetDeviceType()) {
    return Status(VEKERR_PARAM_ERR, "src and dst DeviceType not equal");
  }
  if (check_mat_type && src.GetMatType() != dst.GetMatType()) {
    return Status(VEKERR_PARAM_ERR, "src and dst MatType not equal");
  }
  // Width and height come from dims 3 and 2, so a Mat with fewer than four dims reads 0 and fails
  // here.
  if (check_src_size && (src.GetWidth() <= 0 || src.GetHeight() <= 0)) {
    return Status(VEKERR_SIZE_INVALID, "src size is zero or negnative");
  }
  return CheckMatChannel(src);
}

// The destination becomes a new allocating Mat of its own types with these dims.
void AllocateDst(Mat& dst, const DimsVector& dims) {
  // Assigning a fresh Mat drops dst's old owner and any wrapped pointer.
  dst = Mat(dst.GetDeviceType(), dst.GetMatType(), dims);
}

void AllocateDstIfEmpty(Mat& dst) {
  if (dst.GetData() == nullptr) AllocateDst(dst, dst.GetDims());
}

// Sizes dst to height x width: a dst of exactly that size is kept, one with data of
// another size is refused, an empty one is allocated with the source's N and C.
Status FitDst(Mat& src, Mat& dst, int height, int width) {
  if (dst.GetHeight() == height && dst.GetWidth() == width) return Ok();
  // Example: a 160 x 120 dst wrapper asked to hold 320 x 240 fails here instead of being
  // reallocated.
  if (dst.GetData() != nullptr) return Status(VEKERR_PARAM_ERR, kIncompatibleDstSize);
  AllocateDst(dst, {src.GetBatch(), src.GetChannel(), height, width});
  return Ok();
}

// Runs `call` on the kept accelerator of the device type (making one per call would
// cost an allocation for every image operation); 0x3003 when there is none.
template <typename Call>
Status Dispatch(DeviceType type, Call call) {
  // The accelerator is shared by every caller of the same device type, so one converter serves all
  // operations on that type.
  std::shared_ptr<MatConverterAcc> acc = MatConverterManager::Shared()->KeptAccForDevice(type);
  if (acc == nullptr) {
    return Status(VEKERR_NO_CONVERTER, "image converter is nil, check device type");
  }
  return call(*acc);
}

// Dispatch for the operations that sized dst: its C must be one that can be laid out too.
template <typename Call>
Status DispatchTo(DeviceType type, Mat& dst, Call call) {
  Status status = CheckMatChannel(dst);
  if (status != VEK_OK) return status;
  return Dispatch(type, call);
}

// Only these two types count as CPU when Copy picks the device that moves data between two Mats.
bool IsCpuDevice(DeviceType type) { return type == DEVICE_NAIVE || type == DEVICE_ARM; }

// RoundFloat of scale x length as an int; false when it does not fit one.
bool ScaledLength(float scale, int length, int* out) {
  // Rounding goes through RoundFloat, so 0.5 x 5 = 2.5 gives 3.
  const float rounded = RoundFloat(scale * static_cast<float>(length));
  // 2147483520 is the largest float below 2^31, so the cast cannot overflow. A NaN fails both
  // comparisons and is refused.
  if (!(rounded >= 0.0f && rounded <= 2147483520.0f)) return false;
  *out = static_cast<int>(rounded);
  return true;
}

}  // namespace

std::shared_ptr<MatConverterManager>& MatConverterManager::Shared() {
  // call_once builds the manager once even when several threads ask at the same time, and every
  // call returns the same static pointer.
  static std::once_flag once;
  static std::shared_ptr<MatConverterManager> manager;
  std::call_once(once, [] { manager = std::make_shared<MatConverterManager>(); });
  return manager;
}

int MatConverterManager::RegisterMatConverterAccCreater(
    DeviceType type, std::shared_ptr<MatConverterAccCreater> creater) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A type keeps its first creator; a second registration logs an error and returns 1 without
  // replacing it.
  if (creaters_.count(type) != 0) {
    VEK_LOG_ERROR("RegisterMatConverterAccCreater",
                  "Error: device_type(%d) cannot be registered twice\n", static_cast<int>(type));
    return 1;
  }
  if (creater == nullptr) {
    VEK_LOG_ERROR("RegisterMatConverterAccCreater",
                  "Error: MatConverterAccCreater is nil device_type(%d)\n",
                  static_cast<int>(type));
    return 1;
  }
  creaters_[type] = std::move(creater);
  return 0;
}

std::shared_ptr<MatConverterAcc> MatConverterManager::AccForDevice(DeviceType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = creaters_.find(type);
  // Unlike KeptAccForDevice, each call makes a new converter that only the caller holds.
  if (it == creaters_.end() || it->second == nullptr) return nullptr;
  return it->second->NewMatConverterAcc();
}

std::shared_ptr<MatConverterAcc> MatConverterManager::KeptAccForDevice(DeviceType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto kept = kept_.find(type);
  // Once a type has a kept converter, its creator is never called again.
  if (kept != kept_.end()) return kept->second;
  auto it = creaters_.find(type);
  if (it == creaters_.end() || it->second == nullptr) return nullptr;
  std::shared_ptr<MatConverterAcc> acc = it->second->NewMatConverterAcc();
  // A null result is not kept, so the next call asks the creator again.
  if (acc != nullptr) kept_[type] = acc;
  return acc;
}

Status MatUtils::Copy(Mat& src, Mat& dst, void* command_queue) {
  Status status = CheckMatPair(src, dst, false, true, true);
  if (status != VEK_OK) return status;
  // Equal dims are required up front, so Copy never resizes dst; an empty dst is only allocated
  // with the dims it already has.
  if (!DimsVectorUtils::Equal(src.GetDims(), dst.GetDims())) {
    return Status(VEKERR_PARAM_ERR, "src and dst dims not equal");
  }
  DeviceType type = src.GetDeviceType();
  // Different devices are allowed when one of them is a CPU, and the other side's type picks the
  // converter. Example: an ARM source with a non-CPU destination runs on the destination's
  // converter.
  if (src.GetDeviceType() != dst.GetDeviceType()) {
    if (IsCpuDevice(src.GetDeviceType())) {
      type = dst.GetDeviceType();
    } else if (IsCpuDevice(dst.GetDeviceType())) {
      type = src.GetDeviceType();
    } else {
      return Status(VEKERR_PARAM_ERR, "src and dst DeviceType need be equal or one is device cpu");
    }
  }
  AllocateDstIfEmpty(dst);
  return DispatchTo(type, dst, [&](MatConverterAcc& acc) {
    return acc.Copy(src, dst, command_queue);
  });
}

Status MatUtils::Resize(Mat& src, Mat& dst, ResizeParam param, void* command_queue) {
  // Sources on DEVICE_RESIZE_SPECIAL skip the MatType match, so src and dst may differ in type.
  const bool check_type = src.GetDeviceType() != DEVICE_RESIZE_SPECIAL;
  Status status = CheckMatPair(src, dst, true, check_type, true);
  if (status != VEK_OK) return status;
  // Scales take precedence over dst's size: 0.5 and 0.5 on a 640 x 480 source ask for 320 x 240.
  if (param.width_scale > 0.0f && param.height_scale > 0.0f) {
    int height = 0;
    int width = 0;
    if (!ScaledLength(param.height_scale, src.GetHeight(), &height) ||
        !ScaledLength(param.width_scale, src.GetWidth(), &width)) {
      return Status(VEKERR_PARAM_ERR, "resize scale gives a size out of range");
    }
    status = FitDst(src, dst, height, width);
    if (status != VEK_OK) return status;
  } else if (dst.GetWidth() > 0 && dst.GetHeight() > 0) {
    param.width_scale =
        static_cast<float>(static_cast<double>(dst.GetWidth()) / src.GetWidth());
    param.height_scale =
        static_cast<float>(static_cast<double>(dst.GetHeight()) / src.GetHeight());
  } else {
    return Status(VEKERR_PARAM_ERR, "both dsize and param scale have zero or negnative value");
  }
  // This covers the branch without scales, where an empty dst of positive size is allocated from
  // its own dims.
  AllocateDstIfEmpty(dst);
  return DispatchTo(src.GetDeviceType(), dst, [&](MatConverterAcc& acc) {
    return acc.Resize(src, dst, param, command_queue);
  });
}

Status MatUtils::Crop(Mat& src, Mat& dst, CropParam param, void* command_queue) {
  const bool check_type = src.GetDeviceType() != DEVICE_RESIZE_SPECIAL;
  Status status = CheckMatPair(src, dst, true, check_type, true);
  if (status != VEK_OK) return status;
  // A non-positive crop width or height takes both values from dst; x and y are passed on as
  // given.
  if (param.width <= 0 || param.height <= 0) {
    if (dst.GetWidth() > 0 && dst.GetHeight() > 0) {
      param.width = dst.GetWidth();
      param.height = dst.GetHeight();
    } else {
      return Status(VEKERR_PARAM_ERR, "both dsize and param size have zero or negnative value");
    }
  }
  status = FitDst(src, dst, param.height, param.width);
  if (status != VEK_OK) return status;
  AllocateDstIfEmpty(dst);
  return DispatchTo(src.GetDeviceType(), dst, [&](MatConverterAcc& acc) {
    return acc.Crop(src, dst, param, command_queue);
  });
}

Status MatUtils::WarpAffine(Mat& src, Mat& dst, WarpAffineParam param, void* command_queue) {
  Status status = CheckMatPair(src, dst, true, true, true);
  if (status != VEK_OK) return status;
  // An empty dst takes the source's dims, so the warp keeps the image size.
  if (dst.GetData() == nullptr) AllocateDst(dst, src.GetDims());
  AllocateDstIfEmpty(dst);
  return DispatchTo(src.GetDeviceType(), dst, [&](MatConverterAcc& acc) {
    return acc.WarpAffine(src, dst, param, command_queue);
  });
}

Status MatUtils::CvtColor(Mat& src, Mat& dst, ColorConversionType type, void* command_queue) {
  Status status = CheckMatPair(src, dst, true, false, true);
  if (status != VEK_OK) return status;
  const int channels = ColorConversionChannels(type);
  // A dst that already has data may be larger than the source in width and height, but it needs at
  // least the conversion's channel count.
  if (dst.GetData() != nullptr) {
    if (dst.GetWidth() < src.GetWidth() || dst.GetHeight() < src.GetHeight()) {
      return Status(VEKERR_PARAM_ERR, "cvt color dst size too small");
    }
    if (channels == 0) return Status(VEKERR_PARAM_ERR, "color conversion type not supported");
    if (dst.GetChannel() < channels) {
      return Status(VEKERR_PARAM_ERR, "cvt color dst size too small");
    }
  } else {
    if (channels == 0) return Status(VEKERR_PARAM_ERR, "color conversion type not supported");
    DimsVector dims = src.GetDims();
    dims[1] = channels;  // the source has a width, so at least four dims
    AllocateDst(dst, dims);
  }
  AllocateDstIfEmpty(dst);
  return DispatchTo(src.GetDeviceType(), dst, [&](MatConverterAcc& acc) {
    return acc.CvtColor(src, dst, type, command_queue);
  });
}

Status MatUtils::CopyMakeBorder(Mat& src, Mat& dst, CopyMakeBorderParam param,
                                void* command_queue) {
  Status status = CheckMatPair(src, dst, true, true, true);
  if (status != VEK_OK) return status;
  if (param.top < 0 || param.bottom < 0 || param.left < 0 || param.right < 0) {
    return Status(VEKERR_PARAM_ERR, "border size is negnative");
  }
  // The sums are done in 64 bits so that large borders are caught instead of wrapping. A source 50
  // high and 100 wide with top 2, bottom 3, left 4 and right 5 needs 55 x 109 (height x width).
  const int64_t height = int64_t{src.GetHeight()} + param.top + param.bottom;
  const int64_t width = int64_t{src.GetWidth()} + param.left + param.right;
  if (height > INT32_MAX || width > INT32_MAX) {
    return Status(VEKERR_PARAM_ERR, "border size is too large");
  }
  status = FitDst(src, dst, static_cast<int>(height), static_cast<int>(width));
  if (status != VEK_OK) return status;
  AllocateDstIfEmpty(dst);
  return DispatchTo(src.GetDeviceType(), dst, [&](MatConverterAcc& acc) {
    return acc.CopyMakeBorder(src, dst, param, command_queue);
  });
}

Status MatUtils::ResizeAndPaste(Mat& src, Mat& dst, ResizeParam param, PasteParam paste_param,
                                void* command_queue) {
  const bool check_type = src.GetDeviceType() != DEVICE_RESIZE_SPECIAL;
  Status status = CheckMatPair(src, dst, true, check_type, true);
  if (status != VEK_OK) return status;
  // No dst sizing or channel check is done here; ResizeAndPaste goes straight to the converter
  // through Dispatch.
  return Dispatch(src.GetDeviceType(), [&](MatConverterAcc& acc) {
    return acc.ResizeAndPaste(src, dst, param, paste_param, command_queue);
  });
}

Status MatUtils::ConcatMatWithBatch(std::vector<Mat>& src_vec, Mat& dst, void* command_queue) {
  if (src_vec.empty()) return Status(VEKERR_PARAM_ERR, "input mat vector size is 0");
  const Mat& first = src_vec[0];
  Status status = CheckMatChannel(first);  // the others must have its channel count
  if (status != VEK_OK) return status;
  // Each Mat is compared with the first, including the first itself. N may differ, and dst is
  // passed on as given.
  for (const Mat& mat : src_vec) {
    if (mat.GetDeviceType() != first.GetDeviceType()) {
      return Status(VEKERR_PARAM_ERR, "the device type of input mat vector is not same");
    }
    if (mat.GetMatType() != first.GetMatType()) {
      return Status(VEKERR_PARAM_ERR, "the mat type of input mat vector is not same");
    }
    if (mat.GetChannel() != first.GetChannel()) {
      return Status(VEKERR_PARAM_ERR, "the channel of input mat vector is not same");
    }
    if (mat.GetHeight() != first.GetHeight()) {
      return Status(VEKERR_PARAM_ERR, "the height of input mat vector is not same");
    }
    if (mat.GetWidth() != first.GetWidth()) {
      return Status(VEKERR_PARAM_ERR, "the width of input mat vector is not same");
    }
  }
  return Dispatch(first.GetDeviceType(), [&](MatConverterAcc& acc) {
    return acc.ConcatMatWithBatch(src_vec, dst, command_queue);
  });
}

Status MatUtils::GetMatByteSize(Mat& mat, int& size) {
  // Dims are widened to 64 bits before multiplying. An NV21 image of 640 x 480 is 640 x 480 x 3 /
  // 2 = 460800 bytes.
  const int64_t n = mat.GetBatch();
  const int64_t c = mat.GetChannel();
  const int64_t h = mat.GetHeight();
  const int64_t w = mat.GetWidth();
  int64_t bytes = 0;
  switch (mat.GetMatType()) {
    case NCHW_FLOAT: bytes = n * c * w * h * 4; break;
    case N8UC3: bytes = n * 3 * w * h; break;
    case N8UC4: bytes = n * 4 * w * h; break;
    case NGRAY: bytes = n * w * h; break;
    case NNV21:
    case NNV12:
      // YUV needs even sides because each chroma pair covers 2 x 2 pixels, so odd sizes are
      // refused.
      if (h % 2 != 0 || w % 2 != 0) {
        VEK_LOG_ERROR("GetMatByteSize", "invaild width or height for YUV (need to be even): %d x %d\n",
                      static_cast<int>(h), static_cast<int>(w));
        return Status(VEKERR_PARAM_ERR, "invaild width or height for YUV");
      }
      bytes = n * 3 * w * h / 2;
      break;
    default:
      VEK_LOG_ERROR("GetMatByteSize", "not support this mat type: %d\n",
                    static_cast<int>(mat.GetMatType()));
      return Status(VEKERR_PARAM_ERR, "not support this mat type");
  }
  // Dims are int each, so the products above cannot leave 64 bits; an int size can.
  if (bytes < 0 || bytes > INT32_MAX) return Status(VEKERR_PARAM_ERR, "invalid mat size");
  size = static_cast<int>(bytes);
  return Ok();
}

Status ValidateMatConvertArgs(Mat& src, Mat& dst, bool check_device) {
  // Unlike the MatUtils operations, this only needs source data; an empty dst is allocated from
  // its own dims.
  if (src.GetData() == nullptr) return Status(VEKERR_NULL_PARAM, "input mat is null");
  if (check_device && src.GetDeviceType() != dst.GetDeviceType()) {
    return Status(VEKERR_PARAM_ERR, "src and dst mat type must be same");
  }
  Status status = CheckMatChannel(src);
  if (status != VEK_OK) return status;
  status = CheckMatChannel(dst);
  if (status != VEK_OK) return status;
  if (dst.GetData() == nullptr) {
    AllocateDst(dst, dst.GetDims());
    if (dst.GetData() == nullptr) return Status(VEKERR_MAT_ALLOC, "dst mat malloc failed.");
  }
  return Ok();
}

// Only the float, int32 and reserved test types have a channel rule, and a Mat with fewer than two
// dims passes it.
Status CheckMatChannel(const Mat& mat) {
  switch (mat.GetMatType()) {
    case NCHW_FLOAT:
    case NC_INT32:
    case RESERVED_BFP16_TEST:
    case RESERVED_FP16_TEST:
    case RESERVED_INT8_TEST:
      // C is a factor of the element count that the memory and every routine use.
      if (mat.GetDims().size() >= 2 && mat.GetChannel() < 1) {
        return Status(VEKERR_PARAM_ERR, "mat channel does not fit its mat type");
      }
      return Ok();
    default:
      // The byte and YUV images: memory and routines go by the type's bytes per
      // pixel, never by C.
      return Ok();
  }
}

// 0 marks an unknown conversion, which CvtColor refuses.
int ColorConversionChannels(int type) {
  switch (type) {
    case COLOR_CONVERT_NV12TOBGR:
    case COLOR_CONVERT_NV21TOBGR: return 3;
    case COLOR_CONVERT_NV12TOBGRA:
    case COLOR_CONVERT_NV21TOBGRA: return 4;
    case COLOR_CONVERT_BGRTOGRAY:
    case COLOR_CONVERT_BGRATOGRAY:
    case COLOR_CONVERT_RGBTOGRAY:
    case COLOR_CONVERT_RGBATOGRAY: return 1;
    default: return 0;
  }
}

// Gives the bytes per element of a Mat type, and 0 for types not listed, including the reserved
// 16-bit test types.
int MatElementBytes(Mat& mat) {
  switch (mat.GetMatType()) {
    case N8UC3:
    case N8UC4:
    case NGRAY:
    case NNV21:
    case NNV12:
    case RESERVED_INT8_TEST: return 1;
    case NCHW_FLOAT:
    case NC_INT32: return 4;
    default: return 0;
  }
}

namespace {

// Offset and fraction of one output position of a resize axis. A source of length 1
// clamps to its only sample.
void AxisSample(int i, double scale, int length, int* sample, float* fraction) {
  // Pixel centres are aligned: position = (i + 0.5) x scale - 0.5. For source 8 and destination 4
  // (scale 2), i = 1 gives 2.5, so sample 2 with fraction 0.5.
  const float position = static_cast<float>(std::fma(i + 0.5, scale, -0.5));
  int s = static_cast<int>(std::floor(position));
  float f = position - static_cast<float>(s);
  if (s < 0) {
    s = 0;
    f = 0.0f;
  }
  // The last sample pairs with the one after it, so it stays at length - 2 with fraction 1. For
  // source 4 and destination 8 (scale 0.5), i = 7 gives 3.25, clamped to sample 2 with fraction 1;
  // i = 0 gives -0.25, clamped to 0 with fraction 0.
  if (s >= length - 1) {
    if (length >= 2) {
      s = length - 2;
      f = 1.0f;
    } else {
      s = 0;
      f = 0.0f;
    }
  }
  *sample = s;
  *fraction = f;
}

int16_t FixedWeight(float weight) {
  // Rounds half away from zero and saturates to the int16 range.
  const float rounded = weight >= 0.0f ? weight + 0.5f : weight - 0.5f;
  if (rounded <= -32768.0f) return -32768;
  if (rounded >= 32767.0f) return 32767;
  return static_cast<int16_t>(static_cast<int>(rounded));
}

// Fills offsets for both axes into `table` (ResizeTableInts entries, zeroed first)
// and hands each position's fraction to `coefficient` (axis 0 x, 1 y; index within
// the axis).
template <typename Coefficient>
void FillResizeTable(int src_w, int src_h, int dst_w, int dst_h, int channels, int* table,
                     Coefficient coefficient) {
  std::fill(table, table + ResizeTableInts(dst_w, dst_h), 0);
  if (dst_w < 0) dst_w = 0;
  if (dst_h < 0) dst_h = 0;
  // A zero destination axis gives an infinite scale, but its loop then runs no times.
  const double scale_x = static_cast<double>(src_w) / dst_w;
  const double scale_y = static_cast<double>(src_h) / dst_h;
  for (int i = 0; i < dst_w; ++i) {
    int sample = 0;
    float fraction = 0.0f;
    AxisSample(i, scale_x, src_w, &sample, &fraction);
    // X offsets are multiplied by channels so that they index values of an interleaved row; y
    // offsets stay as row numbers.
    table[i] = sample * channels;
    coefficient(table + dst_w + dst_h, 0, i, fraction);
  }
  for (int i = 0; i < dst_h; ++i) {
    int sample = 0;
    float fraction = 0.0f;
    AxisSample(i, scale_y, src_h, &sample, &fraction);
    table[dst_w + i] = sample;
    coefficient(table + dst_w + dst_h, 1, i, fraction);
  }
}

}  // namespace

size_t ResizeTableInts(int dst_w, int dst_h) {
  const size_t w = dst_w < 0 ? 0 : static_cast<size_t>(dst_w);
  const size_t h = dst_h < 0 ? 0 : static_cast<size_t>(dst_h);
  // Layout: dst_w x offsets, dst_h y offsets, then dst_w + dst_h coefficient ints, plus one spare
  // int. For 640 x 480 that is 2241 ints.
  return 2 * (w + h) + 1;
}

void FillBilinearResizeTables(int src_w, int src_h, int dst_w, int dst_h, int channels,
                              int* table) {
  const int x_count = dst_w < 0 ? 0 : dst_w;
  FillResizeTable(src_w, src_h, dst_w, dst_h, channels, table,
                  [x_count](int* coefficients, int axis, int i, float fraction) {
                    // Each position's pair of int16 weights fills one int: the x pairs come first,
                    // then the y pairs after x_count ints.
                    int16_t* pair = reinterpret_cast<int16_t*>(
                        coefficients + (axis == 0 ? i : x_count + i));
                    // Weights are in units of 1/2048 and sum to 2048, so fraction 0.25 gives 1536
                    // and 512.
                    pair[0] = FixedWeight((1.0f - fraction) * 2048.0f);
                    pair[1] = FixedWeight(fraction * 2048.0f);
                  });
}

void BuildBilinearResizeTables(int src_w, int src_h, int dst_w, int dst_h, int channels,
                               int*& table) {
  // The caller owns the new[] table and must release it with delete[].
  table = new int[ResizeTableInts(dst_w, dst_h)];
  FillBilinearResizeTables(src_w, src_h, dst_w, dst_h, channels, table);
}

void BuildNearestResizeTables(int src_w, int src_h, int dst_w, int dst_h, int channels,
                              int*& table) {
  const int x_count = dst_w < 0 ? 0 : dst_w;
  table = new int[ResizeTableInts(dst_w, dst_h)];
  FillResizeTable(src_w, src_h, dst_w, dst_h, channels, table,
                  [x_count](int* coefficients, int axis, int i, float fraction) {
                    uint8_t* bytes = reinterpret_cast<uint8_t*>(coefficients);
                    const size_t at = axis == 0 ? static_cast<size_t>(i)
                                                : 4 * static_cast<size_t>(x_count) + i;
                    // One mask byte per position: 0xFF when the fraction is at most 0.5, otherwise
                    // 0. The y bytes start at byte 4 x x_count, which is int offset x_count.
                    bytes[at] = static_cast<double>(fraction) <= 0.5 ? 0xFF : 0;
                  });
}

void InitBilinearWeights(float* pairs, int n) {
  // Weight pairs for n even steps: n = 4 gives (1, 0), (0.75, 0.25), (0.5, 0.5) and (0.25, 0.75).
  const float step = 1.0f / static_cast<float>(n);
  for (int i = 0; i < n; ++i) {
    const float x = static_cast<float>(i) * step;
    pairs[2 * i] = 1.0f - x;
    pairs[2 * i + 1] = x;
  }
}

void InverseOfAffine2x3(const float m[6], double inverse[6]) {
  const double m00 = m[0], m01 = m[1], m02 = m[2];
  const double m10 = m[3], m11 = m[4], m12 = m[5];
  const double determinant = m00 * m11 - m01 * m10;
  // A singular matrix gives a factor of 0, so the whole inverse comes out zero instead of
  // infinite.
  const double factor = determinant == 0.0 ? 0.0 : 1.0 / determinant;
  const double a00 = m11 * factor;
  const double a01 = -m01 * factor;
  const double a10 = -m10 * factor;
  const double a11 = m00 * factor;
  inverse[0] = a00;
  inverse[1] = a01;
  // The translation is -A x t, where A is the inverted 2 x 2 part. For example, [2 0 10; 0 2 4]
  // inverts to [0.5 0 -5; 0 0.5 -2].
  inverse[2] = -a00 * m02 - a01 * m12;
  inverse[3] = a10;
  inverse[4] = a11;
  inverse[5] = -a10 * m02 - a11 * m12;
}

// Rounds half away from zero through double, so 2.5 gives 3 and -2.5 gives -3.
float RoundFloat(float value) { return static_cast<float>(std::round(static_cast<double>(value))); }

}  // namespace vekliveness
