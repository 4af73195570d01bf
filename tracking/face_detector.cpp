// The face detector: exported functions, the two networks and the cascade over
// the scale pyramid. The box arithmetic is in detector_boxes.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "engine/core/mat_utils.h"
#include "tracking/detector_boxes.h"
#include "tracking/face_detector_api.h"
#include "tracking/model_cipher.h"
#include "tracking/model_config.h"
#include "tracking/network_checks.h"
#include "tracking/vek_instance.h"

namespace vistrel {
namespace tracking {

namespace {

using vekliveness::Mat;
using VEK_V2::ZVVEKInstance;

// Settings for one detection, built fresh from the caller's DetectorParam. Fields that
// ToDetectorConfig does not set keep these defaults.
struct DetectorConfig {
  int min_face_size = 34;
  int max_face_size = 9999999;
  // Each pyramid level's sides are the previous level's divided by this factor.
  float pyramid_factor = 2.0736f;
  // The first network keeps looser candidates. The second threshold and the final one both come
  // from the caller's score.
  float first_score_threshold = 0.2f;
  float second_score_threshold = 0.9f;
  // Smallest level side DetectAllScales still searches, and the divisor of the largest scale.
  int window_size = 18;
  float final_score_threshold = 0.9f;
  float nms_threshold = 0.3f;
  bool largest_face_first = false;
  bool keep_raw_boxes = true;
  bool spare_flag = false;
};

DetectorConfig ToDetectorConfig(const DetectorParam& p) {
  DetectorConfig c;
  // A minimum that is not positive falls back to 34; the maximum is taken as given.
  c.min_face_size = p.min_face_size > 0 ? p.min_face_size : 34;
  c.max_face_size = p.max_face_size;
  c.second_score_threshold = p.score_threshold;
  c.final_score_threshold = p.score_threshold;
  c.largest_face_first = p.largest_face_first != 0;
  unsigned char flag;
  // Only the low bit of the first byte of keep_raw_boxes counts: a byte of 3 gives true, a byte of
  // 2 gives false.
  std::memcpy(&flag, &p.keep_raw_boxes, 1);
  c.keep_raw_boxes = (flag & 1) != 0;
  return c;
}

// `kept` as an image like `image` (one batch) of that size, kept from call to call.
Mat& KeptImageLike(const Mat& image, int height, int width, Mat& kept) {
  ReuseImage(kept, image.GetDeviceType(), image.GetMatType(), image.GetChannel(), height, width);
  return kept;
}

// An image like `image` of that size in the pixels of `storage`, which is made
// anew only when it holds fewer: `view` wraps them.
Mat& ImageInStorage(const Mat& image, int height, int width, Mat& storage, Mat& view) {
  const int channels = image.GetChannel();
  // Computed in 64 bits so that height*width cannot overflow before the comparison.
  const int64_t pixels = int64_t(height) * width;
  // Remade when it is absent, of another type or channel count, or too small. For example, storage
  // of 100x100 (10000 pixels) serves an 80x120 crop (9600) without allocating. A view wrapped
  // earlier no longer points at live pixels once the storage is remade.
  if (storage.GetData() == nullptr || storage.GetMatType() != image.GetMatType() ||
      storage.GetChannel() != channels || int64_t(storage.GetWidth()) < pixels) {
    // Flat storage of one row of height*width pixels, so any shape with at most that many pixels
    // fits.
    storage = Mat(image.GetDeviceType(), image.GetMatType(), {1, channels, 1, static_cast<int>(pixels)});
  }
  view.Wrap(image.GetDeviceType(), image.GetMatType(), {1, channels, height, width}, storage.GetData());
  return view;
}

class TwoNetDetector {
 public:
  int Init(const ModelConfig& config, const std::string& proto1, const std::string& model1,
           const std::string& proto2, const std::string& model2) {
    vekliveness::MatConvertParam norm;
    // Maps a byte p to p / 255, so 255 gives 1.
    const float k = 0.003921569f;
    norm.scale = {k, k, k, 0.f};
    norm.bias = {0.f, 0.f, 0.f, 0.f};
    first_net_ = std::make_shared<ZVVEKInstance>("acn18", norm, 0, config);
    Status status = first_net_->Init(proto1, model1, "", {});
    if (status != 0) return status.code();
    second_net_ = std::make_shared<ZVVEKInstance>("acn36", norm, 0, config);
    status = second_net_->Init(proto2, model2, "", {});
    if (status != 0) return status.code();
    // Checked after both networks are initialised. A mismatch with the anchor layout gives -1, and
    // CreateDetector then discards the detector.
    if (CheckDetectorNetwork(*first_net_, kFirstAnchorsPerCell, ConfigValue(config, "proto1")) != 0 ||
        CheckDetectorNetwork(*second_net_, kSecondAnchorsPerCell, ConfigValue(config, "proto2")) != 0) {
      return -1;
    }
    return 0;
  }

