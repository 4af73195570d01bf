// The ARM converter between images and blobs: every registered routine against a
// plain reference of its arithmetic (blocks of 8 pixels multiply then add, the rest
// one fused multiply-add), round trips back to the image, the worked values, and
// refusals of images and parameters that do not fit the blob.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/arm/arm_blob_converter.h"
#include "engine/arm/arm_device.h"
#include "engine/core/blob_converter.h"
#include "engine/core/reference_kernels.h"
#include "engine/core/saturate.h"
#include "engine/model/layer_param.h"

namespace vekliveness {
namespace {

// A blob on test-owned memory: float NC4HW4 or int8 NHWC4 (per-tensor scale q).
struct TestBlob {
  // Without an explicit format an int8 blob is laid out NHWC4 and any other type NC4HW4; the
  // default scale list holds a single 1 for int8 blobs.
  TestBlob(DataType type, DimsVector dims, DataFormat format = DATA_FORMAT_AUTO,
           std::vector<float> scales = {1.0f}) {
    EnsureArmDeviceEntry(DEVICE_ARM);
    BlobDesc desc;
    desc.device_type = DEVICE_ARM;
    desc.data_type = type;
    desc.dims = dims;
    desc.data_format = format != DATA_FORMAT_AUTO ? format
                       : type == DATA_TYPE_INT8   ? DATA_FORMAT_NHWC4
                                                  : DATA_FORMAT_NC4HW4;
    // Channels round up to a multiple of 4 (3 becomes 4, 5 becomes 8), so the element count covers
    // the padded lanes of either packed layout.
    const int64_t c_r4 = (dims[1] + 3) / 4 * 4;
    int64_t elements = dims[0] * c_r4;
    for (size_t i = 2; i < dims.size(); ++i) elements *= dims[i];
    // Four bytes per element plus 16 of lead-in; every byte starts as 0x5A so a lane the converter
    // fails to write shows up in the byte comparisons below.
    memory.assign(static_cast<size_t>(elements) * 4 + 16, 0x5A);  // poisoned
    // Data begins 16 bytes into the vector, which is why Floats and Int8s below also skip 16
    // bytes.
    BlobHandle handle{memory.data(), 16};
    if (type == DATA_TYPE_INT8) {
      auto int8_blob = std::make_unique<BlobInt8>(desc, handle);
      // The scales are handed over as raw bytes, four per float; resource is a member because the
      // int8 blob is given its address and keeps using it.
      resource.scale_handle = RawBuffer(static_cast<int>(scales.size() * 4),
                                        reinterpret_cast<const char*>(scales.data()));
      int8_blob->BindQuantScales(&resource);
      blob = std::move(int8_blob);
    } else {
      blob = std::make_unique<Blob>(desc, handle);
    }
  }
  // Both views read the same memory from byte 16, matching the handle's offset.
  float* Floats() { return reinterpret_cast<float*>(memory.data() + 16); }
  int8_t* Int8s() { return reinterpret_cast<int8_t*>(memory.data() + 16); }

  // Members are destroyed in reverse order, so blob goes first, before the scale resource and
  // memory it points into.
  std::vector<uint8_t> memory;
  IntScaleResource resource;
  std::unique_ptr<Blob> blob;
};

// Deterministic bytes that change with position and seed; the i >> 3 term shifts the values from
// one block of 8 to the next.
std::vector<uint8_t> Pattern(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 37 + seed * 11 + (i >> 3)) & 0xFF);
  return v;
}

MatConvertParam Param(std::vector<float> scale, std::vector<float> bias, bool swap) {
  MatConvertParam p;
  p.scale = std::move(scale);
  p.bias = std::move(bias);
  p.swap_red_blue = swap;
  return p;
}

// v = s x + b as the routines compute it for pixel p of an image of hw pixels.
float Value(float s, float x, float b, int64_t p, int64_t hw) {
  // Pixels in the leading whole blocks of 8 round twice, once after the product and once after the
  // add; the remaining pixels use fma with a single rounding. For hw 17, pixels 0 to 15 take the
  // first form and pixel 16 the second.
  if (p < hw / 8 * 8) {
    const float product = s * x;
    return product + b;
  }
  return std::fma(s, x, b);
}

int8_t ToInt8(float v, int64_t p, int64_t hw) {
  // Tail pixels go through the shared saturating conversion; block pixels round halves away from
  // zero and clamp to [-128, 127], so 127.5 becomes 127 and -3.5 becomes -4.
  if (p >= hw / 8 * 8) return SaturateFloatToInt8(v);
  const float r = std::round(v);
  return static_cast<int8_t>(r > 127.0f ? 127 : r < -128.0f ? -128 : static_cast<int>(r));
}

