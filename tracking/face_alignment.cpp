// The landmark alignment: exported functions, per-face states, the sparse and
// eye networks with their crops, and the acceptance tests. Geometry is in
// alignment_math.cpp, the stabiliser and completion in shape_history.cpp and
// landmark_completion.cpp.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "engine/core/mat_utils.h"
#include "tracking/alignment_math.h"
#include "tracking/face_alignment_api.h"
#include "tracking/logger.h"
#include "tracking/model_cipher.h"
#include "tracking/network_checks.h"
#include "tracking/vek_instance.h"

namespace vistrel {
namespace tracking {

namespace {

using vekliveness::Mat;
using VEK_V2::ZVVEKInstance;
using Status = vekliveness::Status;

// Returned when a face fails its acceptance test. On a tracked frame its state is also erased, so
// the next call for that id starts again from the caller's rectangle.
constexpr int kFaceLost = -10000;
// Upper bound on each frame side accepted by ToGray: a width or height of 0, or one above 16384,
// gives -110 before any pixel is read.
constexpr int kDimLimit = 16384;

// Working storage of one frame's alignment, kept by the handle so that a tracked
// face allocates nothing in steady state: the wrapper of the caller's frame, the
// gray frame, the crops and the eye network's input, and the point lists of each
// step.
struct AlignmentScratch {
  Mat frame{vekliveness::DEVICE_ARM, vekliveness::NGRAY};
  Mat gray{vekliveness::DEVICE_ARM, vekliveness::NGRAY};
  Mat face_crop{vekliveness::DEVICE_ARM, vekliveness::NGRAY};
  Mat part_crop{vekliveness::DEVICE_ARM, vekliveness::NGRAY};
  Mat eye_input{vekliveness::DEVICE_ARM, vekliveness::NCHW_FLOAT};
  Points points, stable, eyes, inner, mapped, part;
  std::vector<float> values, eye_values;
  MeanShape normalised;
};

// Built once per handle by CreateAlignment: the settings, the networks keyed by "sparse" and
// "eye", the mean shapes and the scratch. Every alignment call reuses this scratch, so two calls
// on one handle must not overlap; the alignment mutex keeps them apart.
struct AlignmentConfig {
  AlignmentSettings settings;
  std::map<std::string, std::shared_ptr<ZVVEKInstance>> instances;
  ModelConfig model_config;
  // Cast to the engine's device type for every wrap, warp and image reuse in this file.
  int device_type = 0x20;
  // Built in InitModels from the tables and from the input height of each network;
  // EstimateSimilarity fits the current shape to them.
  MeanShape sparse_mean, eye_mean;
  AlignmentScratch scratch;
};

// What one face id carries from frame to frame. It holds the stabilised 117-point shape that the
// next crops are built from, and the last output points and scores that the smoothing blends with.
// It also holds the stabiliser's history and the transform histories that the crop estimates read
// and update.
struct FaceAlignState {
  // Written by CompleteShape right after stabilisation and before the eye pass, which reads its
  // first 76 points.
  Points stable_points;
  Points last_points;
  std::vector<float> last_values;
  ShapeHistory shape_history;
  std::vector<float> face_transform_history;
  std::vector<float> eye_transform_history;
};

struct AlignmentHandle {
  // Minimum confidence for keeping a tracked face on later frames. Only set_threshold changes it,
  // and only to a value within [0, 1].
  float threshold = 0.85f;
  std::unique_ptr<AlignmentConfig> config;
  // Keyed by face id. An entry exists only after a first frame passed FirstFrameAccepted, and it
  // is erased on loss, on drop or on reset.
  std::map<int, FaceAlignState> states;
};

// A function-local static, so one mutex is shared by every handle in the process and is created on
// first use.
std::mutex& AlignmentMutex() {
  static std::mutex mutex;
  return mutex;
}

// Reads the first input's NCHW dims: height from dims[2], width from dims[3] and, when asked,
// channels from dims[1]. It returns -1 without touching the outputs when there are no dims, when
// there are not four of them, or when a side is not positive.
int InputSize(ZVVEKInstance& net, int* width, int* height, int* channels = nullptr) {
  const vekliveness::DimsVector* first = net.InputDims();
  if (first == nullptr) return -1;
  const vekliveness::DimsVector& dims = *first;
  if (dims.size() != 4 || dims[2] <= 0 || dims[3] <= 0) return -1;
  *height = dims[2];
  *width = dims[3];
  if (channels) *channels = dims[1];
  return 0;
}

int InitModels(AlignmentConfig& config, const std::map<std::string, std::string>& weights,
               const std::map<std::string, std::string>& descriptions) {
  // Maps a byte p to p / 128 - 1, so 0 gives -1, 128 gives 0 and 255 gives about 0.992.
  vekliveness::MatConvertParam norm;
  norm.scale = {1 / 128.f, 1 / 128.f, 1 / 128.f, 0.f};
  norm.bias = {-1.f, -1.f, -1.f, -1.f};
  // The map is iterated in key order, so "eye" is built before "sparse". descriptions.at throws if
  // a weight name has no description; CreateAlignment fills both maps together, so each name has
  // both.
  for (const auto& w : weights) {
    auto net = std::make_shared<ZVVEKInstance>(w.first, norm, w.first == "sparse" ? 2 : 0,
                                               config.model_config);
    const Status status = net->Init(descriptions.at(w.first), w.second, "", {});
    // The first network that fails ends the loop. Networks already stored stay in the config and
    // are released with it.
    if (status != 0) return status.code();
    config.instances[w.first] = net;
  }
  // Overrides whatever FromConfig read, so a new handle always runs the eye pass until set_mode
  // changes the mode.
  config.settings.mode = 1;
  int width = 0, height = 0;
  if (InputSize(*config.instances.at("sparse"), &width, &height) != 0) return -1;
  // Each mean shape is scaled to the input height of its own network, so it can only be built
  // after that network is initialised.
  config.sparse_mean = MeanShapeForInput(SparseMeanTable(), height);
  if (InputSize(*config.instances.at("eye"), &width, &height) != 0) return -1;
  config.eye_mean = MeanShapeForInput(EyeMeanTable(), height);
  return 0;
}

// The frame as one channel: NV21 through its Y plane and gray as they stand
// (wrapped in `wrapped`), the colour formats converted into the handle's gray
// image; `gray` points at the one that holds it.
int ToGray(AlignmentConfig& config, const zv_image_t& frame, Mat*& gray) {
  const int w = frame.width, h = frame.height;
  // Checked before the format, so an oversized frame of an unknown format also gives -110.
  if (w <= 0 || h <= 0 || w > kDimLimit || h > kDimLimit) return -110;
  const auto device = static_cast<vekliveness::DeviceType>(config.device_type);
  Mat& wrapped = config.scratch.frame;
  switch (frame.format) {
    // Formats 2 and 6 are read as one byte per pixel over the first h*w bytes. The frame is
    // wrapped, not converted, so the result aliases the caller's buffer for the rest of the call.
    case 2:
    case 6:
      wrapped.Wrap(device, vekliveness::NGRAY, {1, 1, h, w}, frame.data);
      gray = &wrapped;
      return 0;
    case 0:
    case 1:
    case 4:
    case 5: {
      // Formats 4 and 5 carry four bytes per pixel; formats 0 and 1 carry three.
      const bool four = frame.format >= 4;
      wrapped.Wrap(device, four ? vekliveness::N8UC4 : vekliveness::N8UC3, {1, four ? 4 : 3, h, w}, frame.data);
      // Resizes the handle's gray image only as the frame size needs, so frames of a steady size
      // reuse it.
      ReuseImage(config.scratch.gray, device, vekliveness::NGRAY, 1, h, w);
      gray = &config.scratch.gray;
      // Indexed by the format itself, so only entries 0, 1, 4 and 5 are reached from this case.
      const vekliveness::ColorConversionType type[] = {
          vekliveness::COLOR_CONVERT_BGRTOGRAY, vekliveness::COLOR_CONVERT_RGBTOGRAY,
          vekliveness::COLOR_CONVERT_BGRTOGRAY, vekliveness::COLOR_CONVERT_BGRTOGRAY,
          vekliveness::COLOR_CONVERT_BGRATOGRAY, vekliveness::COLOR_CONVERT_RGBATOGRAY};
      return vekliveness::MatUtils::CvtColor(wrapped, *gray, type[frame.format], nullptr).code();
    }
    default:
      return -110;
  }
}

// The crop of `gray` through t into `crop` (every pixel written). A transform
// the warp refuses (one that is not finite: crop scales so large or so small that
// the crop side or its factor leaves the float range, or landmarks that are not
// numbers) gives a black crop, as a crop wholly outside the frame does: the pass
// goes on as before, on no earlier crop and on no memory never written.
Mat& Warp(const AlignmentConfig& config, Mat& gray, const Affine& t, int width, int height, Mat& crop) {
  // The crop is sized first, so the zero fill below covers exactly width*height bytes.
  ReuseImage(crop, static_cast<vekliveness::DeviceType>(config.device_type), vekliveness::NGRAY, 1,
             height, width);
  vekliveness::WarpAffineParam param;
  // Copies t row by row into the 2x3 matrix: k = 4 lands in row 1, column 1, so t holds a00 a01
  // a02 a10 a11 a12.
  for (int k = 0; k < 6; ++k) param.matrix[k / 3][k % 3] = t[static_cast<size_t>(k)];
  param.interpolation = 1;
  // Border mode 0 with a fill of 0 leaves black every crop pixel that maps outside the frame.
  param.border_mode = 0;
  param.fill_value = 0.f;
  // When the warp fails, the crop is zeroed so the networks never see the previous crop. A crop
  // without data is left as it is.
  if (vekliveness::MatUtils::WarpAffine(gray, crop, param, nullptr) != 0 && crop.GetData() != nullptr) {
    std::fill_n(static_cast<uint8_t*>(crop.GetData()), static_cast<size_t>(width) * height, uint8_t{0});
  }
  return crop;
}

// Runs the sparse network on the crop and decodes its outputs by element count.
int RunSparse(AlignmentConfig& config, Mat& crop, const Affine& t, Points& points,
              std::vector<float>& values, float& conf) {
  ZVVEKInstance& net = *config.instances.at("sparse");
  const Status status = net.Forward(crop, 2);
  if (status != 0) return status.code();
  // The network works in crop coordinates; the inverse of t maps its points back to frame pixels.
  const Affine inverse = InvertAffine(t);
  // Outputs are matched by element count, not by name, so their order does not matter. A count
  // seen twice overwrites the earlier result, and a count that is absent leaves that output as the
  // caller passed it.
  for (const std::string& output : net.OutputNames()) {
    std::string name = output;
    Mat* m = net.GetOutputMatByName(name);
    if (m == nullptr) continue;
    int64_t n = 1;
    for (int d : *net.OutputDims(name)) n *= d;
    const float* data = static_cast<const float*>(m->GetData());
    // One element is the face confidence, passed through Sigmoid into [0, 1].
    if (n == 1) {
      conf = static_cast<float>(Sigmoid(data[0]));
    } else if (n == 117) {
      values.resize(117);
      for (int i = 0; i < 117; ++i) values[static_cast<size_t>(i)] = static_cast<float>(Sigmoid(data[i]));
    } else if (n == 234) {
      points.resize(117);
      for (int i = 0; i < 117; ++i) {
        points[static_cast<size_t>(i)] = TransformPoint(inverse, {data[2 * i], data[2 * i + 1]});
      }
    } else {
      logger(0, 50, "%s(): get wrong num of model output: %d", "AlignFaceSparse", static_cast<int>(n));
      return -1;
    }
  }
  return 0;
}

// First-frame path: the crop comes from the caller's rectangle and the sparse input width, and the
// estimate records into the face's transform history.
int AlignFaceSparseFromRect(AlignmentConfig& config, Mat& gray, const zv_rect_t& rect,
                            FaceAlignState& state, Points& points, std::vector<float>& values,
                            float& conf) {
  int width = 0, height = 0;
  if (InputSize(*config.instances.at("sparse"), &width, &height) != 0) return -1;
  const Affine t = RectCropTransform(rect.x, rect.y, rect.width, rect.height, width,
                                     config.settings.sparse_scale, state.face_transform_history);
  Mat& crop = Warp(config, gray, t, width, height, config.scratch.face_crop);
  return RunSparse(config, crop, t, points, values, conf);
}

// Tracked path: the crop follows the last stabilised shape instead of a rectangle. A similarity is
// fitted from that shape to the sparse mean shape, and the crop is built from the mapped points.
int AlignFaceSparseFromShape(AlignmentConfig& config, Mat& gray, FaceAlignState& state,
                             Points& points, std::vector<float>& values, float& conf) {
  int width = 0, height = 0;
  if (InputSize(*config.instances.at("sparse"), &width, &height) != 0) return -1;
  AlignmentScratch& s = config.scratch;
  // Needs stable_points from an earlier pass; it overwrites the scratch normalised shape.
  const Affine u = EstimateSimilarity(state.stable_points, config.sparse_mean,
                                      state.face_transform_history, s.normalised);
  TransformShape(u, state.stable_points, s.mapped);
  const Affine t = FaceCropTransform(s.mapped, u, width, config.settings.sparse_scale);
  Mat& crop = Warp(config, gray, t, width, height, config.scratch.face_crop);
  return RunSparse(config, crop, t, points, values, conf);
}

// The eye pass: the 16 refined eye points and, when the network has a score
// output, the Sigmoid of each of its 16 scores (else `eye_values` stays empty).
int AlignFaceEye(AlignmentConfig& config, Mat& gray, FaceAlignState& state, Points& eye_points,
                 std::vector<float>& eye_values) {
  ZVVEKInstance& net = *config.instances.at("eye");
  int width = 0, height = 0, channels = 0;
  // The eye network must take exactly three channels, one per part crop below; any other count
  // gives -1.
  if (InputSize(net, &width, &height, &channels) != 0 || channels != 3) return -1;
  // Needs at least the 76 points it uses; a shorter stabilised shape ends the pass with -1.
  if (state.stable_points.size() < 76) return -1;
  eye_values.clear();
  AlignmentScratch& s = config.scratch;
  Points& inner = s.inner;
  inner.assign(state.stable_points.begin(), state.stable_points.begin() + 76);
  const Affine u = EstimateSimilarity(inner, config.eye_mean, state.eye_transform_history, s.normalised);
  TransformShape(u, inner, s.mapped);
  const Points& mapped = s.mapped;
  const float scale = config.settings.eye_scale;
  // Returns a view of s.part, so each call replaces the previous part. PartCropTransform uses each
  // result before the next call.
  auto part = [&](int first, int end) -> const Points& {
    s.part.assign(mapped.begin() + first, mapped.begin() + end);
    return s.part;
  };
  // Points 16-23 and 24-31 give the first two crops, the second one with the flag set to true;
  // points 54-75 give the third.
  const Affine t1 = PartCropTransform(part(16, 24), u, width, false, scale);
  const Affine t2 = PartCropTransform(part(24, 32), u, width, true, scale);
  const Affine t3 = PartCropTransform(part(54, 76), u, width, false, scale);
  ReuseImage(s.eye_input, static_cast<vekliveness::DeviceType>(config.device_type),
             vekliveness::NCHW_FLOAT, 3, height, width);
  Mat& input = s.eye_input;
  float* dst = static_cast<float*>(input.GetData());
  if (dst == nullptr) return -1;
  const Affine parts[3] = {t1, t2, t3};
  const size_t plane = static_cast<size_t>(width) * height;
  // Each part is warped into the same part_crop and copied out before the next warp. Plane c of
  // the input therefore holds part c as raw byte values 0-255 stored as floats.
  for (int c = 0; c < 3; ++c) {
    Mat& crop = Warp(config, gray, parts[c], width, height, s.part_crop);
    const uint8_t* src = static_cast<const uint8_t*>(crop.GetData());
    for (size_t i = 0; i < plane; ++i) dst[c * plane + i] = src ? src[i] : 0.f;
  }
  const Status status = net.Forward(input, 0);
  if (status != 0) return status.code();
  // Only the first two crops are inverted, since DecodeEyeOutput maps points back through i1 and
  // i2 alone.
  const Affine i1 = InvertAffine(t1), i2 = InvertAffine(t2);
  for (const std::string& output : net.OutputNames()) {
    std::string name = output;
    Mat* m = net.GetOutputMatByName(name);
    if (m == nullptr) continue;
    int64_t n = 1;
    for (int d : *net.OutputDims(name)) n *= d;
    const float* data = static_cast<const float*>(m->GetData());
    // Any output count that DecodeEyeOutput rejects aborts the pass with -1.
    if (DecodeEyeOutput(data, n, i1, i2, eye_points, eye_values) != 0) {
      logger(0, 50, "%s(): get wrong num of model output: %d", "AlignFaceEye", static_cast<int>(n));
      return -1;
    }
  }
  return 0;
}

// The steps both alignments share after the sparse pass.
int CompleteShape(AlignmentConfig& config, Mat& gray, FaceAlignState& state, Points& points,
                  std::vector<float>& values) {
  // Both the sparse points and the sparse scores must have been found; a network lacking either
  // output gives -1 here.
  if (points.size() != 117 || values.size() != 117) return -1;
  CloseMouth(points);
  Points& stable = config.scratch.stable;
  // The stabiliser writes into scratch and may refuse the shape. On refusal its code is returned
  // and nothing in the state changes.
  const int result = state.shape_history.Stabilize(points, stable);
  if (result != 0) return result;
  // Stored before the eye pass, because AlignFaceEye reads state.stable_points, not points.
  state.stable_points = stable;
  points = stable;
  // Only mode 1 runs the eye pass. With any other mode the stabilised points go straight on to the
  // added points.
  if (config.settings.mode == 1) {
    Points& eyes = config.scratch.eyes;
    eyes.clear();
    // The eye points' scores are not used: the values stay the sparse network's.
    const int eye = AlignFaceEye(config, gray, state, eyes, config.scratch.eye_values);
    // A failed eye pass fails the whole alignment, even though the stabilised shape is already
    // stored.
    if (eye != 0) return eye;
    MergeEyePoints(eyes, points);
  }
  // These two steps take 117 points to the 130 of FaceShape, whose counts give 7 forehead and 6
  // eye-centre points: 117 + 7 + 6 = 130.
  AddForeheadPoints(points, values);
  AddEyeCentres(points, values);
  return 0;
}

int AlignFaceInRect(AlignmentConfig& config, const zv_image_t& image, const zv_rect_t& rect,
                    FaceAlignState& state, Points& points, std::vector<float>& values,
                    float& conf, float& vis) {
  Mat* gray = nullptr;
  // Conversion comes first, so a frame that cannot be converted leaves points, values, conf and
  // vis as they were.
  int result = ToGray(config, image, gray);
  if (result != 0) return result;
  points.clear();
  values.clear();
  conf = vis = 0.f;
  result = AlignFaceSparseFromRect(config, *gray, rect, state, points, values, conf);
  if (result != 0) return result;
  result = CompleteShape(config, *gray, state, points, values);
  if (result != 0) return result;
  // Taken on the unsmoothed scores, since a first frame has nothing to blend with.
  vis = OcclusionRatio(config.settings.visibility_threshold, points, values);
  // last_values is not set here; TrackFirstFrame stores it for the tracked face.
  state.last_points = points;
  return 0;
}

int AlignFaceTracked(AlignmentConfig& config, const zv_image_t& image, FaceAlignState& state,
                     Points& points, std::vector<float>& values, float& conf, float& vis) {
  Mat* gray = nullptr;
  int result = ToGray(config, image, gray);
  if (result != 0) return result;
  points.clear();
  values.clear();
  conf = vis = 0.f;
  result = AlignFaceSparseFromShape(config, *gray, state, points, values, conf);
  if (result != 0) return result;
  result = CompleteShape(config, *gray, state, points, values);
  if (result != 0) return result;
  // The scores are blended with the last frame before vis is taken, and the blended scores weight
  // the point smoothing. Both results then become the history for the next frame.
  SmoothValues(state.last_values, values);
  vis = OcclusionRatio(config.settings.visibility_threshold, points, values);
  SmoothPoints(state.last_points, points, values);
  state.last_points = points;
  state.last_values = values;
  return 0;
}

int TrackFirstFrame(AlignmentHandle& h, const zv_image_t& image, int id, const zv_rect_t& rect,
                    FaceShape& shape) {
  // A fresh state for each first frame, so a rejected face leaves nothing in states.
  FaceAlignState state;
  Points points;
  std::vector<float> values;
  float conf = 0.f, vis = 0.f;
  const int result = AlignFaceInRect(*h.config, image, rect, state, points, values, conf, vis);
  if (result != 0) return result;
  state.last_values = values;
  shape.conf = conf;
  shape.vis = vis;
  // Counted on the final 130 points, in frame pixels.
  const int outside = CountOutside(points, image.width, image.height);
  // The shape is filled even when the face is then rejected, so the caller still receives the
  // points along with kFaceLost.
  FillFaceShape(points, values, shape);
  if (!FirstFrameAccepted(conf, outside, points.size(), vis)) {
    logger(0, 0, "%s(): Found No Face In This Rect %d, %d, %d, %d, conf %f, vis %f",
           "track_first_frame", rect.x, rect.y, rect.width, rect.height, conf, vis);
    return kFaceLost;
  }
  // Inserted only after acceptance; the move keeps the histories built during this pass.
  h.states[id] = std::move(state);
  return 0;
}

int TrackNextFrame(AlignmentHandle& h, const zv_image_t& image, int id, FaceAlignState& state,
                   FaceShape& shape) {
  // Points and values live in the handle's scratch, so a tracked frame reuses their storage.
  Points& points = h.config->scratch.points;
  std::vector<float>& values = h.config->scratch.values;
  float conf = 0.f, vis = 0.f;
  const int result = AlignFaceTracked(*h.config, image, state, points, values, conf, vis);
  // An alignment error returns its code and keeps the face's state, unlike a rejection.
  if (result != 0) return result;
  shape.conf = conf;
  shape.vis = vis;
  const int outside = CountOutside(points, image.width, image.height);
  FillFaceShape(points, values, shape);
  // Unlike the first frame, this test uses the handle's threshold.
  if (!NextFrameAccepted(conf, h.threshold, outside, points.size(), vis)) {
    // The erase destroys the state this function was given; nothing touches it afterwards.
    h.states.erase(id);
    return kFaceLost;
  }
  return 0;
}

// Builds a handle only when every step succeeds. The unique_ptr frees a partly built handle on any
// earlier return, and *handle is written only at the very end.
int CreateAlignment(void** handle, const char* model_dir, const char* config_name, IO* io,
                    bool use_io) {
  if (handle == nullptr || model_dir == nullptr || config_name == nullptr) return -1;
  if (use_io && io == nullptr) return -1;
  const std::string dir(model_dir);
  ModelConfig config;
  int result = use_io ? LoadModelConfig(dir, config_name, config, io)
                      : LoadModelConfig(dir, config_name, config);
  if (result != 0) return result;
  const CipherKey key = ModelDescriptionKey();
  std::map<std::string, std::string> descriptions, weights;
  auto read_pair = [&](const std::string& name, const char* proto, const char* model) {
    std::string text, bytes;
    int r = ReadModelFile(dir, ConfigValue(config, proto), text, use_io ? io : nullptr,
                          kMaxDescriptionBytes);
    // Negative read results pass through; a positive one becomes -1.
    if (r != 0) return r < 0 ? r : -1;
    r = ReadModelFile(dir, ConfigValue(config, model), bytes, use_io ? io : nullptr,
                      kMaxWeightBytes);
    if (r != 0) return r < 0 ? r : -1;
    // Descriptions are deciphered with the key; weights are stored as they were read.
    descriptions[name] = DecipherModelDescription(text, key);
    weights[name] = std::move(bytes);  // the weights are held once, not copied
    return 0;
  };
  result = read_pair("sparse", "sparse_proto", "sparse_model");
  if (result != 0) return result;
  // Without the eye network neither the eye pass nor its mean shape can be built.
  if (ConfigValue(config, "type") != "sparse") return -1;
  result = read_pair("eye", "eye_proto", "eye_model");
  if (result != 0) return result;
  std::unique_ptr<AlignmentHandle> h(new AlignmentHandle);
  h->config.reset(new AlignmentConfig);
  h->config->settings = AlignmentSettings::FromConfig(config);
  h->config->model_config = config;
  h->threshold = 0.85f;
  result = InitModels(*h->config, weights, descriptions);
  if (result != 0) return result;
  const AlignmentSettings& settings = h->config->settings;
  // The sparse network is checked with the same element counts RunSparse decodes, and both crop
  // scales are checked before the handle is handed out.
  if (CheckAlignmentNetwork(*h->config->instances.at("sparse"), 1, {1, 117, 234}, {},
                            ConfigValue(config, "sparse_proto")) != 0 ||
      CheckAlignmentNetwork(*h->config->instances.at("eye"), 3, {32}, {16},
                            ConfigValue(config, "eye_proto")) != 0 ||
      CheckCropScale(settings.sparse_scale, "sparse_scale", config_name) != 0 ||
      CheckCropScale(settings.eye_scale, "eye_scale", config_name) != 0) {
    return -1;
  }
  *handle = h.release();
  return 0;
}

}  // namespace

// Takes the mutex, so it must not be called from code that already holds it. Erasing an id without
// a state does nothing.
void DropAlignmentState(void* handle, int face_id) {
  std::lock_guard<std::mutex> lock(AlignmentMutex());
  if (handle != nullptr) static_cast<AlignmentHandle*>(handle)->states.erase(face_id);
}

size_t AlignmentStateCount(void* handle) {
  std::lock_guard<std::mutex> lock(AlignmentMutex());
  return handle ? static_cast<AlignmentHandle*>(handle)->states.size() : 0;
}

}  // namespace tracking
}  // namespace vistrel