  // Returns the number of boxes or a negative code. boxes is emptied first, so after a failure it
  // is empty.
  int Detect(Mat& image, int image_type, const DetectorConfig& config, Boxes& boxes) {
    boxes.clear();
    return config.largest_face_first ? DetectLargestFirst(image, image_type, config, boxes)
                                     : DetectAllScales(image, image_type, config, boxes);
  }

  // Kept from one detection to the next, so that a detection of a frame of the
  // same size allocates next to nothing: the wrapper of the caller's frame, the
  // frame in the networks' layout, the found boxes, and the buffers below.
  Mat frame{vekliveness::DEVICE_ARM, vekliveness::N8UC3};
  Mat engine_image{vekliveness::DEVICE_ARM, vekliveness::N8UC3};
  Boxes boxes;

 private:
  using Status = vekliveness::Status;

  static DetectorSizes Sizes(const DetectorConfig& c) {
    return {c.min_face_size, c.max_face_size, c.window_size, c.pyramid_factor};
  }

  int DetectLargestFirst(Mat& image, int image_type, const DetectorConfig& c, Boxes& boxes) {
    const int width = image.GetWidth(), height = image.GetHeight();
    // A frame that PyramidSearchable refuses gives -1 before any resize.
    if (!PyramidSearchable(Sizes(c), width, height)) return -1;
    std::vector<PyramidLevel>& levels = levels_;
    PyramidLevels(Sizes(c), width, height, levels);
    // Grows only, to one kept image per level.
    if (level_images_.size() < levels.size()) level_images_.resize(levels.size(), Mat(image.GetDeviceType(), image.GetMatType()));
    Boxes& result = result_;
    result.clear();
    // Walks the levels from the last index down to 0 (a size of 3 gives 2, 1, 0). Each level is
    // resized from the full frame, not from the previous level.
    for (size_t i = levels.size(); i-- > 0;) {
      Mat& level = KeptImageLike(image, levels[i].height, levels[i].width, level_images_[i]);
      vekliveness::ResizeParam resize;
      if (vekliveness::MatUtils::Resize(image, level, resize, nullptr) != 0) return -1;
      Boxes& candidates = candidates_;
      if (RunStage(*first_net_, level, image_type, true, c.first_score_threshold, candidates) != 0) {
        return -1;
      }
      // Candidates are suppressed in place: the same list is both input and output.
      SuppressByIoU(candidates, c.nms_threshold, candidates, suppress_);
      // Candidates come out relative to the level and are scaled to frame coordinates before the
      // second stage crops them.
      ScaleBoxes(candidates, static_cast<float>(width), static_cast<float>(height));
      Boxes& refined = refined_;
      refined.clear();
      if (Refine(image, image_type, candidates, c, refined) != 0) return -1;
      SuppressByIoU(refined, c.nms_threshold, refined, suppress_);
      KeepByScore(refined, c.final_score_threshold);
      // Stops at the first level that keeps any box after the final threshold; if none does, the
      // result is empty and 0 is returned.
      if (!refined.empty()) {
        result = refined;
        break;
      }
    }
    if (!c.keep_raw_boxes) TrimAndSquare(result);
    boxes = result;
    return static_cast<int>(boxes.size());
  }

