// Derives the head-pose lookup tables of face tracking and writes them as a C++
// source: `vistrel_head_pose_tables <output.cpp>`.
//
// A 3D mean face (eye corners, mouth corners and the nose point of the tracker's
// 112 x 112 mean shape, with depths) is turned through pitch and yaw and projected
// orthographically; the same ratios the tracker computes from landmarks are read
// off the projections:
//   A[r] = ratio1 at pitch r x 0.01 - 30 (yaw 0),
//   C[j] = |ratio2| at yaw j x 0.01 (pitch 0),
//   B[r] = |ratio2| at pitch 0 over |ratio2| at pitch r, both at a 10 degree yaw,
//          so that |ratio2| x B reads on the pitch-0 scale of C.
// The two depths are fitted to the reference rows (every 5 degrees) by a grid
// search; for A and C a smooth correction factor, interpolated in log between the
// reference rows, then makes those rows exact. B is a scale with one peak, 1.00059
// at r = 3137: the model places its peak elsewhere and rounding in the ratios
// gives it small steps against its slope, so B is the monotone cubic (Fritsch and
// Carlson) through its reference rows and that peak, rising up to the peak and
// falling after it. A must decrease and C increase strictly from 0, and B rise to
// its peak and fall after it: the tool checks all three and fails otherwise.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tracking/head_pose.h"

using vistrel::tracking::HeadPoseTables;
using vistrel::tracking::PosePoint;
using vistrel::tracking::PoseRatios;