uint8_t ToUint8(float v, int64_t p, int64_t hw) {
  // Same split as ToInt8, clamping to [0, 255] instead.
  if (p >= hw / 8 * 8) return SaturateFloatToUint8(v);
  const float r = std::round(v);
  return static_cast<uint8_t>(r > 255.0f ? 255 : r < 0.0f ? 0 : static_cast<int>(r));
}

// With the flag set, lanes 0 and 2 trade places and lanes 1 and 3 stay; without it every lane maps
// to itself.
int Paired(int c, bool swap) { return swap && (c == 0 || c == 2) ? 2 - c : c; }

// The expected blob lanes of a byte image (bytes per pixel 1, 3 or 4).
std::vector<float> ExpectedLanes(const std::vector<uint8_t>& image, int bytes, int n, int c,
                                 int64_t hw, const std::vector<float>& s,
                                 const std::vector<float>& b, bool swap) {
  // Lanes start at 0, so lanes with no image source stay 0 and the byte comparison also checks
  // that the converter clears them over the poison.
  std::vector<float> lanes(static_cast<size_t>(n * 4 * hw), 0.0f);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t p = 0; p < hw; ++p) {
      for (int l = 0; l < 4; ++l) {
        int source = -1;
        // A gray pixel fills only lane 0.
        if (bytes == 1) source = l == 0 ? 0 : -1;
        if (bytes == 3) source = l < 3 ? Paired(l, swap) : -1;
        // A four-byte image feeds lane 3 only when the blob has 4 channels; with 3 channels its
        // fourth byte is dropped.
        if (bytes == 4) source = l < 3 ? Paired(l, swap) : (c == 3 ? -1 : 3);
        if (source < 0) continue;
        const float x = image[static_cast<size_t>((i * hw + p) * bytes + source)];
        // Scale and bias are picked by the blob lane l, not by the image byte it reads.
        lanes[static_cast<size_t>((i * hw + p) * 4 + l)] = Value(s[l], x, b[l], p, hw);
      }
    }
  }
  return lanes;
}

struct Shape {
  int n, h, w;
};
// hw 1, 7, 8, 15, 17 and 26 (three blocks and a tail), two images for some.
const Shape kShapes[] = {{1, 1, 1}, {1, 1, 7}, {2, 2, 4}, {1, 3, 5}, {2, 1, 17}, {1, 2, 13}};
// Every height and width here is even, as the semi-planar images require.
const Shape kEvenShapes[] = {{1, 2, 2}, {2, 2, 8}, {1, 4, 6}, {1, 2, 18}};

struct ByteRoute {
  const char* what;
  MatType type;
  int bytes;
  // May differ from bytes: a four-byte image can fill a 3-channel blob.
  int channels;  // of the blob
};

