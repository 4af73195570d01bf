/*
 * Runs a face-distance check in which the face must first fill one end target box and then the
 * other, with the intermediate boxes sampled along the way. InitFaceParam builds the target boxes
 * from a range of area ratios. After that, each frame passed to move is reduced to a face box from
 * five landmarks and sent as an event to an FSM. Its states go Init, Check, Stable, Check2,
 * Stable2, Process. Every state reads and writes the shared ZVFaceMoveImpl context: the current
 * step index, the per-step records, the result code and the change score. The Utils functions
 * supply the box geometry and the prompt codes.
 */
#include "liveness/action/face_move.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "liveness/action/action_support.h"
#include "liveness/action/pose_liveness_detector.h"

using zv_tinycv::Rect_;
using pelko::truncToInt;
using pelko::truncToPixel;

namespace {

// Multiplies in 64 bits, so a product of two large int sides cannot overflow.
int64_t areaOf(const Rect_<int>& r) { return static_cast<int64_t>(r.width) * r.height; }

// Corner test shared by getR2RRel and get_prompt_info: F larger, smaller or neither
// relative to R.
enum class SizeRel { Larger, Smaller, Neither };

// The two corner deltas share the bottom-edge difference. The area quotient q decides when the
// corners are mixed, and Larger is tested before Smaller. Example: for R 100x100 and F 120x100, q
// is 1.2, so the result is Larger; F 100x85 gives 0.85, so Smaller.
SizeRel compareCorners(double rx, double ry, double rw, double rh, double fx, double fy, double fw, double fh,
                       const Rect_<int>& R, const Rect_<int>& F) {
  const double d1x = fx - rx, d1y = (fy + fh) - (ry + rh);
  const double d2x = (fx + fw) - (rx + rw), d2y = (fy + fh) - (ry + rh);
  const bool widerLower = d1x < 0 && d1y > 0 && d2x > 0 && d2y > 0;
  const bool narrowerHigher = d1x > 0 && d1y < 0 && d2x < 0 && d2y < 0;
  const float q = static_cast<float>(areaOf(F)) / static_cast<float>(areaOf(R));
  if (widerLower || static_cast<double>(q) > 1.1) return SizeRel::Larger;
  if (narrowerHigher || static_cast<double>(q) < 0.9) return SizeRel::Smaller;
  return SizeRel::Neither;
}

}  // namespace

// An intersection over union of zero area happens only when both boxes are empty, and that case
// counts as a full match of 1.
float Utils::IOU(const Rect_<int>& a, const Rect_<int>& b) {
  const int64_t i = areaOf(a & b);
  const int64_t u = areaOf(a) + areaOf(b) - i;
  if (u == 0) return 1.0f;
  return static_cast<float>(i) / static_cast<float>(u);
}

// Divides the smaller area by the larger, so the result is at most 1 whichever argument is bigger.
float Utils::areaRatio(const Rect_<int>& a, const Rect_<int>& b) {
  const int64_t A = areaOf(a), B = areaOf(b);
  if (A > B) return static_cast<float>(B) / static_cast<float>(A);
  return static_cast<float>(A) / static_cast<float>(B);
}

// Codes: 1 when r2 is larger than r1, 2 when smaller, 3 when neither.
int Utils::getR2RRel(const Rect_<int>& r1, const Rect_<int>& r2) {
  // Integer corners: the differences are whole numbers.
  SizeRel rel = compareCorners(r1.x, r1.y, r1.width, r1.height, r2.x, r2.y, r2.width, r2.height, r1, r2);
  if (rel == SizeRel::Larger) return 1;
  if (rel == SizeRel::Smaller) return 2;
  return 3;
}

// Needs 90 points, all inside a 480 by 640 frame, edges included. One point with x 481 or y -1
// fails the whole shape.
bool Utils::isComplianceRect(const std::vector<float>& shape) {
  if (shape.size() < 180) return false;
  for (int k = 0; k < 90; ++k) {
    const float x = shape[2 * k], y = shape[2 * k + 1];
    if (!(x >= 0 && x <= 480 && y >= 0 && y <= 640)) return false;
  }
  return true;
}

