// Face-distance check: rectangle geometry against portrait target rectangles
// and the state machine that leads the face from one target to another.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "liveness/action/pose_types.h"

// Stateless rectangle arithmetic of the face-distance check (y grows downward).
class Utils {
 public:
  static float IOU(const zv_tinycv::Rect_<int>& a, const zv_tinycv::Rect_<int>& b);
  static float areaRatio(const zv_tinycv::Rect_<int>& a, const zv_tinycv::Rect_<int>& b);
  // 1 when r2 is larger than r1, 2 when smaller, 3 otherwise.
  static int getR2RRel(const zv_tinycv::Rect_<int>& r1, const zv_tinycv::Rect_<int>& r2);
  // Every landmark of a 180-value shape inside the 480 x 640 portrait frame.
  static bool isComplianceRect(const std::vector<float>& shape);
  static zv_tinycv::Rect_<int> getFaceBound(const std::vector<float>& points);
  static zv_tinycv::Rect_<int> getFaceCheckBound(float ratio, int width, int height);
  static zv_tinycv::Rect_<int> updateBBox(const std::vector<float>& points);
  static float reFaceRectDelta(const zv_tinycv::Rect_<int>& rect);
  static zv_tinycv::Rect_<int> reCalculateViewRect(const zv_tinycv::Rect_<int>& rect, float scale);
  // Prompt code 4 to 8 for a face against a target rectangle.
  static int get_prompt_info(const zv_tinycv::Rect_<int>& target, const zv_tinycv::Rect_<int>& face);
};

// ---------------------------------------------------------------------------
// A small finite-state machine.

class Event {
 public:
  virtual ~Event() = default;
};

// 0 stay, 1 switch to the pending state and hand it the same event, 2 switch.
enum HANDLECODE : int { HANDLE_STAY = 0, HANDLE_FORWARD = 1, HANDLE_SWITCH = 2 };

class FSM;

class State {
 public:
  virtual void setFSM(FSM* fsm) = 0;
  virtual FSM* getFSM() = 0;
  virtual void enter() = 0;
  virtual void exit() = 0;
  virtual HANDLECODE handleEvent(const Event& e) = 0;
  virtual ~State() = default;
};

class FSM {
 public:
  virtual ~FSM() = default;
  void transitState(State* s);
  void handleEvent(const Event& e);
  HANDLECODE transit(State* s, HANDLECODE code) {
    pending_ = s;
    return code;
  }
  State* current() const { return current_; }

 private:
  State* current_ = nullptr;
  State* pending_ = nullptr;
};

class BaseState : public State {
 public:
  void setFSM(FSM* fsm) override { fsm_ = fsm; }
  FSM* getFSM() override { return fsm_; }
  void enter() override {}
  void exit() override {}
  HANDLECODE handleEvent(const Event&) override { return HANDLE_STAY; }

 HANDLECODE notransit() { return fsm_ ? fsm_->transit(nullptr, HANDLE_STAY) : HANDLE_STAY; }
  HANDLECODE transit(State* s) { return fsm_ ? fsm_->transit(s, HANDLE_SWITCH) : HANDLE_STAY; }

 private:
  FSM* fsm_ = nullptr;
};

template <typename Ctx>
class ContextState : public BaseState {
 public:
  void setContext(Ctx* ctx) { ctx_ = ctx; }
  Ctx* getContext() { return ctx_; }

 private:
  Ctx* ctx_ = nullptr;
};

// One best frame per target step.
struct FrameData {
  float iou = 0.f;
  float areaRatio = 0.f;
  std::vector<float> shape;
  zv_tinycv::BgrMat frame;
  int x = 0;
  int y = 0;
  int64_t timeMs = 0;
  zv_tinycv::Rect_<int> faceRect;
};

class ZVFaceMoveImpl;

class ZVFaceMoveEvent : public Event {
 public:
  ZVFaceMoveEvent(int mode, const std::vector<float>& shape, const zv_tinycv::Rect_<int>& face,
                  const zv_tinycv::BgrMat& frame)
      : mode(mode), shape(shape), faceRect(face), frame(frame) {}
  int mode;
  const std::vector<float>& shape;
  zv_tinycv::Rect_<int> faceRect;
  const zv_tinycv::BgrMat& frame;
};