TEST(ArmBlobConverterTest, ByteImagesToFloatBlobAndBack) {
  const ByteRoute routes[] = {
      {"N8UC3, 3 channels", N8UC3, 3, 3}, {"N8UC4, 4 channels", N8UC4, 4, 4},
      {"N8UC4, 3 channels", N8UC4, 4, 3}, {"NGRAY, 1 channel", NGRAY, 1, 1},
  };
  const std::vector<float> scale = {0.5f, 2.0f, 0.25f, 4.0f};
  const std::vector<float> bias = {-3.0f, 1.5f, 7.0f, -0.75f};
  for (const ByteRoute& r : routes) {
    for (bool swap : {false, true}) {
      for (const Shape& s : kShapes) {
        SCOPED_TRACE(::testing::Message() << r.what << " swap " << swap << " " << s.n << "x" << s.h << "x" << s.w);
        const int64_t hw = s.h * s.w;
        // The seed is the width, so each shape gets different bytes.
        std::vector<uint8_t> pixels = Pattern(static_cast<size_t>(s.n * hw * r.bytes), s.w);
        // The image's channel dimension is its bytes per pixel.
        Mat image(DEVICE_ARM, r.type, {s.n, r.bytes, s.h, s.w}, pixels.data());
        TestBlob blob(DATA_TYPE_FLOAT, {s.n, r.channels, s.h, s.w});
        BlobConverter converter(blob.blob.get());
        ASSERT_EQ(converter.ConvertFromMat(image, Param(scale, bias, swap), nullptr), VEK_OK);
        std::vector<float> expected = ExpectedLanes(pixels, r.bytes, s.n, r.channels, hw, scale, bias, swap);
        // A bitwise comparison: the reference's block and tail rounding must match the routine
        // exactly.
        ASSERT_EQ(0, std::memcmp(blob.Floats(), expected.data(), expected.size() * 4));
        // Scales that do not divide exactly: the blocks and the tail round differently.
        const std::vector<float> odd_scale = {1.0f / 255, 0.017f, 1.0f / 3, 0.1f};
        const std::vector<float> odd_bias = {-0.5f, 0.3f, -1.7f, 0.01f};
        ASSERT_EQ(converter.ConvertFromMat(image, Param(odd_scale, odd_bias, swap), nullptr), VEK_OK);
        std::vector<float> odd = ExpectedLanes(pixels, r.bytes, s.n, r.channels, hw, odd_scale, odd_bias, swap);
        ASSERT_EQ(0, std::memcmp(blob.Floats(), odd.data(), odd.size() * 4));
        // Restores the blob with the power-of-two parameters so the way back below starts from
        // exact values.
        ASSERT_EQ(converter.ConvertFromMat(image, Param(scale, bias, swap), nullptr), VEK_OK);
        if (r.type == NGRAY) continue;  // no route back to gray
        // Back with the inverse parameter: exact, since every step is exact here.
        std::vector<float> inverse_scale, inverse_bias;
        for (int c = 0; c < 4; ++c) {
          inverse_scale.push_back(1.0f / scale[c]);
          inverse_bias.push_back(-bias[c] / scale[c]);
        }
        // 0xEE marks bytes the converter must leave alone.
        std::vector<uint8_t> back(pixels.size(), 0xEE);
        Mat out(DEVICE_ARM, r.type, {s.n, r.bytes, s.h, s.w}, back.data());
        ASSERT_EQ(converter.ConvertToMat(out, Param(inverse_scale, inverse_bias, swap), nullptr), VEK_OK);
        for (size_t i = 0; i < back.size(); ++i) {
          // A 3-channel blob written to a four-byte image leaves byte 3 of each pixel untouched.
          const bool untouched_fourth = r.bytes == 4 && r.channels == 3 && i % 4 == 3;
          ASSERT_EQ(back[i], untouched_fourth ? 0xEE : pixels[i]) << "byte " << i;
        }
      }
    }
  }
}