namespace {

// On a short input the extents keep their sentinel values, and only the return value tells the
// caller that.
bool fivePointExtent(const std::vector<float>& p, float& minX, float& minY, float& maxX, float& maxY) {
  minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
  if (p.size() < 10) return false;
  for (int i = 0; i < 5; ++i) {
    minX = std::min(minX, p[2 * i]);
    maxX = std::max(maxX, p[2 * i]);
    minY = std::min(minY, p[2 * i + 1]);
    maxY = std::max(maxY, p[2 * i + 1]);
  }
  return true;
}

}  // namespace

// A shape with fewer than five points gives an empty default box.
Rect_<int> Utils::getFaceBound(const std::vector<float>& points) {
  float minX, minY, maxX, maxY;
  if (!fivePointExtent(points, minX, minY, maxX, maxY)) return Rect_<int>();
  const float w = maxX - minX, h = maxY - minY;
  return Rect_<int>(truncToPixel(minX), truncToPixel(minY), truncToPixel(w), truncToPixel(h));
}

// Builds a square centred on the five points, with half-side twice their larger extent. Example:
// an extent of 50 by 40 gives s = 100 and a box of side 200 starting 100 left of and above the
// centre.
Rect_<int> Utils::updateBBox(const std::vector<float>& points) {
  float minX, minY, maxX, maxY;
  if (!fivePointExtent(points, minX, minY, maxX, maxY)) return Rect_<int>();
  const float cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
  const float s = 2 * std::max(maxX - minX, maxY - minY);
  return Rect_<int>(truncToPixel(cx - s), truncToPixel(cy - s), truncToPixel(2 * s), truncToPixel(2 * s));
}

// Builds a W*r by 0.75*H*r box, centred horizontally and starting a quarter of H*r below the top
// of a centred H*r region. Example: W 480, H 640, r 0.5 gives x 120, y 160+80 = 240, width 240,
// height 240.
Rect_<int> Utils::getFaceCheckBound(float r, int W, int H) {
  const float oneMinus = 1.0f - r;
  const float halfW = 0.5f * static_cast<float>(W) * oneMinus;
  const float halfH = 0.5f * static_cast<float>(H) * oneMinus;
  const float quarterH = 0.25f * static_cast<float>(H) * r;
  const float w = static_cast<float>(W) * r;
  const float h = 0.75f * static_cast<float>(H) * r;
  // Pixel range, as every other box of the check: the prompt region and the
  // overlaps add and scale these fields, which must stay inside int for any ratio.
  return Rect_<int>(truncToPixel(halfW), truncToPixel(static_cast<double>(halfH) + static_cast<double>(quarterH)),
                    truncToPixel(w), truncToPixel(h));
}

// k is height over width. Example: a square box gives 0; h = 1.5w gives 0.13*0.5/1.5 ≈ 0.043,
// which is capped to 0.03.
float Utils::reFaceRectDelta(const Rect_<int>& rect) {
  const float k = static_cast<float>(rect.height) / static_cast<float>(rect.width);
  const double d = std::fabs(0.13 * (static_cast<double>(k) - 1.0) / static_cast<double>(k));
  return static_cast<float>(std::min(0.03, d));
}

// Scales the box about its centre. Example: x 100, width 200, s 0.8 gives x 120 and width 160.
Rect_<int> Utils::reCalculateViewRect(const Rect_<int>& rect, float s) {
  const float oneMinus = 1.0f - s;
  Rect_<int> out;
  // Sums in double precision, limited like every other box of this check: any
  // scale, however large, gives a box whose corners and intersections stay in the
  // int range.
  out.x = truncToPixel(rect.x + std::trunc(0.5 * oneMinus * rect.width));
  out.y = truncToPixel(rect.y + std::trunc(0.5 * oneMinus * rect.height));
  out.width = truncToPixel(s * static_cast<float>(rect.width));
  out.height = truncToPixel(s * static_cast<float>(rect.height));
  return out;
}

