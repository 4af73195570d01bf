// Image operations on engine Mats (MatUtils), the per-device image accelerator
// interface with its registry, and the table and matrix helpers the accelerators
// share.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/mat.h"
#include "engine/core/status.h"

namespace vekliveness {

// The image accelerator of one device. Every operation takes the arguments of the
// MatUtils operation of the same name and ends with the command queue.
class MatConverterAcc {
 public:
  virtual ~MatConverterAcc() = default;
  virtual Status Copy(Mat& src, Mat& dst, void* command_queue) = 0;
  virtual Status Resize(Mat& src, Mat& dst, ResizeParam param, void* command_queue) = 0;
  virtual Status Crop(Mat& src, Mat& dst, CropParam param, void* command_queue) = 0;
  virtual Status WarpAffine(Mat& src, Mat& dst, WarpAffineParam param, void* command_queue) = 0;
  virtual Status CvtColor(Mat& src, Mat& dst, ColorConversionType type, void* command_queue) = 0;
  virtual Status ResizeAndPaste(Mat& src, Mat& dst, ResizeParam param, PasteParam paste_param,
                                void* command_queue) = 0;
  virtual Status ConcatMatWithBatch(std::vector<Mat>& src_vec, Mat& dst, void* command_queue) = 0;
  virtual Status CopyMakeBorder(Mat& src, Mat& dst, CopyMakeBorderParam param,
                                void* command_queue) = 0;
};

class MatConverterAccCreater {
 public:
  virtual ~MatConverterAccCreater() = default;
  virtual std::shared_ptr<MatConverterAcc> NewMatConverterAcc() = 0;
};

// Process-wide registry from device type to the creator of its image accelerator.
// Registrations happen at load time; every operation takes the registry's lock.
class MatConverterManager {
 public:
  static std::shared_ptr<MatConverterManager>& Shared();
  // 0 when stored; 1 (and a log line) for a type that already has a creator (the
  // first stays) or for a null creator.
  int RegisterMatConverterAccCreater(DeviceType type,
                                     std::shared_ptr<MatConverterAccCreater> creater);
  // A new accelerator, or empty when the type has no creator.
  std::shared_ptr<MatConverterAcc> AccForDevice(DeviceType type);
  // The accelerator the MatUtils operations of the device type run on: made by the
  // type's creator on first use and kept from then on (a type keeps its first
  // creator, so it never goes stale); empty when the type has no creator. The kept
  // accelerator serves every thread at once: an accelerator holds no state of a
  // call between calls, or guards what it keeps.
  std::shared_ptr<MatConverterAcc> KeptAccForDevice(DeviceType type);

 private:
  std::mutex mutex_;
  std::map<DeviceType, std::shared_ptr<MatConverterAccCreater>> creaters_;
  std::map<DeviceType, std::shared_ptr<MatConverterAcc>> kept_;
};

// Argument checks, destination sizing and dispatch to the accelerator of the
// device type. A destination without data is allocated here; one that has data
// keeps its size and memory and is refused when it does not fit.
class MatUtils {
 public:
  static Status Copy(Mat& src, Mat& dst, void* command_queue);
  static Status Resize(Mat& src, Mat& dst, ResizeParam param, void* command_queue);
  static Status Crop(Mat& src, Mat& dst, CropParam param, void* command_queue);
  static Status WarpAffine(Mat& src, Mat& dst, WarpAffineParam param, void* command_queue);
  static Status CvtColor(Mat& src, Mat& dst, ColorConversionType type, void* command_queue);
  static Status ResizeAndPaste(Mat& src, Mat& dst, ResizeParam param, PasteParam paste_param,
                               void* command_queue);
  static Status ConcatMatWithBatch(std::vector<Mat>& src_vec, Mat& dst, void* command_queue);
  static Status CopyMakeBorder(Mat& src, Mat& dst, CopyMakeBorderParam param,
                               void* command_queue);
  // Bytes of the image's pixels; no accelerator involved.
  static Status GetMatByteSize(Mat& mat, int& size);
};

// The first step of every accelerator operation: 0x1004 for a source without data,
// 0x1000 for different device types (when checked), 0x1000 for a source or
// destination whose C cannot be laid out (CheckMatChannel), allocation of a
// destination without data (code 1 when that fails).
Status ValidateMatConvertArgs(Mat& src, Mat& dst, bool check_device);

// 0x1000 "mat channel does not fit its mat type" for an element image (NCHW_FLOAT,
// NC_INT32 and the reserved test types) whose dims have a C entry below 1: C is part
// of its element count. The byte images (N8UC3, N8UC4, NGRAY) and the YUV ones are
// laid out by their type alone (3, 4, 1 and 1.5 bytes per pixel; device memory is
// sized the same way), so any C passes: an N8UC4 image may take a 3-channel blob, an
// NGRAY destination may have C 3. Types no operation takes pass as well.
Status CheckMatChannel(const Mat& mat);

// The channel count of the result of a colour conversion (3, 4 or 1); 0 for a type
// outside 0..7.
int ColorConversionChannels(int type);

// Bytes per element by mat type: 1 for the byte images and RESERVED_INT8_TEST, 4 for
// NCHW_FLOAT and NC_INT32, 0 otherwise.
int MatElementBytes(Mat& mat);

// Resize coefficient tables, allocated with new[] (the caller frees with delete[]):
// 2 x (dst_w + dst_h) ints holding dst_w x offsets (source column x channels),
// dst_h y offsets (source row), dst_w x weight pairs, dst_h y weight pairs (each pair
// two int16 in one int slot: the weight of the offset's sample, then of the next
// one; they add up to 2048). A source length of 1 gives offset 0 and weights
// (2048, 0) at every position: the second sample lies outside the source and has
// weight 0, so a kernel must not read it for such a source. The nearest table keeps
// the offsets and writes one selector byte per position instead of each pair (x bytes
// from the start of the coefficient area, y bytes 4 x dst_w bytes further): 0xFF
// takes the offset's sample, 0 the next one.
void BuildBilinearResizeTables(int src_w, int src_h, int dst_w, int dst_h, int channels,
                               int*& table);
void BuildNearestResizeTables(int src_w, int src_h, int dst_w, int dst_h, int channels,
                              int*& table);
// The int entries of those tables (a negative size counts as 0), and the bilinear
// tables written into caller memory of that many ints.
size_t ResizeTableInts(int dst_w, int dst_h);
void FillBilinearResizeTables(int src_w, int src_h, int dst_w, int dst_h, int channels,
                              int* table);

// n pairs (1 - i/n, i/n) in single precision, 1/n rounded first.
void InitBilinearWeights(float* pairs, int n);

// The inverse affine map of m (m00 m01 m02 m10 m11 m12) in double precision, same
// order; a singular matrix gives six zeros.
void InverseOfAffine2x3(const float m[6], double inverse[6]);

// The nearest integer value, halves away from zero, computed in double precision.
float RoundFloat(float value);

}  // namespace vekliveness