TEST(ArmBlobConverterTest, ByteImagesToInt8BlobAndBack) {
  const ByteRoute routes[] = {
      {"N8UC3, 3 channels", N8UC3, 3, 3}, {"N8UC4, 4 channels", N8UC4, 4, 4},
      {"N8UC4, 3 channels", N8UC4, 4, 3}, {"NGRAY, 1 channel", NGRAY, 1, 1},
  };
  // The blob's scales q: one for the tensor, or one per channel (the first C of
  // these). The fused scale of lane c is scale[c] / q[c], indexed by the blob's
  // channel also when the flag pairs it with another image channel.
  const std::vector<float> per_channel = {0.5f, 0.25f, 2.0f, 1.0f};
  const std::vector<float> scale = {0.25f, 0.5f, 0.125f, 0.375f};
  const std::vector<float> bias = {-30.0f, -64.0f, 2.5f, -1.0f};
  for (const ByteRoute& r : routes) {
    for (bool per_tensor : {true, false}) {
      // One scale 0.5 for the whole tensor, or the first C of per_channel.
      const std::vector<float> q = per_tensor ? std::vector<float>{0.5f}
                                              : std::vector<float>(per_channel.begin(), per_channel.begin() + r.channels);
      // A one-element list is the tensor's scale for every channel.
      auto q_of = [&](int c) { return q.size() == 1 ? q[0] : q[static_cast<size_t>(c)]; };
      for (bool swap : {false, true}) {
        for (const Shape& s : kShapes) {
          SCOPED_TRACE(::testing::Message() << r.what << (per_tensor ? " per tensor" : " per channel") << " swap "
                                            << swap << " " << s.n << "x" << s.h << "x" << s.w);
          const int64_t hw = s.h * s.w;
          std::vector<uint8_t> pixels = Pattern(static_cast<size_t>(s.n * hw * r.bytes), s.h);
          Mat image(DEVICE_ARM, r.type, {s.n, r.bytes, s.h, s.w}, pixels.data());
          TestBlob blob(DATA_TYPE_INT8, {s.n, r.channels, s.h, s.w}, DATA_FORMAT_AUTO, q);
          BlobConverter converter(blob.blob.get());
          ASSERT_EQ(converter.ConvertFromMat(image, Param(scale, bias, swap), nullptr), VEK_OK);
          std::vector<float> fused_s, fused_b;
          for (int c = 0; c < 4; ++c) {
            // For channel 1 with per-channel scales: 0.5 / 0.25 gives 2 and -64 / 0.25 gives -256.
            // Lanes past the blob's channels get 0, and ExpectedLanes skips them anyway.
            fused_s.push_back(c < r.channels ? scale[c] / q_of(c) : 0.0f);
            fused_b.push_back(c < r.channels ? bias[c] / q_of(c) : 0.0f);
          }
          std::vector<float> lanes = ExpectedLanes(pixels, r.bytes, s.n, r.channels, hw, fused_s, fused_b, swap);
          for (size_t i = 0; i < lanes.size(); ++i) {
            // i / 4 is the pixel counted across all images; modulo hw gives its place in its own
            // image, which decides block or tail rounding.
            const int64_t p = static_cast<int64_t>(i / 4) % hw;
            // NHWC4 int8 stores four bytes per pixel, so lane i of the reference is byte i of the
            // blob.
            ASSERT_EQ(blob.Int8s()[i], ToInt8(lanes[i], p, hw)) << "lane value " << i;
          }
          // Gray images have no way back here.
          if (r.bytes == 1) continue;
          // Back through the four-byte route: y = (s' x q) v + b', compared with the
          // reference.
          std::vector<uint8_t> back(static_cast<size_t>(s.n * hw * 4), 0xEE);
          Mat out(DEVICE_ARM, N8UC4, {s.n, 4, s.h, s.w}, back.data());
          const std::vector<float> out_scale = {2.0f, 2.0f, 2.0f, 2.0f};
          const std::vector<float> out_bias = {60.0f, 128.0f, -5.0f, 2.0f};
          ASSERT_EQ(converter.ConvertToMat(out, Param(out_scale, out_bias, swap), nullptr), VEK_OK);
          for (int64_t i = 0; i < s.n * hw; ++i) {
            const int64_t p = i % hw;
            for (int c = 0; c < 4; ++c) {
              // Image byte c is read from blob lane Paired(c), the same pairing as on the way in.
              const int l = Paired(c, swap);
              // A 3-channel blob leaves byte 3 at its 0xEE fill.
              const bool kept = c == 3 && r.channels == 3;
              if (kept) {
                ASSERT_EQ(back[static_cast<size_t>(i * 4 + c)], 0xEE) << "pixel " << i;
                continue;
              }
              // The way back multiplies by out_scale times q and adds out_bias, both indexed by
              // the blob lane, with the same block and tail split.
              const float v = Value(out_scale[l] * q_of(l), blob.Int8s()[i * 4 + l], out_bias[l], p, hw);
              ASSERT_EQ(back[static_cast<size_t>(i * 4 + c)], ToUint8(v, p, hw)) << "pixel " << i << " byte " << c;
            }
          }
        }
      }
    }
  }
}

TEST(ArmBlobConverterTest, SemiPlanarImagesGoThroughBgr) {
  for (bool nv12 : {false, true}) {
    for (DataType type : {DATA_TYPE_FLOAT, DATA_TYPE_INT8}) {
      for (const Shape& s : kEvenShapes) {
        SCOPED_TRACE(::testing::Message() << "nv12 " << nv12 << " type " << type << " " << s.n << "x" << s.h << "x" << s.w);
        const int64_t hw = s.h * s.w;
        // n images of hw luma bytes each followed by hw / 2 interleaved chroma bytes.
        std::vector<uint8_t> yuv = Pattern(static_cast<size_t>(s.n * hw * 3 / 2), s.w + 1);
        std::vector<uint8_t> bgr(static_cast<size_t>(s.n * hw * 3));
        for (int i = 0; i < s.n; ++i) {
          // The reference kernel turns each image into a three-byte image of its own.
          SemiPlanarToBGR(yuv.data() + i * hw * 3 / 2, bgr.data() + i * hw * 3, 3, s.h, s.w, nv12);
        }
        Mat image(DEVICE_ARM, nv12 ? NNV12 : NNV21, {s.n, 3, s.h, s.w}, yuv.data());
        Mat bgr_image(DEVICE_ARM, N8UC3, {s.n, 3, s.h, s.w}, bgr.data());
        TestBlob from_yuv(type, {s.n, 3, s.h, s.w});
        TestBlob from_bgr(type, {s.n, 3, s.h, s.w});
        // Swap on and three parameters, so the NV12/NV21 route must apply both exactly as the
        // three-byte route does.
        const MatConvertParam param = Param({0.5f, 0.25f, 1.0f}, {-10.0f, 3.0f, -100.0f}, true);
        ASSERT_EQ(BlobConverter(from_yuv.blob.get()).ConvertFromMat(image, param, nullptr), VEK_OK);
        ASSERT_EQ(BlobConverter(from_bgr.blob.get()).ConvertFromMat(bgr_image, param, nullptr), VEK_OK);
        // One byte per lane for int8, four for float, over four lanes per pixel.
        const size_t bytes = static_cast<size_t>(s.n * 4 * hw) * (type == DATA_TYPE_INT8 ? 1 : 4);
        // The semi-planar conversion must match, byte for byte, converting the reference
        // three-byte image.
        EXPECT_EQ(0, std::memcmp(from_yuv.memory.data() + 16, from_bgr.memory.data() + 16, bytes));
      }
    }
  }
}