// Codes: 6 when the face misses the search region or its size relation is neither, 4 or 5 when it
// lies wholly inside and is larger or smaller, and 7 or 8 when it lies partly inside and is larger
// or smaller.
int Utils::get_prompt_info(const Rect_<int>& target, const Rect_<int>& face) {
  // S is the target stretched upward by a third of its height, then grown by 10% about its corner.
  // Example: target (120,240,240,240) gives (120,160,240,320), then (108,144,264,352).
  Rect_<int> S;
  S.x = target.x;
  S.y = truncToInt(target.y - target.height / 3.0);
  S.width = target.width;
  S.height = truncToInt(4.0 * target.height / 3.0);
  S.x -= truncToInt(0.05 * S.width);
  S.y -= truncToInt(0.05 * S.height);
  S.width = truncToInt(1.1 * S.width);
  S.height = truncToInt(1.1 * S.height);
  const Rect_<int> I = face & S;
  const bool any = areaOf(I) > 0;
  // The intersection equals the face only when the face lies wholly inside S.
  const bool inside = any && I == face;
  const bool partly = any && !inside;
  if (!any) return 6;
  SizeRel rel = compareCorners(target.x, target.y, target.width, target.height, face.x, face.y, face.width,
                               face.height, target, face);
  if (inside && rel == SizeRel::Larger) return 4;
  if (inside && rel == SizeRel::Smaller) return 5;
  if (partly && rel == SizeRel::Larger) return 7;
  if (partly && rel == SizeRel::Smaller) return 8;
  return 6;
}

// ---------------------------------------------------------------------------
// FSM

void FSM::transitState(State* s) {
  // The old state is exited and detached before the new one is attached and entered. A null s
  // leaves the machine with no state.
  if (current_) {
    current_->exit();
    current_->setFSM(nullptr);
  }
  current_ = s;
  if (s) {
    s->setFSM(this);
    s->enter();
  }
}

// HANDLE_SWITCH moves to the pending state and stops. HANDLE_FORWARD moves and then hands the same
// event to the new state. Any other code ends handling in the current state.
void FSM::handleEvent(const Event& e) {
  // A forwarded event is handed on at most a few times; no state of the
  // face-distance check forwards, the bound only keeps a faulty state from
  // looping.
  for (int hops = 0; hops < 8 && current_; ++hops) {
    HANDLECODE code = current_->handleEvent(e);
    if (code != HANDLE_FORWARD && code != HANDLE_SWITCH) return;
    State* next = pending_;
    pending_ = nullptr;
    transitState(next);
    if (code == HANDLE_SWITCH) return;
  }
}

// ---------------------------------------------------------------------------
// States

HANDLECODE InitState::handleEvent(const Event& e) {
  const ZVFaceMoveEvent* ev = evt2moveEvt(e);
  if (!ev) return notransit();
  ZVFaceMoveImpl* c = getContext();
  // Until InitFaceParam succeeds, every frame yields result 10 and the machine stays here.
  if (!c->initialised) {
    c->result = 10;
    return notransit();
  }
  c->mode = ev->mode;
  if (c->mode == ZVFaceMoveImpl::NEAR_TO_FAR) {
    // Near-to-far starts at the last (largest-ratio) target with result 2. Far-to-near starts at
    // step 0 with result 3.
    c->step = static_cast<int>(c->records.size()) - 1;
    c->result = 2;
  } else {
    c->step = 0;
    c->result = 3;
  }
  for (FrameData& r : c->records) {
    // -1 lets the first measured intermediate frame, whose sum is at least 0, always replace the
    // record in CheckState2.
    r.iou = -1.f;
    r.areaRatio = -1.f;
  }
  return transit(&c->checkState);
}

void CheckState::enter() { getContext()->changeScore = 0.f; }

namespace {

// Steps shared by CheckState and CheckState2 once the bypass and the delta
// are done: landmark bounds, target match, change score and prompt.
HANDLECODE checkAgainstTarget(ZVFaceMoveImpl* c, const ZVFaceMoveEvent& ev, State* onMatch, BaseState* self) {
  if (!Utils::isComplianceRect(ev.shape)) {
    c->result = 11;
    return HANDLE_STAY;
  }
  // Each factor saturates at 1. Example: iou 0.4 with iouThreshold 0.8 and ratio 0.9 with
  // areaThreshold 0.75 gives a score of 0.5.
  float iou = 0.f, ratio = 0.f;
  const bool match = c->matchTarget(ev.faceRect, iou, ratio);
  c->changeScore = std::min(iou / c->iouThreshold, 1.0f) * std::min(ratio / c->areaThreshold, 1.0f);
  if (match) {
    c->changeScore = 1.0f;
    return self->transit(onMatch);
  }
  c->result = Utils::get_prompt_info(c->targets[static_cast<size_t>(c->step)].rect, ev.faceRect);
  return HANDLE_STAY;
}

}  // namespace