using vistrel::tracking::AlignmentHandle;
using vistrel::tracking::AlignmentMutex;

extern "C" {

const char* Zv_face_alignment_tiny_get_version_liveness() { return ""; }

// The plain variant reads the model files directly, with no IO object.
int Zv_face_alignment_tiny_create_handle_liveness(void** handle, const char* model_dir,
                                                  const char* config_name) {
  return vistrel::tracking::FailOnAllocationFailure(
      [&] { return vistrel::tracking::CreateAlignment(handle, model_dir, config_name, nullptr, false); });
}

int Zv_face_alignment_tiny_create_handle_io_liveness(void** handle, const char* model_dir,
                                                     const char* config_name, IO* io) {
  return vistrel::tracking::FailOnAllocationFailure(
      [&] { return vistrel::tracking::CreateAlignment(handle, model_dir, config_name, io, true); });
}

// Serialised with every other call that takes the mutex; deleting a null handle does nothing.
void Zv_face_alignment_tiny_destroy_handle_liveness(void* handle) {
  std::lock_guard<std::mutex> lock(AlignmentMutex());
  delete static_cast<AlignmentHandle*>(handle);
}

int Zv_face_alignment_tiny_set_threshold_liveness(void* handle, float threshold) {
  std::lock_guard<std::mutex> lock(AlignmentMutex());
  if (handle == nullptr) return -99;
  // Written as a negated range test, so a NaN threshold, for which both comparisons are false, is
  // rejected too.
  if (!(threshold >= 0.f && threshold <= 1.f)) {
    logger(0, 50, "%s(): out of confidence threshold range: %f",
           "Zv_face_alignment_tiny_set_threshold_liveness", threshold);
    return -1;
  }
  static_cast<AlignmentHandle*>(handle)->threshold = threshold;
  return 0;
}

int Zv_face_alignment_tiny_set_mode_liveness(void* handle, int mode) {
  std::lock_guard<std::mutex> lock(AlignmentMutex());
  if (handle == nullptr) return -99;
  // Not checked: every value other than 1 turns the eye pass off.
  static_cast<AlignmentHandle*>(handle)->config->settings.mode = mode;
  return 0;
}

int Zv_face_alignment_tiny_align_liveness(void* handle, const zv_image_t* image, zv_rect_t rect,
                                          FaceShape* shape) {
  std::lock_guard<std::mutex> lock(AlignmentMutex());
  if (handle == nullptr) return -99;
  // A null image gives -111, while a null shape gives -110.
  if (image == nullptr || image->data == nullptr) return -111;
  if (shape == nullptr) return -110;
  // A throwaway state, so one-shot alignment neither reads nor changes any tracked face. No
  // acceptance test is applied either, so a low-confidence result still returns 0.
  vistrel::tracking::FaceAlignState state;
  vistrel::tracking::Points points;
  std::vector<float> values;
  float conf = 0.f, vis = 0.f;
  auto* h = static_cast<AlignmentHandle*>(handle);
  const int result = vistrel::tracking::AlignFaceInRect(*h->config, *image, rect, state, points,
                                                        values, conf, vis);
  if (result != 0) return result;
  shape->conf = conf;
  shape->vis = vis;
  vistrel::tracking::FillFaceShape(points, values, *shape);
  return 0;
}

int Zv_face_alignment_tiny_track_liveness(void* handle, const zv_image_t* image, int face_id,
                                          zv_rect_t rect, FaceShape* shape) {
  std::lock_guard<std::mutex> lock(AlignmentMutex());
  if (handle == nullptr) return -99;
  if (image == nullptr || image->data == nullptr) return -111;
  if (shape == nullptr) return -110;
  auto* h = static_cast<AlignmentHandle*>(handle);
  auto it = h->states.find(face_id);
  // Without a state, the caller's rectangle seeds the crop. With one, rect is ignored and the last
  // stabilised shape is followed.
  if (it == h->states.end()) return vistrel::tracking::TrackFirstFrame(*h, *image, face_id, rect, *shape);
  return vistrel::tracking::TrackNextFrame(*h, *image, face_id, it->second, *shape);
}

int Zv_face_alignment_tiny_reset_liveness(void* handle) {
  std::lock_guard<std::mutex> lock(AlignmentMutex());
  if (handle == nullptr) return -99;
  // Every face id becomes a first frame again.
  static_cast<AlignmentHandle*>(handle)->states.clear();
  return 0;
}

int Zv_face_alignment_tiny_get_face_shape_3d_liveness(void* handle, const FaceShape* shape, bool,
                                                      void*, float, float, float) {
  std::lock_guard<std::mutex> lock(AlignmentMutex());
  (void)handle;
  if (shape == nullptr) return -110;
  // Only the point count is tested: 256 or 130 passes, any other count gives -110.
  const int64_t n = vistrel::tracking::FaceShapePointCount(*shape);
  if (n != 256 && n != 130) {
    logger(0, 50, "%s(): Get Face Shape 3D with wrong pts num : %d",
           "Zv_face_alignment_tiny_get_face_shape_3d_liveness", static_cast<int>(n));
    return -110;
  }
  return 0;
}

}  // extern "C"