// A blob of rank 5 spreads its pixels over dims 2 to 4: an image of the same pixel
// count converts with its own height and width, every pixel from the image.
TEST(ArmBlobConverterTest, SemiPlanarImageIntoABlobOfRankFive) {
  // 2 x 4 NV21 image, neutral chroma: B = G = R = (74 Y - 1135) >> 6, clamped.
  std::vector<uint8_t> yuv = {16, 40, 80, 120, 160, 200, 235, 255, 128, 128, 128, 128};
  // The expected value of each pixel, by the formula above, for B, G and R alike.
  const float grey[8] = {0, 28, 74, 121, 167, 213, 253, 255};
  // The rank-5 blob holds 2 * 2 * 2 = 8 pixels, as many as the 2 x 4 image; the rank-4 blob is the
  // same case laid out plainly.
  for (DimsVector dims : {DimsVector{1, 3, 2, 2, 2}, DimsVector{1, 3, 2, 4}}) {
    SCOPED_TRACE(::testing::Message() << "blob rank " << dims.size());
    Mat image(DEVICE_ARM, NNV21, {1, 3, 2, 4}, yuv.data());
    TestBlob blob(DATA_TYPE_FLOAT, dims);
    // The default parameter leaves these values unchanged, as the expected lanes show.
    ASSERT_EQ(BlobConverter(blob.blob.get()).ConvertFromMat(image, MatConvertParam(), nullptr), VEK_OK);
    for (int p = 0; p < 8; ++p) {
      // Lane 3 of a 3-channel blob stays 0.
      EXPECT_EQ(std::vector<float>(blob.Floats() + 4 * p, blob.Floats() + 4 * p + 4),
                (std::vector<float>{grey[p], grey[p], grey[p], 0}))
          << "pixel " << p;
    }
  }
  // Same pixel count, odd sides: refused.
  std::vector<uint8_t> odd(12, 128);
  // One row of 8 has the right pixel count, but a height of 1 is odd, so it is refused with
  // 0x1000.
  Mat one_row(DEVICE_ARM, NNV21, {1, 3, 1, 8}, odd.data());
  TestBlob blob(DATA_TYPE_FLOAT, {1, 3, 2, 2, 2});
  EXPECT_EQ(BlobConverter(blob.blob.get()).ConvertFromMat(one_row, MatConvertParam(), nullptr).code(), 0x1000);
}