HANDLECODE CheckState::handleEvent(const Event& e) {
  const ZVFaceMoveEvent* ev = evt2moveEvt(e);
  if (!ev) return notransit();
  ZVFaceMoveImpl* c = getContext();
  // Zero marks the delta as not yet computed. A square face yields a delta of 0 again, so this
  // branch then runs on every frame.
  if (c->delta == 0.f) {
    c->delta = Utils::reFaceRectDelta(ev->faceRect);
    c->recomputeTargets();
  }
  // With far-to-near and iouMode 2, matching is skipped and the first frame goes straight to
  // holding.
  if (c->mode == ZVFaceMoveImpl::FAR_TO_NEAR && c->iouMode == 2) return transit(&c->stableState);
  return checkAgainstTarget(c, *ev, &c->stableState, this);
}

void StableState::enter() {
  count_ = 0;
  keptRatio_ = 0.f;
  keptIou_ = 0.f;
}

void StableState::keepIfBetter(const ZVFaceMoveEvent& ev, float iou, float ratio) {
  // The comparison is strict, so on equal sums the earlier frame is kept.
  if (ratio + iou > keptRatio_ + keptIou_) {
    keptRatio_ = ratio;
    keptIou_ = iou;
    keptShape_ = ev.shape;
    keptFrame_ = ev.frame;
    keptRect_ = ev.faceRect;
    keptTimeMs_ = pelko::wallClockMs();
  }
}

void StableState::storeStep(const ZVFaceMoveEvent& ev) {
  ZVFaceMoveImpl* c = getContext();
  // The stored shape, frame and rect belong to the best frame held, but x and y come from the
  // frame that completed the hold.
  FrameData& r = c->records[static_cast<size_t>(c->step)];
  r.iou = keptIou_;
  r.areaRatio = keptRatio_;
  r.shape = keptShape_;
  r.frame = keptFrame_;
  r.faceRect = keptRect_;
  r.timeMs = keptTimeMs_;
  r.x = ev.faceRect.x;
  r.y = ev.faceRect.y;
  // Mirrors the step to the other end. Example: with 5 targets, step 0 becomes 4 and step 4
  // becomes 0.
  c->step = static_cast<int>(c->targets.size()) - 1 - c->step;
}

bool StableState::holdFrame(const ZVFaceMoveEvent& ev, float iou, float ratio) {
  ZVFaceMoveImpl* c = getContext();
  count_ += 1;
  keepIfBetter(ev, iou, ratio);
  // Example: with stableFrameCount 3, the first two frames report 9 and the third stores the step.
  if (count_ < c->stableFrameCount) {
    c->result = 9;
    return false;
  }
  storeStep(ev);
  return true;
}

HANDLECODE StableState::handleEvent(const Event& e) {
  const ZVFaceMoveEvent* ev = evt2moveEvt(e);
  if (!ev) return notransit();
  ZVFaceMoveImpl* c = getContext();
  float iou = 0.f, ratio = 0.f;
  c->chooseCandidate(ev->faceRect, iou, ratio);
  const bool leaveTest = c->iouMode == 1 || (c->iouMode == 2 && c->mode == ZVFaceMoveImpl::NEAR_TO_FAR);
  // The hold is dropped only when both measures fall more than 0.05 below their thresholds.
  // Re-entering CheckState then zeroes the change score.
  if (leaveTest && static_cast<double>(iou) < c->tIou() - 0.05 && static_cast<double>(ratio) < c->tArea() - 0.05) {
    c->result = 0;
    return transit(&c->checkState);
  }
  if (!holdFrame(*ev, iou, ratio)) return notransit();
  // Swaps to whichever of 2 and 3 InitState did not give for this mode.
  c->result = c->mode == ZVFaceMoveImpl::NEAR_TO_FAR ? 3 : 2;
  return transit(&c->checkState2);
}

void CheckState2::enter() { getContext()->changeScore = 1.0f; }

