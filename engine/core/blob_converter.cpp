/*
 * Converts data between images (Mat) and blob memory. A BlobConverter built on one blob asks the
 * process-wide BlobConverterManager for a converter from the creator registered under the blob's
 * device type. It then checks or widens the scale and bias lists and calls that converter.
 * ReferenceBlobConverterAcc routes the by-value entry points into the reference forms, where
 * DefaultBlobConverterAcc does its work. That work is: read the blob's shape, check that the image
 * fits, then loop over batch, channel and plane position computing scale x value + bias, with an
 * optional red-blue exchange. ReadBlobShape, CheckImageFitsBlob and CheckParamLength must all pass
 * before any data is touched.
 */
#include "engine/core/blob_converter.h"
#include "engine/core/integer_utils.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/core/dims_utils.h"
#include "engine/core/log.h"
#include "engine/core/mat_utils.h"
#include "engine/core/string_utils.h"

namespace vekliveness {

namespace {

Status Ok() { return Status(VEK_OK, "OK"); }

// The interleaved byte types, the two YUV ones included, are checked against the blob's height and
// width rather than its element count.
bool IsByteImage(MatType type) {
  return type == N8UC3 || type == N8UC4 || type == NGRAY || type == NNV21 || type == NNV12;
}

// Element images carry one value per blob element; only these go through the length check of
// BlobConverter::CheckScaleBiasInParam.
bool IsElementImage(MatType type) {
  return type == NCHW_FLOAT || type == NC_INT32 || type == RESERVED_BFP16_TEST ||
         type == RESERVED_FP16_TEST || type == RESERVED_INT8_TEST;
}

// x + 0.5 (added in double, stored as float), clamped to 0 .. 255, truncated.
uint8_t SaturateToByte(float x) {
  // Example: 12.4 becomes 12.9 and stores 12; 254.7 becomes 255.2 and clamps to 255; -3 ends at 0.
  float y = static_cast<float>(static_cast<double>(x) + 0.5);
  if (!(y > 0.0f)) y = 0.0f;  // NaN too
  if (y > 255.0f) y = 255.0f;
  return static_cast<uint8_t>(y);
}

Status SwapRefused(MatType type) {
  return Status(VEKERR_PARAM_ERR, "reverse type not support yet, mat type: " + DecimalText(type));
}

}  // namespace

Status ReadBlobShape(Blob* blob, BlobShape* shape) {
  const DimsVector& dims = blob->GetBlobDesc().dims;
  int64_t hw = 0;
  // Both counts must succeed: first over all dims, then over the dims from index 2 into hw. A
  // negative dim or an overflowing product is therefore refused before the int fields are filled.
  if (DimsVectorUtils::CheckedCount(dims, nullptr) != VEK_OK ||
      DimsVectorUtils::CheckedCount(dims, &hw, 2) != VEK_OK) {
    return Status(VEKERR_PARAM_ERR, "blob dims are invalid");
  }
  shape->batch = DimsFunctionUtils::GetDim(dims, 0);
  shape->channels = DimsFunctionUtils::GetDim(dims, 1);
  shape->height = DimsFunctionUtils::GetDim(dims, 2);
  shape->width = DimsFunctionUtils::GetDim(dims, 3);
  shape->hw = static_cast<int>(hw);
  // The packed layouts round the channels up to 4: that count must fit an int too.
  const int64_t packed = int64_t{shape->batch} * RoundUp4(shape->channels) * hw;
  // Example: dims {1,3,5,7} give hw 35 and a packed count of 1 x 4 x 35 = 140.
  if (packed > INT32_MAX) return Status(VEKERR_PARAM_ERR, "blob dims are invalid");
  return Ok();
}

Status CheckImageFitsBlob(Mat& image, const BlobShape& shape) {
  if (image.GetData() == nullptr) return Status(VEKERR_NULL_PARAM, "input mat is null");
  Status status = CheckMatChannel(image);
  if (status != VEK_OK) return status;
  const MatType type = image.GetMatType();
  auto mismatch = [] { return Status(VEKERR_PARAM_ERR, "image and blob sizes do not match"); };
  if (IsByteImage(type)) {
    const DimsVector& dims = image.GetDims();
    // Height x width is multiplied in 64 bits, since two int sizes can exceed int range.
    if (dims.size() < 4 || image.GetBatch() != shape.batch ||
        int64_t{image.GetHeight()} * image.GetWidth() != shape.hw) {
      return mismatch();
    }
    // Example: a 10 x 20 image passes against blob {1,3,10,20}. Against {1,3,200,1} hw is also
    // 200, but dims 2 and 3 make up the plane there, so the image is refused.
    if (image.GetHeight() != shape.height || image.GetWidth() != shape.width) {
      // Only a blob whose dims 2 and 3 do not make up its plane (rank 3, or 5 and
      // more) may spread the image's pixels differently.
      if (shape.height * shape.width == shape.hw) return mismatch();
    }
    // A YUV image converts with its own height and width (its pixels then fill the
    // blob's plane in order): both must be even.
    if ((type == NNV21 || type == NNV12) && (image.GetHeight() % 2 != 0 || image.GetWidth() % 2 != 0)) {
      return Status(VEKERR_PARAM_ERR, "invaild width or height for YUV");
    }
    return Ok();
  }
  if (IsElementImage(type)) {
    int64_t count = 0;
    // The image's element count must equal batch x channels x hw; for example blob {2,3,5,7} needs
    // 2 x 3 x 35 = 210.
    if (DimsVectorUtils::CheckedCount(image.GetDims(), &count) != VEK_OK || image.GetDims().empty() ||
        count != int64_t{shape.batch} * shape.channels * shape.hw) {
      return mismatch();
    }
  }
  return Ok();
}

Status CheckParamLength(const MatConvertParam& param, int count) {
  // The sizes are compared in 64 bits, so a count of 0 or below always passes.
  if (static_cast<int64_t>(param.scale.size()) < count ||
      static_cast<int64_t>(param.bias.size()) < count) {
    return Status(VEKERR_PARAM_ERR, "blob converter param is invalid!");
  }
  return Ok();
}

std::shared_ptr<BlobConverterManager>& BlobConverterManager::Shared() {
  // The manager is made once even when first calls race, and every caller gets a reference to the
  // same static pointer.
  static std::once_flag once;
  static std::shared_ptr<BlobConverterManager> manager;
  std::call_once(once, [] { manager = std::make_shared<BlobConverterManager>(); });
  return manager;
}

int BlobConverterManager::RegisterBlobConverterAccCreater(
    DeviceType type, std::shared_ptr<BlobConverterAccCreater> creater) {
  // A second registration for a type is refused before the null check, so the first creator stays
  // in place.
  if (creaters_.count(type) != 0) {
    VEK_LOG_ERROR("RegisterBlobConverterAccCreater",
                  "Error: device_type(%d) cannot be registered twice\n", static_cast<int>(type));
    return 1;
  }
  if (creater == nullptr) {
    VEK_LOG_ERROR("RegisterBlobConverterAccCreater",
                  "Error: MatBlobConverterAccCreater is nil device_type(%d)\n",
                  static_cast<int>(type));
    return 1;
  }
  creaters_[type] = std::move(creater);
  return 0;
}

std::shared_ptr<BlobConverterAcc> BlobConverterManager::AccForBlob(Blob* blob) {
  if (blob == nullptr) return nullptr;
  auto it = creaters_.find(blob->GetBlobDesc().device_type);
  // An empty result makes the front report VEKERR_NO_CONVERTER on each call.
  if (it == creaters_.end() || it->second == nullptr) return nullptr;
  return it->second->NewBlobConverterAcc(blob);
}

BlobConverter::BlobConverter(Blob* blob)
    : blob_(blob), acc_(BlobConverterManager::Shared()->AccForBlob(blob)) {}

Status BlobConverterAcc::ConvertToMatRef(Mat& image, const MatConvertParam& param,
                                         void* command_queue) {
  // The base reference form passes a copy to the by-value form, which serves converters that
  // implement only that form.
  return ConvertToMat(image, param, command_queue);
}

Status BlobConverterAcc::ConvertFromMatRef(Mat& image, const MatConvertParam& param,
                                           void* command_queue) {
  return ConvertFromMat(image, param, command_queue);
}

namespace {

Status NoConverter() { return Status(VEKERR_NO_CONVERTER, "image converter is nil, check device type"); }

// The asynchronous front operations: the parameter checked, then the slot `call`.
template <typename Call>
Status RunConversion(BlobConverter& front, const std::shared_ptr<BlobConverterAcc>& acc,
                     Mat& image, MatConvertParam& param, bool convert_to_mat, Call call) {
  if (acc == nullptr) return NoConverter();
  // param is the caller's copy by value, so widening it changes nothing of theirs; the checked
  // lists then move into the converter.
  Status status = front.CheckScaleBiasInParam(image, param, convert_to_mat);
  if (status != VEK_OK) return status;
  return call(*acc, param);
}

// Whether CheckScaleBiasInParam leaves the parameter as it is and passes: always
// for the image types, and for the others when both lists cover the channels.
bool ParamPassesAsItIs(Blob* blob, Mat& image, const MatConvertParam& param, bool convert_to_mat) {
  // This mirrors CheckScaleBiasInParam: reading from a null blob must fail there, so the check is
  // not skipped.
  if (convert_to_mat && blob == nullptr) return false;
  if (!IsElementImage(image.GetMatType())) return true;
  const int channels = convert_to_mat ? DimsFunctionUtils::GetDim(blob->GetBlobDesc().dims, 1)
                                      : image.GetChannel();
  // Example: NCHW_FLOAT with 3 channels and the default four-entry lists passes as it is. With 6
  // channels the lists must be widened, or the call fails if any entry does real work.
  return channels <= 0 || (param.scale.size() >= static_cast<size_t>(channels) &&
                           param.bias.size() >= static_cast<size_t>(channels));
}

}  // namespace

Status BlobConverter::ConvertRef(Mat& image, const MatConvertParam& param, bool convert_to_mat,
                                 void* command_queue) {
  if (acc_ == nullptr) return NoConverter();
  // run takes the parameter it passes on, so the same call serves both the caller's parameter and
  // the widened copy.
  auto run = [&](const MatConvertParam& checked) {
    return convert_to_mat ? acc_->ConvertToMatRef(image, checked, command_queue)
                          : acc_->ConvertFromMatRef(image, checked, command_queue);
  };
  // The common case reads the caller's parameter in place without a copy; only a parameter that
  // needs widening is copied and checked.
  if (ParamPassesAsItIs(blob_, image, param, convert_to_mat)) return run(param);
  MatConvertParam widened = param;
  Status status = CheckScaleBiasInParam(image, widened, convert_to_mat);
  if (status != VEK_OK) return status;
  return run(widened);
}

Status BlobConverter::ConvertToMat(Mat& image, MatConvertParam param, void* command_queue) {
  return ConvertRef(image, param, true, command_queue);
}

Status BlobConverter::ConvertToMatRef(Mat& image, const MatConvertParam& param, void* command_queue) {
  return ConvertRef(image, param, true, command_queue);
}

Status BlobConverter::ConvertToMatAsync(Mat& image, MatConvertParam param, void* command_queue) {
  return RunConversion(*this, acc_, image, param, true,
                       [&](BlobConverterAcc& acc, MatConvertParam& checked) {
                         return acc.ConvertToMatAsync(image, std::move(checked), command_queue);
                       });
}

Status BlobConverter::ConvertFromMat(Mat& image, MatConvertParam param, void* command_queue) {
  return ConvertRef(image, param, false, command_queue);
}

Status BlobConverter::ConvertFromMatRef(Mat& image, const MatConvertParam& param,
                                        void* command_queue) {
  return ConvertRef(image, param, false, command_queue);
}

Status BlobConverter::ConvertFromMatAsync(Mat& image, MatConvertParam param,
                                          void* command_queue) {
  return RunConversion(*this, acc_, image, param, false,
                       [&](BlobConverterAcc& acc, MatConvertParam& checked) {
                         return acc.ConvertFromMatAsync(image, std::move(checked), command_queue);
                       });
}

Status BlobConverter::CheckScaleBiasInParam(Mat& image, MatConvertParam& param,
                                            bool convert_to_mat) {
  int channels = image.GetChannel();
  // Reading from the blob counts the blob's dim 1; writing into it counts the image's channels.
  if (convert_to_mat) {
    if (blob_ == nullptr) return Status(VEKERR_PARAM_ERR, "Error: param is nil");
    channels = DimsFunctionUtils::GetDim(blob_->GetBlobDesc().dims, 1);
  }
  // Image types pass unchanged here; DefaultBlobConverterAcc checks their list lengths with
  // CheckParamLength.
  if (!IsElementImage(image.GetMatType())) return Ok();
  // A negative channel count becomes 0, so any list length then passes.
  if (channels < 0) channels = 0;
  if (param.scale.size() < static_cast<size_t>(channels) ||
      param.bias.size() < static_cast<size_t>(channels)) {
    // Short lists of only 1s and 0s are an identity and can be widened without changing the
    // result. Any other value would leave some channels without an entry of their own, so that
    // case fails.
    if (NeedDoScaleBias(param)) {
      VEK_LOG_ERROR("CheckScaleBiasInParam",
                    "blob converter param is invalid, scale bias not match Mat channel,scale "
                    "size: %d, bias size: %d, Mat channel: %d\n",
                    static_cast<int>(param.scale.size()), static_cast<int>(param.bias.size()),
                    image.GetChannel());
      return Status(VEKERR_PARAM_ERR, "blob converter param is invalid!");
    }
    // Example: a default parameter for 6 channels becomes six scales of 1 and six biases of 0.
    param.scale.assign(static_cast<size_t>(channels), 1.0f);
    param.bias.assign(static_cast<size_t>(channels), 0.0f);
  }
  return Ok();
}

bool BlobConverter::NeedDoScaleBias(const MatConvertParam& param) {
  // Empty scale and bias lists count as no work.
  for (float s : param.scale) {
    if (s != 1.0f) return true;
  }
  for (float b : param.bias) {
    if (b != 0.0f) return true;
  }
  return false;
}

// The by-value forms end in the reference forms: the plain form hands its copy on.
Status ReferenceBlobConverterAcc::ConvertToMat(Mat& image, MatConvertParam param,
                                               void* command_queue) {
  // The copy moves on to the asynchronous form, so a subclass that overrides ConvertToMatAsync is
  // also reached from ConvertToMat.
  return ConvertToMatAsync(image, std::move(param), command_queue);
}

Status ReferenceBlobConverterAcc::ConvertFromMat(Mat& image, MatConvertParam param,
                                                 void* command_queue) {
  return ConvertFromMatAsync(image, std::move(param), command_queue);
}

Status ReferenceBlobConverterAcc::ConvertToMatAsync(Mat& image, MatConvertParam param,
                                                    void* command_queue) {
  // The reference form reads the local copy, which lives until the call returns.
  return ConvertToMatRef(image, param, command_queue);
}

Status ReferenceBlobConverterAcc::ConvertFromMatAsync(Mat& image, MatConvertParam param,
                                                      void* command_queue) {
  return ConvertFromMatRef(image, param, command_queue);
}

// The portable converter: planar blob data, plain loops.

namespace {

// The number of scale and bias entries a conversion of this image type reads.
int ChannelsRead(MatType type, int channels) {
  switch (type) {
    case NGRAY: return 1;
    case N8UC3: return 3;
    // A 3-channel blob converted with N8UC4 reads three entries, and the fourth byte of each pixel
    // is left alone.
    case N8UC4: return channels == 4 ? 4 : 3;
    default: return channels;
  }
}

// Shared checks of the two directions: blob memory, shape, image fit, parameter
// length, and for three- and four-byte pixels a blob of at least three channels.
Status PrepareDefault(Blob* blob, Mat& image, const MatConvertParam& param, BlobShape* shape,
                      float** data) {
  Status status = ReadBlobShape(blob, shape);
  if (status != VEK_OK) return status;
  *data = static_cast<float*>(HandleAddress(blob->GetHandle()));
  // A null base is refused even when the handle has a byte offset, and before the image is
  // checked.
  if (blob->GetHandle().base == nullptr) return Status(VEKERR_NULL_PARAM, "blob has no data");
  status = CheckImageFitsBlob(image, *shape);
  if (status != VEK_OK) return status;
  const MatType type = image.GetMatType();
  // Three- and four-byte pixels use blob planes 0 to 2, so a blob with fewer channels cannot
  // supply them.
  if ((type == N8UC3 || type == N8UC4) && shape->channels < 3) {
    return Status(VEKERR_PARAM_ERR, "blob has too few channels for the image");
  }
  // The list length needed follows the image type, for example 1 for NGRAY even on a 3-channel
  // blob.
  return CheckParamLength(param, ChannelsRead(type, shape->channels));
}

}  // namespace

Status DefaultBlobConverterAcc::ConvertToMatRef(Mat& image, const MatConvertParam& param, void*) {
  if (blob_ == nullptr) return Status(VEKERR_NULL_PARAM, "input/output blob is null");
  const DataType data_type = blob_->GetBlobDesc().data_type;
  // Only float blob data is read back; other data types fail here, including those
  // ConvertFromMatRef copies raw.
  if (data_type != DATA_TYPE_FLOAT) {
    return Status(VEKERR_PARAM_ERR, "DefaultBlobConverterAcc supports float blobs only");
  }
  BlobShape shape;
  float* data = nullptr;
  Status status = PrepareDefault(blob_, image, param, &shape, &data);
  if (status != VEK_OK) return status;
  const int64_t hw = shape.hw;
  const int64_t channels = shape.channels;
  const MatType type = image.GetMatType();
  for (int64_t n = 0; n < shape.batch; ++n) {
    // Each batch item starts channels x hw floats further into the blob.
    const float* planes = data + n * channels * hw;
    if (type == NCHW_FLOAT) {
      float* out = static_cast<float*>(image.GetData()) + n * channels * hw;
      for (int64_t c = 0; c < channels; ++c) {
        for (int64_t i = 0; i < hw; ++i) {
          // fma computes scale x value + bias with a single rounding.
          out[c * hw + i] = std::fma(param.scale[c], planes[c * hw + i], param.bias[c]);
        }
      }
    } else if (type == N8UC4 || type == N8UC3 || type == NGRAY) {
      // bytes is the pixel stride in the image; written is how many bytes of each pixel are
      // filled.
      const int64_t bytes = type == N8UC4 ? 4 : type == N8UC3 ? 3 : 1;
      const int64_t written = ChannelsRead(type, shape.channels);
      // N8UC3 images take their planes three apart whatever the blob's channels.
      const float* first = type == N8UC3 ? data + n * 3 * hw : planes;
      uint8_t* out = static_cast<uint8_t*>(image.GetData()) + n * bytes * hw;
      for (int64_t i = 0; i < hw; ++i) {
        for (int64_t k = 0; k < written; ++k) {
          // Example: N8UC4 with hw 2, pixel 1, channel 2 reads element 2 x 2 + 1 = 5 of the batch
          // item's planes and writes image byte 1 x 4 + 2 = 6.
          out[i * bytes + k] = SaturateToByte(std::fma(param.scale[k], first[k * hw + i], param.bias[k]));
        }
      }
    } else {
      return Status(VEKERR_PARAM_ERR,
                    "DefaultBlobConverterAcc::ConvertToMatAsync, convert type not support yet");
    }
  }
  // The exchange runs after every batch has been written, so a refused type returns an error with
  // the converted image already in place.
  if (param.swap_red_blue) {
    if (type != N8UC3 && type != N8UC4) return SwapRefused(type);
    const int64_t bytes = type == N8UC4 ? 4 : 3;
    uint8_t* pixels = static_cast<uint8_t*>(image.GetData());
    // Bytes 0 and 2 of each pixel swap places across batch x hw pixels; the fourth byte of N8UC4
    // stays where it is.
    for (int64_t i = 0; i < int64_t{shape.batch} * hw; ++i) std::swap(pixels[i * bytes], pixels[i * bytes + 2]);
  }
  return Ok();
}

Status DefaultBlobConverterAcc::ConvertFromMatRef(Mat& image, const MatConvertParam& param,
                                                  void*) {
  if (blob_ == nullptr) return Status(VEKERR_NULL_PARAM, "input/output blob_ is null");
  const DataType data_type = blob_->GetBlobDesc().data_type;
  const MatType type = image.GetMatType();
  BlobShape shape;
  Status status = ReadBlobShape(blob_, &shape);
  if (status != VEK_OK) return status;
  void* target = HandleAddress(blob_->GetHandle());
  if (blob_->GetHandle().base == nullptr) return Status(VEKERR_NULL_PARAM, "blob has no data");
  const int64_t count = int64_t{shape.batch} * shape.channels * shape.hw;
  int64_t raw_bytes = -1;
  // A matching pair of blob data type and image type is copied byte for byte, without scale, bias
  // or swap. Example: an int32 blob {2,3,10,10} copies 2 x 3 x 100 x 4 = 2400 bytes.
  if (data_type == DATA_TYPE_INT8 && type == RESERVED_INT8_TEST) raw_bytes = count;
  if (data_type == DATA_TYPE_BFP16 && type == RESERVED_BFP16_TEST) raw_bytes = count * 2;
  if (data_type == DATA_TYPE_INT32 && type == NC_INT32) raw_bytes = count * 4;
  if (raw_bytes >= 0) {
    // The fit check confirms the image holds as many elements as the blob before memcpy reads that
    // many.
    status = CheckImageFitsBlob(image, shape);
    if (status != VEK_OK) return status;
    std::memcpy(target, image.GetData(), static_cast<size_t>(raw_bytes));
    return Ok();
  }
  if (data_type != DATA_TYPE_FLOAT) {
    return Status(VEKERR_PARAM_ERR, "DefaultBlobConverterAcc supports float blobs only");
  }
  float* data = nullptr;
  status = PrepareDefault(blob_, image, param, &shape, &data);
  if (status != VEK_OK) return status;
  // source wraps the caller's data without copying it.
  Mat source(image.GetDeviceType(), type, image.GetDims(), image.GetData());
  std::vector<uint8_t> swapped;
  if (param.swap_red_blue) {
    if (type != N8UC3 && type != N8UC4) return SwapRefused(type);
    const int64_t bytes = type == N8UC4 ? 4 : 3;
    const int64_t total = int64_t{shape.batch} * shape.hw * bytes;
    const uint8_t* pixels = static_cast<const uint8_t*>(image.GetData());
    // The exchange works on a copy, so the caller's image keeps its byte order.
    swapped.assign(pixels, pixels + total);
    for (int64_t i = 0; i < total; i += bytes) std::swap(swapped[i], swapped[i + 2]);
    source = Mat(image.GetDeviceType(), type, image.GetDims(), swapped.data());
  }
  // PrepareDefault read the shape again, and it holds the same values as before.
  return ConvertFromMatFunc(source, data, param, shape.batch, shape.channels, shape.hw);
}

Status DefaultBlobConverterAcc::ConvertFromMatFunc(Mat& image, float* data, const MatConvertParam& param,
                                                   int batch, int channels, int hw_int) {
  const int64_t hw = hw_int;
  const MatType type = image.GetMatType();
  for (int64_t n = 0; n < batch; ++n) {
    if (type == NCHW_FLOAT) {
      const float* in = static_cast<const float*>(image.GetData()) + n * channels * hw;
      float* out = data + n * channels * hw;
      // With no scale or bias work, each batch item's planes are copied whole.
      if (!BlobConverter::NeedDoScaleBias(param)) {
        std::memcpy(out, in, static_cast<size_t>(channels * hw) * sizeof(float));
        continue;
      }
      for (int64_t c = 0; c < channels; ++c) {
        for (int64_t i = 0; i < hw; ++i) out[c * hw + i] = std::fma(param.scale[c], in[c * hw + i], param.bias[c]);
      }
    } else if (type == N8UC4 || type == N8UC3 || type == NGRAY) {
      const int64_t bytes = type == N8UC4 ? 4 : type == N8UC3 ? 3 : 1;
      const int64_t written = ChannelsRead(type, channels);
      // N8UC4 batch items sit channels planes apart; the other byte types sit written planes
      // apart.
      float* first = type == N8UC4 ? data + n * channels * hw : data + n * written * hw;
      const uint8_t* in = static_cast<const uint8_t*>(image.GetData()) + n * bytes * hw;
      for (int64_t k = 0; k < written; ++k) {
        for (int64_t i = 0; i < hw; ++i) {
          // Example: N8UC3 with hw 4 fills blob element 7 (plane 1, position 3) from image byte 3
          // x 3 + 1 = 10.
          first[k * hw + i] = std::fma(param.scale[k], static_cast<float>(in[i * bytes + k]), param.bias[k]);
        }
      }
    } else {
      return Status(VEKERR_PARAM_ERR,
                    "DefaultBlobConverterAcc::ConvertFromMatFunc, convert type not support yet");
    }
  }
  return Ok();
}

}  // namespace vekliveness