class ZVFaceMoveState : public ContextState<ZVFaceMoveImpl> {
 protected:
  static const ZVFaceMoveEvent* evt2moveEvt(const Event& e) { return dynamic_cast<const ZVFaceMoveEvent*>(&e); }
};

class InitState : public ZVFaceMoveState {
 public:
  HANDLECODE handleEvent(const Event& e) override;
};

class CheckState : public ZVFaceMoveState {
 public:
  void enter() override;
  HANDLECODE handleEvent(const Event& e) override;
};

// The hold on a target; StableState2 derives its bookkeeping from it.
class StableState : public ZVFaceMoveState {
 public:
  void enter() override;
  HANDLECODE handleEvent(const Event& e) override;

 protected:
  void keepIfBetter(const ZVFaceMoveEvent& ev, float iou, float ratio);
  void storeStep(const ZVFaceMoveEvent& ev);
  // Counts one frame of the hold and keeps it when it beats the kept match;
  // true when the hold is complete (the step record then holds the kept frame).
  bool holdFrame(const ZVFaceMoveEvent& ev, float iou, float ratio);

  int count_ = 0;
  std::vector<float> keptShape_;
  zv_tinycv::BgrMat keptFrame_;
  zv_tinycv::Rect_<int> keptRect_;
  int64_t keptTimeMs_ = 0;
  float keptRatio_ = 0.f;
  float keptIou_ = 0.f;
};

class CheckState2 : public ZVFaceMoveState {
 public:
  void enter() override;
  HANDLECODE handleEvent(const Event& e) override;
};

class StableState2 : public StableState {
 public:
  HANDLECODE handleEvent(const Event& e) override;
};

class ProcessState : public ZVFaceMoveState {
 public:
  HANDLECODE handleEvent(const Event& e) override;
};

class ZVFaceMoveImpl {
 public:
  enum MODE : int { FAR_TO_NEAR = 0, NEAR_TO_FAR = 1 };

  struct Target {
    zv_tinycv::Rect_<int> rect;
    int heightValue = 0;
  };

  ZVFaceMoveImpl();
  ZVFaceMoveImpl(const ZVFaceMoveImpl&) = delete;
  ZVFaceMoveImpl& operator=(const ZVFaceMoveImpl&) = delete;

  // 0 on success; -1 for fewer than 2 steps (the ratio layout needs two ends).
  int InitFaceParam(int width, int height, int steps, float minArea, float maxArea);
  int Far2NearMove(const std::vector<float>& shape, const zv_tinycv::BgrMat& frame);
  int Near2FarMove(const std::vector<float>& shape, const zv_tinycv::BgrMat& frame);
  void reset();

  std::vector<FrameData> GetFaceDistanceDetectData() const { return records; }
  std::vector<zv_tinycv::Rect_<int>> GetFaceDistanceProcessRect() const { return history; }
  float GetFar2NearRectChangeScore() const { return changeScore; }
  std::vector<int> GetLargeFace() const;
  std::vector<int> GetSmallFace() const;

  // Target match of the face rectangle against the current target: the chosen
  // (IoU, area ratio) pair and whether it matches.
  bool matchTarget(const zv_tinycv::Rect_<int>& face, float& iou, float& ratio) const;
  void chooseCandidate(const zv_tinycv::Rect_<int>& face, float& iou, float& ratio) const;
  double tIou() const { return static_cast<double>(iouThreshold - delta); }
  double tArea() const { return static_cast<double>(areaThreshold - delta); }
  void recomputeTargets();

  bool initialised = false;
  float iouThreshold = 0.1f;
  float areaThreshold = 0.1f;
  int stableFrameCount = 30;
  float minAreaRatio = 0.33f;
  float maxAreaRatio = 0.9f;
  int frameWidth = 480;
  int frameHeight = 640;
  std::vector<Target> targets;
  std::vector<FrameData> records;
  std::vector<zv_tinycv::Rect_<int>> history;
  float changeScore = 0.f;
  float delta = 0.f;
  float viewScale = 0.9f;
  int iouMode = 1;
  int mode = FAR_TO_NEAR;
  int step = 0;
  int result = -1;

  InitState initState;
  CheckState checkState;
  StableState stableState;
  CheckState2 checkState2;
  StableState2 stableState2;
  ProcessState processState;

 private:
  int move(int mode, const std::vector<float>& shape, const zv_tinycv::BgrMat& frame);
  FSM fsm_;
};
