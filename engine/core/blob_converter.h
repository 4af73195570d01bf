// Conversion between images (Mat) and blobs: value = scale[c] x source + bias[c]
// per channel, with an optional exchange of the first and third image channel.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "engine/core/blob.h"
#include "engine/core/mat.h"
#include "engine/core/status.h"

namespace vekliveness {

struct MatConvertParam {
  std::vector<float> scale = {1.0f, 1.0f, 1.0f, 1.0f};
  std::vector<float> bias = {0.0f, 0.0f, 0.0f, 0.0f};
  bool swap_red_blue = false;
};

// The converter of one device, bound to one blob (not owned). ConvertToMat reads the
// blob into the image, ConvertFromMat the image into the blob.
class BlobConverterAcc {
 public:
  explicit BlobConverterAcc(Blob* blob) : blob_(blob) {}
  virtual ~BlobConverterAcc() = default;
  virtual Status ConvertToMat(Mat& image, MatConvertParam param, void* command_queue) = 0;
  virtual Status ConvertToMatAsync(Mat& image, MatConvertParam param, void* command_queue) = 0;
  virtual Status ConvertFromMat(Mat& image, MatConvertParam param, void* command_queue) = 0;
  virtual Status ConvertFromMatAsync(Mat& image, MatConvertParam param, void* command_queue) = 0;
  // The same conversions reading the caller's parameter in place, for callers that
  // convert with one parameter pass after pass: no copy of its lists. The
  // converters here do their work in these and the by-value forms above end in
  // them; a converter that implements only the by-value forms is reached through a
  // copy.
  virtual Status ConvertToMatRef(Mat& image, const MatConvertParam& param, void* command_queue);
  virtual Status ConvertFromMatRef(Mat& image, const MatConvertParam& param, void* command_queue);

 protected:
  Blob* blob_;
};

// The base of the converters here: they do their work in the reference forms, and
// the by-value forms end in them (the plain form hands its copy to the asynchronous
// form, which converts through a reference to it).
class ReferenceBlobConverterAcc : public BlobConverterAcc {
 public:
  explicit ReferenceBlobConverterAcc(Blob* blob) : BlobConverterAcc(blob) {}
  Status ConvertToMat(Mat& image, MatConvertParam param, void* command_queue) override;
  Status ConvertToMatAsync(Mat& image, MatConvertParam param, void* command_queue) override;
  Status ConvertFromMat(Mat& image, MatConvertParam param, void* command_queue) override;
  Status ConvertFromMatAsync(Mat& image, MatConvertParam param, void* command_queue) override;
  Status ConvertToMatRef(Mat& image, const MatConvertParam& param,
                         void* command_queue) override = 0;
  Status ConvertFromMatRef(Mat& image, const MatConvertParam& param,
                           void* command_queue) override = 0;
};

class BlobConverterAccCreater {
 public:
  virtual ~BlobConverterAccCreater() = default;
  virtual std::shared_ptr<BlobConverterAcc> NewBlobConverterAcc(Blob* blob) = 0;
};

// Process-wide registry from device type to the creator of its blob converter.
class BlobConverterManager {
 public:
  static std::shared_ptr<BlobConverterManager>& Shared();
  // 0 when stored; 1 (and a log line) for a type that already has a creator (the
  // first stays) or for a null creator.
  int RegisterBlobConverterAccCreater(DeviceType type,
                                      std::shared_ptr<BlobConverterAccCreater> creater);
  // A new converter bound to the blob for its device type, or empty.
  std::shared_ptr<BlobConverterAcc> AccForBlob(Blob* blob);

 private:
  std::map<DeviceType, std::shared_ptr<BlobConverterAccCreater>> creaters_;
};

// The front of the conversions: checks the parameter, then hands the work to the
// converter of the blob's device type (made once, in the constructor).
class BlobConverter {
 public:
  explicit BlobConverter(Blob* blob);
  Status ConvertToMat(Mat& image, MatConvertParam param, void* command_queue);
  Status ConvertToMatAsync(Mat& image, MatConvertParam param, void* command_queue);
  Status ConvertFromMat(Mat& image, MatConvertParam param, void* command_queue);
  Status ConvertFromMatAsync(Mat& image, MatConvertParam param, void* command_queue);
  // ConvertToMat and ConvertFromMat without a copy of the parameter: it is read in
  // place, and copied only when the check below widens its lists.
  Status ConvertToMatRef(Mat& image, const MatConvertParam& param, void* command_queue);
  Status ConvertFromMatRef(Mat& image, const MatConvertParam& param, void* command_queue);

  // For the non-image types (NCHW_FLOAT, NC_INT32 and the reserved test types): a
  // scale or bias list shorter than the channel count fails when the parameter does
  // anything, and is widened to the identity otherwise.
  Status CheckScaleBiasInParam(Mat& image, MatConvertParam& param, bool convert_to_mat);
  // True when any scale differs from 1 or any bias from 0.
  static bool NeedDoScaleBias(const MatConvertParam& param);

  Blob* GetBlob() const { return blob_; }

 private:
  Status ConvertRef(Mat& image, const MatConvertParam& param, bool convert_to_mat, void* command_queue);

  Blob* blob_;
  std::shared_ptr<BlobConverterAcc> acc_;
};

// A portable converter in plain loops over planar (NCHW) blob data. Int8 blobs are
// refused except for the raw RESERVED_INT8_TEST copy.
class DefaultBlobConverterAcc : public ReferenceBlobConverterAcc {
 public:
  explicit DefaultBlobConverterAcc(Blob* blob) : ReferenceBlobConverterAcc(blob) {}
  Status ConvertToMatRef(Mat& image, const MatConvertParam& param, void* command_queue) override;
  Status ConvertFromMatRef(Mat& image, const MatConvertParam& param, void* command_queue) override;
  Status ConvertFromMatFunc(Mat& image, float* data, const MatConvertParam& param, int batch,
                            int channels, int hw);
};

// The shape of a blob as the converters read it.
struct BlobShape {
  int batch = 1;     // dim 0
  int channels = 1;  // dim 1
  int height = 1;    // dim 2
  int width = 1;     // dim 3
  int hw = 1;        // product of the dims from index 2 on
};

// The blob's shape; 0x1000 when a dim is negative or a count does not fit an int.
Status ReadBlobShape(Blob* blob, BlobShape* shape);

// Checks that an image can be read or written for a blob of that shape before any
// converter touches it: image data present (0x1004 "input mat is null"); a C entry
// that can be laid out (CheckMatChannel); the byte images have the blob's
// batch, height and width (a blob whose dims 2 and 3 do not make up its plane, as
// at rank 3 or 5, needs height x width = hw), the YUV ones even sizes of their own,
// with which they are converted; the element images as many elements as the blob;
// 0x1000 otherwise.
Status CheckImageFitsBlob(Mat& image, const BlobShape& shape);

// At least `count` entries in both scale and bias; 0x1000 otherwise.
Status CheckParamLength(const MatConvertParam& param, int count);

}  // namespace vekliveness