HANDLECODE CheckState2::handleEvent(const Event& e) {
  const ZVFaceMoveEvent* ev = evt2moveEvt(e);
  if (!ev) return notransit();
  ZVFaceMoveImpl* c = getContext();
  if (Utils::isComplianceRect(ev->shape)) {
    const int n = static_cast<int>(c->targets.size());
    // Samples only the intermediate targets 1 to n-2; the two end steps are filled by the holds.
    for (int k = 1; k <= n - 2; ++k) {
      const float iou = Utils::IOU(ev->faceRect, c->targets[static_cast<size_t>(k)].rect);
      const float ar = Utils::areaRatio(ev->faceRect, c->targets[static_cast<size_t>(k)].rect);
      FrameData& r = c->records[static_cast<size_t>(k)];
      if (iou + ar > r.iou + r.areaRatio) {
        r.iou = iou;
        r.areaRatio = ar;
        r.shape = ev->shape;
        r.frame = ev->frame;
        r.faceRect = ev->faceRect;
        r.x = ev->faceRect.x;
        r.y = ev->faceRect.y;
        r.timeMs = pelko::wallClockMs();
      }
    }
  }
  // By now the step points at the opposite end target, set when StableState stored its step.
  return checkAgainstTarget(c, *ev, &c->stableState2, this);
}

HANDLECODE StableState2::handleEvent(const Event& e) {
  const ZVFaceMoveEvent* ev = evt2moveEvt(e);
  if (!ev) return notransit();
  ZVFaceMoveImpl* c = getContext();
  float iou = 0.f, ratio = 0.f;
  // Unlike StableState, any frame that fails the match test ends the hold at once.
  if (!c->matchTarget(ev->faceRect, iou, ratio)) {
    c->result = 0;
    return transit(&c->checkState2);
  }
  if (!holdFrame(*ev, iou, ratio)) return notransit();
  c->result = 0;
  return transit(&c->processState);
}

HANDLECODE ProcessState::handleEvent(const Event&) {
  // Terminal: every later frame reports 1 until reset or InitFaceParam returns the machine to
  // InitState.
  getContext()->result = 1;
  return notransit();
}

// ---------------------------------------------------------------------------
// ZVFaceMoveImpl

ZVFaceMoveImpl::ZVFaceMoveImpl() {
  // Every state reaches the shared context through this pointer, so all six must be bound before
  // the first transition.
  initState.setContext(this);
  checkState.setContext(this);
  stableState.setContext(this);
  checkState2.setContext(this);
  stableState2.setContext(this);
  processState.setContext(this);
  fsm_.transitState(&initState);
}

int ZVFaceMoveImpl::InitFaceParam(int width, int height, int steps, float minArea, float maxArea) {
  // At least two steps are needed, because the ratio step divides by steps - 1.
  if (steps < 2) return -1;
  targets.clear();
  records.clear();
  history.clear();
  // A run under way points into the targets it had: the machine starts again
  // from its first state, where the next frame picks the step of the new targets.
  fsm_.transitState(&initState);
  step = 0;
  minAreaRatio = minArea;
  maxAreaRatio = maxArea;
  // frameWidth and frameHeight hold the shorter and longer side, and recomputeTargets uses them;
  // the targets below use width and height as given.
  frameWidth = std::min(width, height);
  frameHeight = std::max(width, height);
  for (int i = 0; i < steps; ++i) {
    const float frac = static_cast<float>(i) / static_cast<float>(steps - 1);
    // Spreads the ratios evenly from minArea to maxArea. Example: 3 steps from 0.4 to 0.8 give
    // 0.4, 0.6 and 0.8.
    const float r = std::fma(frac, maxArea - minArea, minArea);
    Target t;
    t.rect = Utils::getFaceCheckBound(r, width, height);
    t.heightValue = truncToInt(static_cast<float>(height) * r);
    targets.push_back(t);
    records.emplace_back();
  }
  initialised = true;
  return 0;
}

void ZVFaceMoveImpl::recomputeTargets() {
  const int n = static_cast<int>(targets.size());
  // Leaves the last target as built and rescales the others toward maxAreaRatio*viewScale.
  // Example: n 3, 0.4 to 0.8, viewScale 0.9 gives 0.4 and 0.56.
  for (int k = 0; k <= n - 2; ++k) {
    const float frac = static_cast<float>(k) / static_cast<float>(n - 1);
    const float r = minAreaRatio + frac * (maxAreaRatio * viewScale - minAreaRatio);
    targets[static_cast<size_t>(k)].rect = Utils::getFaceCheckBound(r, frameWidth, frameHeight);
    targets[static_cast<size_t>(k)].heightValue = truncToInt(static_cast<float>(frameHeight) * r);
  }
}