  int DetectAllScales(Mat& image, int image_type, const DetectorConfig& c, Boxes& boxes) {
    const int width = image.GetWidth(), height = image.GetHeight();
    if (!PyramidSearchable(Sizes(c), width, height)) return -1;
    // The largest scale still searched: with the defaults, 9999999 / 18 is about 555555.
    const float smax = static_cast<float>(c.max_face_size) / static_cast<float>(c.window_size);
    float s = FirstScale(Sizes(c));
    auto next_size = [&c](int side) {
      // Rounds half away from zero. A side of 640 gives 308.6, so 309, then 149, 72, 35 and 17.
      return RoundHalfAway(double(float(side) / c.pyramid_factor));
    };
    // Step k of the chain halves step k - 1 into the kept image k.
    size_t step = 0;
    // Hands out kept image number step and advances step, so the k-th level of this detection
    // reuses the k-th image of the last one.
    auto kept_level = [&](int h, int w) -> Mat& {
      if (level_images_.size() <= step) level_images_.resize(step + 1, Mat(image.GetDeviceType(), image.GetMatType()));
      return KeptImageLike(image, h, w, level_images_[step++]);
    };
    // The first level is the frame divided once by the factor, while side starts from the frame
    // divided by the first scale. The loop tests side, s and the level's own size.
    Mat* level = &kept_level(next_size(height), next_size(width));
    vekliveness::ResizeParam resize;
    if (vekliveness::MatUtils::Resize(image, *level, resize, nullptr) != 0) return -1;
    int side = std::min(RoundHalfAway(double(float(width) / s)), RoundHalfAway(double(float(height) / s)));
    Boxes& pool = result_;
    pool.clear();
    // With the default window of 18, a level whose shorter side falls below 18 ends the search, as
    // does a scale beyond smax or an empty level.
    while (side >= c.window_size && s <= smax && level->GetWidth() > 0 && level->GetHeight() > 0) {
      Boxes& candidates = candidates_;
      if (RunStage(*first_net_, *level, image_type, true, c.first_score_threshold, candidates) != 0) {
        return -1;
      }
      // The candidates of all levels go into one pool before any suppression.
      pool.insert(pool.end(), candidates.begin(), candidates.end());
      const int h = next_size(level->GetHeight()), w = next_size(level->GetWidth());
      if (h <= 0 || w <= 0) break;
      Mat& smaller = kept_level(h, w);
      // Each smaller level is resized from the previous level, not from the frame.
      if (vekliveness::MatUtils::Resize(*level, smaller, resize, nullptr) != 0) return -1;
      level = &smaller;
      side = std::min(h, w);
      s = s * c.pyramid_factor;
    }
    // Two IoU passes over the pooled candidates: first at nms_threshold (0.3 by default), then at
    // 0.7.
    SuppressByIoU(pool, c.nms_threshold, pool, suppress_);
    SuppressByIoU(pool, 0.7f, pool, suppress_);
    ScaleBoxes(pool, static_cast<float>(width), static_cast<float>(height));
    Boxes& refined = refined_;
    refined.clear();
    if (Refine(image, image_type, pool, c, refined) != 0) return -1;
    // The refined boxes pass IoU suppression at 0.3 and SuppressByIoM at 0.7 before the final
    // score test.
    SuppressByIoU(refined, 0.3f, refined, suppress_);
    SuppressByIoM(refined, 0.7f, refined, suppress_);
    KeepByScore(refined, c.final_score_threshold);
    if (!c.keep_raw_boxes) TrimAndSquare(refined);
    // Appended to boxes, which Detect has emptied.
    boxes.insert(boxes.end(), refined.begin(), refined.end());
    return static_cast<int>(boxes.size());
  }