namespace {

struct P3 {
  double x, y, z;
};

struct RefRow {
  int index;
  double value;
};

const RefRow kRefA[] = {{0, 16.8695},    {500, 6.19104},   {1000, 3.69769},  {1500, 2.56779},
                        {2000, 1.91273}, {2500, 1.47864},  {3000, 1.16542},  {3500, 0.925504},
                        {4000, 0.733281}, {4500, 0.573634}, {5000, 0.436947}, {5500, 0.31671},
                        {6000, 0.208247}};
const RefRow kRefB[] = {{0, 0.752248},   {500, 0.821295},  {1000, 0.88074},  {1500, 0.92924},
                        {2000, 0.965722}, {2500, 0.989439}, {3000, 1.0},      {3500, 0.997379},
                        {4000, 0.98191},  {4500, 0.954257}, {5000, 0.915374}, {5500, 0.866444},
                        {6000, 0.80882}};
// B's reference rows with its peak between the rows of 0 and 5 degrees.
const RefRow kRefBWithPeak[] = {
    {0, 0.752248},    {500, 0.821295},  {1000, 0.88074},  {1500, 0.92924},  {2000, 0.965722},
    {2500, 0.989439}, {3000, 1.0},      {3137, 1.00059},  {3500, 0.997379}, {4000, 0.98191},
    {4500, 0.954257}, {5000, 0.915374}, {5500, 0.866444}, {6000, 0.80882}};
constexpr int kPeakB = 3137;
const RefRow kRefC[] = {{0, 0.0},        {500, 0.0569382}, {1000, 0.112738}, {1500, 0.16636},
                        {2000, 0.216873}, {2500, 0.26349},  {3000, 0.30559}};

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// The seven points of the mean face; z grows toward the camera.
struct Face {
  P3 p32, p36, p60, p56, p102, p108, p80;
};

Face MeanFace(double nose_depth, double mouth_depth) {
  return {{22.9087, 22.4591, 0},         {41.1781, 23.6666, 0},
          {70.8219, 23.6666, 0},         {89.0913, 22.4591, 0},
          {38.0668, 77.4455, mouth_depth}, {73.9332, 77.4455, mouth_depth},
          {56.0, 47.6805, nose_depth}};
}

// Pitch about the horizontal axis through the frame centre (positive: the nose
// moves down in the image), then yaw about the vertical axis; orthographic.
PosePoint Project(P3 p, double pitch_deg, double yaw_deg) {
  const double y = p.y - 56.0, z = p.z, x = p.x - 56.0;
  const double cp = std::cos(pitch_deg * kDeg), sp = std::sin(pitch_deg * kDeg);
  const double y1 = y * cp + z * sp;
  const double z1 = -y * sp + z * cp;
  const double cy = std::cos(yaw_deg * kDeg), sy = std::sin(yaw_deg * kDeg);
  const double x1 = x * cy + z1 * sy;
  return {static_cast<float>(x1 + 56.0), static_cast<float>(y1 + 56.0)};
}

void Ratios(const Face& f, double pitch, double yaw, float* r1, float* r2) {
  float roll = 0;
  PoseRatios(r1, r2, &roll, Project(f.p32, pitch, yaw), Project(f.p36, pitch, yaw),
                    Project(f.p60, pitch, yaw), Project(f.p56, pitch, yaw),
                    Project(f.p102, pitch, yaw), Project(f.p108, pitch, yaw),
                    Project(f.p80, pitch, yaw));
}

struct Curves {
  std::vector<double> a, b, c;
};

Curves ModelCurves(const Face& f, int step) {
  Curves out;
  float r1 = 0, r2 = 0, ref = 0;
  Ratios(f, 0.0, 10.0, &r1, &ref);
  for (int r = 0; r < HeadPoseTables::kPitchEntries; r += step) {
    const double pitch = r * 0.01 - 30.0;
    Ratios(f, pitch, 0.0, &r1, &r2);
    out.a.push_back(r1);
    Ratios(f, pitch, 10.0, &r1, &r2);
    out.b.push_back(std::fabs(ref) / std::fabs(r2));
  }
  for (int j = 0; j < HeadPoseTables::kYawEntries; j += step) {
    Ratios(f, 0.0, j * 0.01, &r1, &r2);
    out.c.push_back(std::fabs(r2));
  }
  return out;
}

template <size_t N>
double LogError(const std::vector<double>& curve, const RefRow (&rows)[N], int step) {
  double e = 0;
  for (const RefRow& row : rows) {
    if (row.value <= 0) continue;
    const double m = curve[static_cast<size_t>(row.index / step)];
    if (!(m > 0)) return 1e30;
    const double d = std::log(m / row.value);
    e += d * d;
  }
  return e;
}

// Multiplies the model curve by a factor that is exact at the reference rows and
// interpolated in log between them.
template <size_t N>
std::vector<float> Corrected(const std::vector<double>& model, const RefRow (&rows)[N]) {
  std::vector<double> log_factor(N);
  for (size_t k = 0; k < N; ++k) {
    const double m = model[static_cast<size_t>(rows[k].index)];
    log_factor[k] = rows[k].value > 0 ? std::log(rows[k].value / m) : 0.0;
  }
  if (rows[0].value <= 0) log_factor[0] = log_factor[1];
  std::vector<float> out(model.size());
  for (size_t i = 0; i < model.size(); ++i) {
    size_t k = 0;
    while (k + 2 < N && static_cast<size_t>(rows[k + 1].index) <= i) ++k;
    const double t = double(int(i) - rows[k].index) / double(rows[k + 1].index - rows[k].index);
    const double lf = log_factor[k] + t * (log_factor[k + 1] - log_factor[k]);
    out[i] = static_cast<float>(model[i] * std::exp(lf));
  }
  for (const RefRow& row : rows) out[static_cast<size_t>(row.index)] = static_cast<float>(row.value);
  return out;
}

// The monotone piecewise cubic through `rows` (Fritsch and Carlson): between two
// rows it stays between their values, and at a row where the slope changes sign
// its derivative is 0, so such a row is an extremum of the curve.
template <size_t N>
std::vector<float> MonotoneCubic(const RefRow (&rows)[N], int entries) {
  double slope[N - 1], tangent[N];
  for (size_t k = 0; k + 1 < N; ++k) {
    slope[k] = (rows[k + 1].value - rows[k].value) / double(rows[k + 1].index - rows[k].index);
  }
  tangent[0] = slope[0];
  tangent[N - 1] = slope[N - 2];
  for (size_t k = 1; k + 1 < N; ++k) {
    if (slope[k - 1] * slope[k] <= 0) {
      tangent[k] = 0;
      continue;
    }
    const double h0 = rows[k].index - rows[k - 1].index, h1 = rows[k + 1].index - rows[k].index;
    const double w0 = 2 * h1 + h0, w1 = h1 + 2 * h0;
    tangent[k] = (w0 + w1) / (w0 / slope[k - 1] + w1 / slope[k]);
  }
  std::vector<float> out(static_cast<size_t>(entries));
  size_t k = 0;
  for (int i = 0; i < entries; ++i) {
    while (k + 2 < N && rows[k + 1].index <= i) ++k;
    const double h = rows[k + 1].index - rows[k].index, t = (i - rows[k].index) / h;
    const double t2 = t * t, t3 = t2 * t;
    const double v = (2 * t3 - 3 * t2 + 1) * rows[k].value + (t3 - 2 * t2 + t) * h * tangent[k] +
                     (-2 * t3 + 3 * t2) * rows[k + 1].value + (t3 - t2) * h * tangent[k + 1];
    out[static_cast<size_t>(i)] = static_cast<float>(v);
  }
  for (const RefRow& row : rows) out[static_cast<size_t>(row.index)] = static_cast<float>(row.value);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
    return 2;
  }
  // Fit the two depths on a coarse grid of angles.
  const int step = 100;
  double best = 1e30, best_nose = 0, best_mouth = 0;
  for (double nose = 2.0; nose <= 80.0; nose += 1.0) {
    for (double mouth = -40.0; mouth <= 40.0; mouth += 1.0) {
      const Curves c = ModelCurves(MeanFace(nose, mouth), step);
      const double e = LogError(c.a, kRefA, step) + LogError(c.b, kRefB, step) +
                       LogError(c.c, kRefC, step);
      if (e < best) {
        best = e;
        best_nose = nose;
        best_mouth = mouth;
      }
    }
  }
  const Curves model = ModelCurves(MeanFace(best_nose, best_mouth), 1);
  const std::vector<float> a = Corrected(model.a, kRefA);
  const std::vector<float> b = MonotoneCubic(kRefBWithPeak, HeadPoseTables::kPitchEntries);
  const std::vector<float> c = Corrected(model.c, kRefC);
  for (size_t i = 1; i < a.size(); ++i) {
    if (!(a[i] < a[i - 1])) {
      std::fprintf(stderr, "table A is not strictly decreasing at %zu\n", i);
      return 1;
    }
  }
  for (size_t i = 1; i < b.size(); ++i) {
    const bool rising = i <= static_cast<size_t>(kPeakB);
    if (rising ? !(b[i] >= b[i - 1]) : !(b[i] <= b[i - 1])) {
      std::fprintf(stderr, "table B does not rise to its peak and fall after it at %zu\n", i);
      return 1;
    }
  }
  for (size_t i = 1; i < c.size(); ++i) {
    if (!(c[i] > c[i - 1])) {
      std::fprintf(stderr, "table C is not strictly increasing at %zu\n", i);
      return 1;
    }
  }
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  std::fprintf(out,
               "// Generated by vistrel_head_pose_tables (nose depth %.1f, mouth depth %.1f, "
               "fit %.3g). Do not edit.\n"
               "#include \"tracking/head_pose.h\"\n\nnamespace vistrel {\nnamespace tracking {\n"
               "namespace {\nconst unsigned char kBytes[] = {\n",
               best_nose, best_mouth, best);
  int column = 0;
  for (const std::vector<float>* table : {&a, &b, &c}) {
    for (float v : *table) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      for (int k = 0; k < 4; ++k) {
        std::fprintf(out, "%u,", (bits >> (8 * k)) & 0xffu);
        if (++column == 24) {
          std::fputc('\n', out);
          column = 0;
        }
      }
    }
  }
  std::fprintf(out,
               "};\n}  // namespace\n\nconst unsigned char* HeadPoseTableBytes() { return kBytes; }\n"
               "HeadPoseTables::HeadPoseTables() : HeadPoseTables(kBytes) {}\n"
               "\n}  // namespace tracking\n}  // namespace vistrel\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