TEST(ArmBlobConverterTest, PlanarFloatImagesAndBlobs) {
  struct Case {
    const char* what;
    DimsVector dims;
    DataFormat format;
  };
  const Case cases[] = {
      {"packed blob, 3 channels", {2, 3, 3, 5}, DATA_FORMAT_NC4HW4},
      {"packed blob, 8 channels, hw 1 (plain copy)", {1, 8, 1, 1}, DATA_FORMAT_NC4HW4},
      {"planar blob, 5 channels", {2, 5, 1, 7}, DATA_FORMAT_NCHW},
      {"planar blob, 4 channels", {1, 4, 2, 3}, DATA_FORMAT_NCHW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Planar float images count every channel, with no padding.
    const int64_t count = c.dims[0] * c.dims[1] * c.dims[2] * c.dims[3];
    std::vector<float> values(static_cast<size_t>(count));
    // Half-integer values from -9.5 to 18.5 repeat every 29 elements.
    for (int64_t i = 0; i < count; ++i) values[static_cast<size_t>(i)] = static_cast<float>(i % 29) - 9.5f;
    Mat image(DEVICE_ARM, NCHW_FLOAT, c.dims, values.data());
    TestBlob blob(DATA_TYPE_FLOAT, c.dims, c.format);
    BlobConverter converter(blob.blob.get());
    std::vector<float> scale, bias, inverse_scale, inverse_bias;
    for (int k = 0; k < c.dims[1]; ++k) {
      // Scales alternate 0.5 and 2, both powers of two, so the inverses undo them exactly.
      scale.push_back(k % 2 ? 2.0f : 0.5f);
      bias.push_back(static_cast<float>(k) - 2.0f);
      inverse_scale.push_back(1.0f / scale.back());
      inverse_bias.push_back(-bias.back() / scale.back());
    }
    ASSERT_EQ(converter.ConvertFromMat(image, Param(scale, bias, false), nullptr), VEK_OK);
    // Check one value in the blob's own layout: image 0, channel 1, pixel 0.
    const int64_t hw = c.dims[2] * c.dims[3];
    // NCHW stores channel 1, pixel 0 at index hw; NC4HW4 puts it in lane 1 of pixel 0, index 1.
    const float stored = c.format == DATA_FORMAT_NCHW ? blob.Floats()[hw] : blob.Floats()[1];
    EXPECT_EQ(stored, values[static_cast<size_t>(hw)] * scale[1] + bias[1]);
    std::vector<float> back(values.size(), -1.0f);
    Mat out(DEVICE_ARM, NCHW_FLOAT, c.dims, back.data());
    ASSERT_EQ(converter.ConvertToMat(out, Param(inverse_scale, inverse_bias, false), nullptr), VEK_OK);
    // The round trip must return every value bit for bit.
    EXPECT_EQ(back, values);
    // Identity parameters of the default size widen to the channel count.
    ASSERT_EQ(converter.ConvertToMat(out, MatConvertParam(), nullptr), VEK_OK);
  }
}

TEST(ArmBlobConverterTest, WorkedValues) {
  std::vector<uint8_t> pixel = {10, 20, 30};
  Mat image(DEVICE_ARM, N8UC3, {1, 3, 1, 1}, pixel.data());
  TestBlob blob(DATA_TYPE_FLOAT, {1, 3, 1, 1});
  BlobConverter converter(blob.blob.get());
  // A single pixel is a tail pixel, and with scale 1 and bias 0 the lanes are the bytes
  // themselves.
  ASSERT_EQ(converter.ConvertFromMat(image, Param({1, 1, 1}, {0, 0, 0}, false), nullptr), VEK_OK);
  EXPECT_EQ(std::vector<float>(blob.Floats(), blob.Floats() + 4), (std::vector<float>{10, 20, 30, 0}));
  // The flag swaps lanes 0 and 2: 10, 20, 30 become 30, 20, 10.
  ASSERT_EQ(converter.ConvertFromMat(image, Param({1, 1, 1}, {0, 0, 0}, true), nullptr), VEK_OK);
  EXPECT_EQ(std::vector<float>(blob.Floats(), blob.Floats() + 4), (std::vector<float>{30, 20, 10, 0}));

  // Int8 blob with scale 0.5: 100 saturates at 127, 30 becomes 60; scale 0 gives 0.
  std::vector<uint8_t> gray = {100, 30};
  Mat gray_image(DEVICE_ARM, NGRAY, {1, 1, 1, 2}, gray.data());
  TestBlob int8_blob(DATA_TYPE_INT8, {1, 1, 1, 2}, DATA_FORMAT_AUTO, {0.5f});
  // 100 / 0.5 is 200 and saturates at 127; 30 / 0.5 is 60.
  ASSERT_EQ(BlobConverter(int8_blob.blob.get()).ConvertFromMat(gray_image, MatConvertParam(), nullptr), VEK_OK);
  EXPECT_EQ(int8_blob.Int8s()[0], 127);
  // Byte 4 is lane 0 of pixel 1, since NHWC4 stores four bytes per pixel.
  EXPECT_EQ(int8_blob.Int8s()[4], 60);
  EXPECT_EQ(int8_blob.Int8s()[5], 0);  // lanes 1..3 stay 0
  TestBlob zero_scale(DATA_TYPE_INT8, {1, 1, 1, 2}, DATA_FORMAT_AUTO, {0.0f});
  ASSERT_EQ(BlobConverter(zero_scale.blob.get()).ConvertFromMat(gray_image, MatConvertParam(), nullptr), VEK_OK);
  EXPECT_EQ(zero_scale.Int8s()[0], 0);

  // Toward the image: 2.5 gives 3, -3 gives 0, 254.6 gives 255.
  TestBlob floats(DATA_TYPE_FLOAT, {1, 4, 1, 1});
  // With hw 1 all four lanes take the tail conversion: 2.5 rounds to 3, -3 clamps to 0, 254.6
  // rounds to 255.
  const float lanes[4] = {2.5f, -3.0f, 254.6f, 7.0f};
  std::memcpy(floats.Floats(), lanes, sizeof(lanes));
  std::vector<uint8_t> bgra(4, 0);
  Mat bgra_image(DEVICE_ARM, N8UC4, {1, 4, 1, 1}, bgra.data());
  ASSERT_EQ(BlobConverter(floats.blob.get()).ConvertToMat(bgra_image, MatConvertParam(), nullptr), VEK_OK);
  EXPECT_EQ(bgra, (std::vector<uint8_t>{3, 0, 255, 7}));
}

TEST(ArmBlobConverterTest, Int32BlobsCopyBytes) {
  std::vector<int32_t> values = {1, -2, 3, 0x7FFFFFFF, -5, 6};
  Mat image(DEVICE_ARM, NC_INT32, {1, 6, 1, 1}, values.data());
  TestBlob blob(DATA_TYPE_INT32, {1, 6, 1, 1}, DATA_FORMAT_NCHW);
  BlobConverter converter(blob.blob.get());
  // Scales of 3 and biases of 1 would change every value if applied; the byte comparison shows
  // they are ignored.
  MatConvertParam param = Param({3, 3, 3, 3, 3, 3}, {1, 1, 1, 1, 1, 1}, false);
  ASSERT_EQ(converter.ConvertFromMat(image, param, nullptr), VEK_OK);
  // Six int32 values take 24 bytes.
  EXPECT_EQ(0, std::memcmp(blob.memory.data() + 16, values.data(), 24));
  std::vector<int32_t> back(6, 0);
  Mat out(DEVICE_ARM, NC_INT32, {1, 6, 1, 1}, back.data());
  ASSERT_EQ(converter.ConvertToMat(out, param, nullptr), VEK_OK);
  EXPECT_EQ(back, values);
  // Another image type is accepted and nothing is converted.
  std::vector<uint8_t> bgr(18, 9);
  Mat bgr_image(DEVICE_ARM, N8UC3, {1, 3, 1, 6}, bgr.data());
  // An int32 blob accepts a byte image and leaves it unchanged.
  EXPECT_EQ(converter.ConvertToMat(bgr_image, MatConvertParam(), nullptr), VEK_OK);
  EXPECT_EQ(bgr, std::vector<uint8_t>(18, 9));
}

TEST(ArmBlobConverterTest, RefusedBeforeAnythingIsWritten) {
  // 64 pixels of up to four bytes, all 7, so the check after each case shows the image was never
  // written.
  std::vector<uint8_t> pixels(64 * 4, 7);
  struct Case {
    const char* what;
    MatType type;
    DimsVector image_dims;
    bool null_data;
    DataType blob_type;
    DimsVector blob_dims;
    bool to_mat;
    MatConvertParam param;
    int code;
  };
  const MatConvertParam def;
  const Case cases[] = {
      {"image narrower than the blob", N8UC3, {1, 3, 4, 3}, false, DATA_TYPE_FLOAT, {1, 3, 4, 4}, false, def, 0x1000},
      {"image with fewer images", N8UC3, {1, 3, 4, 4}, false, DATA_TYPE_FLOAT, {2, 3, 4, 4}, true, def, 0x1000},
      {"image without dims", N8UC4, {}, false, DATA_TYPE_FLOAT, {1, 4, 2, 2}, true, def, 0x1000},
      {"null image data", N8UC3, {1, 3, 2, 2}, true, DATA_TYPE_FLOAT, {1, 3, 2, 2}, false, def, 0x1004},
      {"null image data toward it", N8UC4, {1, 4, 2, 2}, true, DATA_TYPE_FLOAT, {1, 4, 2, 2}, true, def, 0x1004},
      {"odd YUV height", NNV21, {1, 3, 3, 4}, false, DATA_TYPE_FLOAT, {1, 3, 3, 4}, false, def, 0x1000},
      {"byte image into 5 channels", N8UC4, {1, 4, 2, 2}, false, DATA_TYPE_FLOAT, {1, 5, 2, 2}, false, def, 0x1000},
      {"too few scales", N8UC3, {1, 3, 2, 2}, false, DATA_TYPE_FLOAT, {1, 3, 2, 2}, false, Param({1}, {0}, false), 0x1000},
      {"planar float count differs", NCHW_FLOAT, {1, 3, 2, 2}, false, DATA_TYPE_FLOAT, {1, 3, 2, 3}, true, def, 0x1000},
      {"int8 blob toward N8UC3: no routine", N8UC3, {1, 3, 2, 2}, false, DATA_TYPE_INT8, {1, 3, 2, 2}, true, def, 0x1000},
      {"half blob: no routine", N8UC3, {1, 3, 2, 2}, false, DATA_TYPE_HALF, {1, 3, 2, 2}, false, def, 0x1000},
  };
  // Each case checks the status code and that neither the blob's poisoned memory nor the image
  // changed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mat image(DEVICE_ARM, c.type, c.image_dims, c.null_data ? nullptr : pixels.data());
    // The NC4HW4 format for the half blob matches what the automatic choice gives every non-int8
    // type.
    TestBlob blob(c.blob_type, c.blob_dims, c.blob_type == DATA_TYPE_HALF ? DATA_FORMAT_NC4HW4 : DATA_FORMAT_AUTO);
    const std::vector<uint8_t> before = blob.memory;
    BlobConverter converter(blob.blob.get());
    Status status = c.to_mat ? converter.ConvertToMat(image, c.param, nullptr)
                             : converter.ConvertFromMat(image, c.param, nullptr);
    EXPECT_EQ(status.code(), c.code) << status.description();
    EXPECT_EQ(blob.memory, before);
    EXPECT_EQ(pixels, std::vector<uint8_t>(64 * 4, 7));
  }
}