  // One network on one image: the candidates above the threshold, in anchor order.
  // Outputs that do not fit the anchor layout are an error (-1).
  int RunStage(ZVVEKInstance& net, Mat& input, int image_type, bool first, float threshold,
               Boxes& candidates) {
    // Only the first network is reshaped to each level's size. The second network runs on crops
    // that Refine has already resized to its input dims.
    if (first) {
      Status status = net.Reshape(input.GetWidth(), input.GetHeight());
      if (status != 0) return status.code();
    }
    Status status = net.Forward(input, image_type);
    if (status != 0) return status.code();
    OutputView& scores = scores_;
    OutputView& deltas = deltas_;
    // Scores and deltas are chosen among the network's outputs; when they are missing, or do not
    // fit the anchor layout, the stage gives -1.
    if (!PickDetectorOutputs(net, scores, deltas)) return -1;
    const int per_cell = first ? kFirstAnchorsPerCell : kSecondAnchorsPerCell;
    if (!OutputsFitAnchors(scores, deltas, per_cell)) return -1;
    // The score map's rows and columns give the anchor grid, with per_cell anchors for each cell.
    const int rows = scores.dims[2], cols = scores.dims[3];
    if (first) {
      FirstStageAnchors(18, input.GetWidth(), input.GetHeight(), rows, cols, anchors_);
    } else {
      SecondStageAnchors(input.GetWidth(), input.GetHeight(), rows, cols, anchors_);
    }
    // Half the number of score elements: the count of candidates DecodeCandidates walks.
    const int64_t n = scores.Count() / 2;
    GatherOutput(scores, rows, cols, gathered_scores_);
    GatherOutput(deltas, rows, cols, gathered_deltas_);
    DecodeCandidates(anchors_, gathered_scores_, gathered_deltas_, n, threshold, candidates);
    return 0;
  }

  int Refine(Mat& image, int image_type, const Boxes& candidates, const DetectorConfig& c,
             Boxes& refined) {
    // The candidates become squares before cropping; MapFromSquare later maps the found boxes back
    // through these same squares.
    Boxes& squares = squares_;
    SquareBoxes(candidates, squares);
    const int width = image.GetWidth(), height = image.GetHeight();
    // When a square reaches past the frame, the frame is copied once with pad pixels of border on
    // every side, so every crop lies inside it.
    const int pad = PadForCrops(squares, width, height);
    Mat* padded = &image;
    if (pad > 0) {
      padded = &KeptImageLike(image, height + 2 * pad, width + 2 * pad, padded_);
      vekliveness::CopyMakeBorderParam border;
      border.top = border.bottom = border.left = border.right = pad;
      const Status status = vekliveness::MatUtils::CopyMakeBorder(image, *padded, border, nullptr);
      if (status != 0) return status.code();
    }
    const vekliveness::DimsVector* input_dims = second_net_->InputDims();
    if (input_dims == nullptr || input_dims->size() != 4) return -1;
    const int hi = (*input_dims)[2], wi = (*input_dims)[3];
    for (const CandidateBox& sq : squares) {
      // The crop rectangle is shifted by pad into the padded frame; empty rectangles are skipped.
      const CropRect r = CropOfSquare(sq, pad);
      if (r.width <= 0 || r.height <= 0) continue;
      Mat& crop = ImageInStorage(*padded, r.height, r.width, crop_storage_, crop_);
      vekliveness::CropParam cp;
      cp.x = r.x, cp.y = r.y, cp.width = r.width, cp.height = r.height;
      Status status = vekliveness::MatUtils::Crop(*padded, crop, cp, nullptr);
      if (status != 0) return status.code();
      // Every crop, whatever its size, is resized to the second network's input height hi and
      // width wi.
      Mat& sized = KeptImageLike(*padded, hi, wi, sized_);
      vekliveness::ResizeParam resize;
      status = vekliveness::MatUtils::Resize(crop, sized, resize, nullptr);
      if (status != 0) return status.code();
      Boxes& found = found_;
      if (RunStage(*second_net_, sized, image_type, false, c.second_score_threshold, found) != 0) {
        return -1;
      }
      SuppressByIoU(found, 0.3f, found, suppress_);
      for (const CandidateBox& b : found) {
        // Only boxes strictly above the second threshold are mapped back from crop to frame
        // coordinates, using the square's origin and side.
        if (b.score > c.second_score_threshold) {
          refined.push_back(MapFromSquare(b, sq.x, sq.y, sq.width));
        }
      }
    }
    return 0;
  }