void ZVFaceMoveImpl::chooseCandidate(const Rect_<int>& face, float& iou, float& ratio) const {
  const Rect_<int>& T = targets[static_cast<size_t>(step)].rect;
  // e lies halfway between viewScale and 1. Example: viewScale 0.8 gives 0.9.
  const float e = (1.0f - viewScale) / 2 + viewScale;
  const Rect_<int> cand[3] = {T, Utils::reCalculateViewRect(T, viewScale), Utils::reCalculateViewRect(T, e)};
  float ious[3], ars[3], sums[3];
  for (int i = 0; i < 3; ++i) {
    ious[i] = Utils::IOU(face, cand[i]);
    ars[i] = Utils::areaRatio(face, cand[i]);
    sums[i] = ious[i] + ars[i];
  }
  // Only a strictly largest sum picks candidate 0 or 1, so any tie falls to candidate 2.
  int pick = 2;
  if (sums[0] > sums[1] && sums[0] > sums[2]) {
    pick = 0;
  } else if (sums[1] > sums[0] && sums[1] > sums[2]) {
    pick = 1;
  }
  iou = ious[pick];
  ratio = ars[pick];
}

bool ZVFaceMoveImpl::matchTarget(const Rect_<int>& face, float& iou, float& ratio) const {
  chooseCandidate(face, iou, ratio);
  const double i = iou, a = ratio, ti = tIou(), ta = tArea();
  // Three acceptance windows. Example: with tIou 0.7 and tArea 0.8, iou 0.69 and ratio 0.79 pass
  // the first; iou 0.76 and ratio 0.76 pass the second.
  return (i > ti - 0.02 && a > ta - 0.02) || (i > ti + 0.05 && a > ta - 0.05) || (i > ti - 0.05 && a > ta + 0.02);
}

int ZVFaceMoveImpl::move(int m, const std::vector<float>& shape, const zv_tinycv::BgrMat& frame) {
  // The five points need landmarks up to 87; a shorter shape cannot be placed.
  if (shape.size() < 180) return 11;
  static const int kPoints[5] = {6, 14, 67, 77, 87};
  std::vector<float> five;
  five.reserve(10);
  for (int k : kPoints) {
    five.push_back(shape[2 * static_cast<size_t>(k)]);
    five.push_back(shape[2 * static_cast<size_t>(k) + 1]);
  }
  const Rect_<int> face = Utils::getFaceBound(five);
  // History grows by one box per frame and is emptied only by InitFaceParam, not by reset.
  history.push_back(face);
  ZVFaceMoveEvent ev(m, shape, face, frame);
  fsm_.handleEvent(ev);
  // A state that returns without setting result leaves the previous frame's code in place.
  return result;
}

int ZVFaceMoveImpl::Far2NearMove(const std::vector<float>& shape, const zv_tinycv::BgrMat& frame) {
  return move(FAR_TO_NEAR, shape, frame);
}

int ZVFaceMoveImpl::Near2FarMove(const std::vector<float>& shape, const zv_tinycv::BgrMat& frame) {
  return move(NEAR_TO_FAR, shape, frame);
}

// Keeps the targets and records; the next frame's InitState re-marks the records and chooses the
// starting step.
void ZVFaceMoveImpl::reset() { fsm_.transitState(&initState); }

std::vector<int> ZVFaceMoveImpl::GetLargeFace() const {
  if (targets.empty()) return {};
  const Target& t = targets.back();
  // Fields in order: width, heightValue, height, x, y, taken from the last target, which is built
  // from maxArea.
  return {t.rect.width, t.heightValue, t.rect.height, t.rect.x, t.rect.y};
}

std::vector<int> ZVFaceMoveImpl::GetSmallFace() const {
  if (targets.empty()) return {};
  const Target& t = targets.front();
  return {t.rect.width, t.heightValue, t.rect.height, t.rect.x, t.rect.y};
}