TEST(ArmBlobConverterTest, BlobsWithoutScalesOrMemory) {
  std::vector<uint8_t> pixels(12, 1);
  Mat image(DEVICE_ARM, N8UC3, {1, 3, 2, 2}, pixels.data());
  // An int8 blob that is not a BlobInt8, and one whose scales are missing.
  BlobDesc desc;
  desc.device_type = DEVICE_ARM;
  desc.data_type = DATA_TYPE_INT8;
  desc.data_format = DATA_FORMAT_NHWC4;
  desc.dims = {1, 3, 2, 2};
  std::vector<int8_t> memory(64);
  // An int8 blob of the plain Blob type has no scales to use and is refused with 0x1000.
  Blob plain(desc, BlobHandle{memory.data(), 0});
  EXPECT_EQ(BlobConverter(&plain).ConvertFromMat(image, MatConvertParam(), nullptr).code(), 0x1000);
  // A BlobInt8 that never had scales bound is refused the same way.
  BlobInt8 no_scales(desc, BlobHandle{memory.data(), 0});
  EXPECT_EQ(BlobConverter(&no_scales).ConvertFromMat(image, MatConvertParam(), nullptr).code(), 0x1000);
  // A blob without memory.
  desc.data_type = DATA_TYPE_FLOAT;
  // A blob built without a handle has no memory and gets 0x1004, the code used for null image
  // data.
  Blob empty(desc);
  EXPECT_EQ(BlobConverter(&empty).ConvertFromMat(image, MatConvertParam(), nullptr).code(), 0x1004);
  // The converter without blob.
  ArmBlobConverterAcc no_blob(nullptr);
  // The two directions give different messages, and each must match exactly.
  EXPECT_EQ(no_blob.ConvertFromMat(image, MatConvertParam(), nullptr).message(), "input/output blob_ is null");
  EXPECT_EQ(no_blob.ConvertToMat(image, MatConvertParam(), nullptr).message(), "input/output blob is null");
}