  std::shared_ptr<ZVVEKInstance> first_net_;
  std::shared_ptr<ZVVEKInstance> second_net_;
  std::vector<PyramidLevel> levels_;
  std::deque<Mat> level_images_;  // growing keeps references to earlier levels valid
  Mat padded_{vekliveness::DEVICE_ARM, vekliveness::N8UC3};
  Mat crop_storage_{vekliveness::DEVICE_ARM, vekliveness::N8UC3};
  Mat crop_{vekliveness::DEVICE_ARM, vekliveness::N8UC3};
  Mat sized_{vekliveness::DEVICE_ARM, vekliveness::N8UC3};
  // Scratch lists reused by every detection; their contents mean something only within one call.
  Boxes result_, candidates_, refined_, squares_, found_;
  SuppressWork suppress_;
  OutputView scores_, deltas_;
  std::vector<Anchor> anchors_;
  std::vector<float> gathered_scores_, gathered_deltas_;
};

// The handle is written only after all four files are read and both networks pass their checks.
int CreateDetector(void** handle, const char* model_dir, const char* config_name, IO* io,
                   bool use_io) {
  if (handle == nullptr || model_dir == nullptr || config_name == nullptr) return -1;
  if (use_io && io == nullptr) return -1;
  const std::string dir(model_dir);
  ModelConfig config;
  int result = use_io ? LoadModelConfig(dir, config_name, config, io)
                      : LoadModelConfig(dir, config_name, config);
  if (result != 0) return result;
  const CipherKey key = ModelDescriptionKey();
  std::string files[4];
  const char* keys[4] = {"proto1", "model1", "proto2", "model2"};
  // Even indices are network descriptions, deciphered after reading; odd indices are weights, read
  // with the larger size limit.
  for (int i = 0; i < 4; ++i) {
    result = ReadModelFile(dir, ConfigValue(config, keys[i]), files[i], use_io ? io : nullptr,
                           i % 2 == 0 ? kMaxDescriptionBytes : kMaxWeightBytes);
    if (result < 0) return result;
    // A positive read result is turned into -1.
    if (result > 0) return -1;
    if (i % 2 == 0) files[i] = DecipherModelDescription(files[i], key);
  }
  std::unique_ptr<TwoNetDetector> detector(new TwoNetDetector);
  result = detector->Init(config, files[0], files[1], files[2], files[3]);
  if (result != 0) return result;
  *handle = detector.release();
  return 0;
}

}  // namespace

}  // namespace tracking
}  // namespace vistrel

using vistrel::tracking::TwoNetDetector;