TEST(ArmBlobConverterTest, ReverseChannelsCopies) {
  // Counts around 16 take each routine through whole blocks, a remainder, or only a remainder.
  for (int64_t pixels : {1, 15, 16, 17, 35}) {
    std::vector<uint8_t> src3 = Pattern(static_cast<size_t>(pixels * 3), 1);
    // One extra byte of 0xCC catches a write past the last pixel.
    std::vector<uint8_t> dst3(src3.size() + 1, 0xCC);
    ReverseChannels3(src3.data(), dst3.data(), pixels);
    std::vector<uint8_t> src4 = Pattern(static_cast<size_t>(pixels * 4), 2);
    std::vector<uint8_t> dst4(src4.size() + 1, 0xCC);
    ReverseChannels4(src4.data(), dst4.data(), pixels);
    for (int64_t p = 0; p < pixels; ++p) {
      for (int c = 0; c < 4; ++c) {
        if (c < 3) {
          // Both routines swap bytes 0 and 2; the four-byte routine keeps byte 3 in place.
          ASSERT_EQ(dst3[p * 3 + c], src3[p * 3 + Paired(c, true)]);
        }
        ASSERT_EQ(dst4[p * 4 + c], src4[p * 4 + Paired(c, true)]);
      }
    }
    EXPECT_EQ(dst3.back(), 0xCC);
    EXPECT_EQ(dst4.back(), 0xCC);
  }
}

}  // namespace
}  // namespace vekliveness