extern "C" {

const char* Zv_face_detector_get_version_liveness() { return ""; }

int Zv_face_detector_create_handle_liveness(void** handle, const char* model_dir,
                                            const char* config_name) {
  return vistrel::tracking::FailOnAllocationFailure(
      [&] { return vistrel::tracking::CreateDetector(handle, model_dir, config_name, nullptr, false); });
}

int Zv_face_detector_create_handle_io_liveness(void** handle, const char* model_dir,
                                               const char* config_name, IO* io) {
  return vistrel::tracking::FailOnAllocationFailure(
      [&] { return vistrel::tracking::CreateDetector(handle, model_dir, config_name, io, true); });
}

// The handle is only tested for null, never read; param receives fixed values.
int Zv_face_detector_get_default_param_liveness(void* handle, DetectorParam* param) {
  if (handle == nullptr) return -99;
  if (param == nullptr) return -1;
  *param = {34, 9999999, 0, true, 0.9f};
  return 0;
}

int Zv_face_detector_detect_liveness(void* handle, const zv_image_t* image,
                                     const DetectorParam* param, zv_rect_t** rects, int* count) {
  using vekliveness::Mat;
  // Tested first and reset at once, so every later failure leaves the caller with no rects and a
  // count of 0.
  if (rects == nullptr || count == nullptr) return -1;
  *count = 0;
  *rects = nullptr;
  if (handle == nullptr) return -99;
  if (image == nullptr || image->data == nullptr) return -111;
  if (param == nullptr) return -1;
  const int format = image->format;
  // Formats 2 and 3 are refused here, although the alignment accepts format 2.
  if (format != 0 && format != 1 && format != 4 && format != 5 && format != 6 && format != 7) {
    return -110;
  }
  if (image->width <= 0 || image->height <= 0 || image->width > 16384 || image->height > 16384) {
    return -1;
  }
  const int w = image->width, h = image->height;
  int image_type = format;
  auto* detector = static_cast<TwoNetDetector*>(handle);
  Mat& engine_image = detector->engine_image;
  if (format == 6 || format == 7) {
    // The YUV formats need even sides. They are converted to three-channel BGR and passed to the
    // networks as type 0.
    if (w % 2 != 0 || h % 2 != 0) return -1;
    Mat& wrapped = detector->frame;
    const auto yuv = format == 6 ? vekliveness::NNV21 : vekliveness::NNV12;
    wrapped.Wrap(vekliveness::DEVICE_ARM, yuv, {1, 3, h, w}, image->data);
    vistrel::tracking::ReuseImage(engine_image, vekliveness::DEVICE_ARM, vekliveness::N8UC3, 3, h, w);
    const auto type = format == 6 ? vekliveness::COLOR_CONVERT_NV21TOBGR : vekliveness::COLOR_CONVERT_NV12TOBGR;
    if (vekliveness::MatUtils::CvtColor(wrapped, engine_image, type, nullptr) != 0) return -1;
    image_type = 0;
  } else {
    // Other formats are copied into engine_image with their own channel count, and image_type
    // stays the caller's format.
    const bool four = format == 4 || format == 5;
    const auto type = four ? vekliveness::N8UC4 : vekliveness::N8UC3;
    Mat& wrapped = detector->frame;
    wrapped.Wrap(vekliveness::DEVICE_ARM, type, {1, four ? 4 : 3, h, w}, image->data);
    vistrel::tracking::ReuseImage(engine_image, vekliveness::DEVICE_ARM, type, four ? 4 : 3, h, w);
    if (vekliveness::MatUtils::Copy(wrapped, engine_image, nullptr) != 0) return -1;
  }
  vistrel::tracking::Boxes& boxes = detector->boxes;
  const int found = detector->Detect(engine_image, image_type,
                                     vistrel::tracking::ToDetectorConfig(*param), boxes);
  // A negative result from Detect is returned as the error code.
  if (found < 0) return found;
  // Allocates one element more than the boxes need, so even zero boxes gives an allocation of
  // nonzero size for release_rects to free.
  auto* out = static_cast<zv_rect_t*>(std::malloc(sizeof(zv_rect_t) * (boxes.size() + 1)));
  if (out == nullptr) return -1;
  for (size_t i = 0; i < boxes.size(); ++i) {
    auto to_int = [](float v) {
      // A NaN (v == v is false) becomes 0, and values are clamped to 2147483520, the largest float
      // below 2^31, so the cast to int32 stays in range.
      return static_cast<int32_t>(std::max(-2147483520.f, std::min(2147483520.f, v == v ? v : 0.f)));
    };
    out[i] = {to_int(boxes[i].x), to_int(boxes[i].y), to_int(boxes[i].width), to_int(boxes[i].height)};
  }
  *rects = out;
  *count = static_cast<int>(boxes.size());
  return 0;
}

// Pairs with the malloc in detect; freeing a null pointer does nothing.
void Zv_face_detector_release_rects_liveness(zv_rect_t* rects) { std::free(rects); }

// The detector takes no mutex, here or in detect, so one detector handle must not be used from two
// threads at once.
void Zv_face_detector_destroy_handle_liveness(void* handle) {
  delete static_cast<TwoNetDetector*>(handle);
}

}  // extern "C"
