#pragma once
// Animations of a surface: a value moving from one number, rectangle or colour to another
// over a duration along one of the toolkit's curves. A surface keeps its animations in a
// singly linked list (newest first); the main window steps every animating surface once
// a frame under its animation lock and the surface applies each changed value by kind.
#include <cstdint>

#include "ktrect.h"

class CSurf;

class CSurfAnimation {
 public:
  CSurfAnimation(int layout, int kind, int from, int to, int durationMs, int delayMs, int curve);
  CSurfAnimation(const CSurfAnimation&) = delete;
  CSurfAnimation& operator=(const CSurfAnimation&) = delete;

  virtual ~CSurfAnimation();
  // Takes the start time unless the animation has already moved its value.
  virtual void SetStartTime(int64_t time);
  // Per mille of the way from `from` to `to` (1000 when they are equal).
  virtual int GetProgress();
  virtual CKTRect GetTargetRect();
  virtual CKTRect GetCurrentRect();
  virtual uint32_t GetColor();
  // 0 refused, 1 now heading for the new end.
  virtual int RetargetRect(const CKTRect& rect);
  virtual int Retarget(int to, int durationMs);
  // 1 when the value changed.
  virtual int Step(int64_t now);
  virtual int GetVelocity();

  void SetKey(const int key[2]);
  void GetKey(int key[2]) const;
  bool KeyEquals(const int key[2]) const;
  int64_t GetElapsedMs(int64_t now) const;
  bool IsPastHalf() const;
  int TakeHalfwayAlpha();

  int GetKind() const { return m_kind; }
  int GetLayout() const { return m_layout; }
  uint32_t GetFlags() const { return m_flags; }
  void SetFlags(uint32_t flags) { m_flags = flags; }
  int GetFrom() const { return m_from; }
  int GetTo() const { return m_to; }
  int GetCurrent() const { return m_current; }
  int GetDuration() const { return m_duration; }
  int GetCurve() const { return m_curve; }
  int IsFinished() const { return m_finished; }
  // For a surface whose value reached a bound the animation itself does not know.
  void MarkFinished() { m_finished = 1; }
  int GetEndMode() const { return m_endMode; }
  void SetEndMode(int endMode) { m_endMode = endMode; }
  int GetPause() const { return m_pause; }
  void AddPause(int ms) { m_pause += ms; }
  int GetFirstKey() const { return m_key[0]; }
  void* GetKeyObject() const { return m_pKeyObject; }
  void SetKeyObject(void* keyObject) { m_pKeyObject = keyObject; }
  int64_t GetStartTime() const { return m_startTime; }
  int GetSteps() const { return m_steps; }
  CSurfAnimation* GetNext() const { return m_pNext; }
  void SetNext(CSurfAnimation* next) { m_pNext = next; }

  // The performance counter now, and its frequency as cached at start-up.
  static int64_t CounterNow();
  static int64_t CounterFrequency();

 protected:
  // Elapsed ms after the delay and the pause, at most the duration.
  int64_t GetMovingMs(int64_t now) const;
  void SetCurveFactors();

  int m_steps = 0;
  uint32_t m_flags = 1;
  int m_key[2] = {0, 0};
  void* m_pKeyObject = nullptr;
  int m_kind;
  int m_current;
  int m_from;
  int m_to;
  int m_duration;
  int m_delay;
  int m_finished = 0;
  int m_changed = 0;
  CSurfAnimation* m_pNext = nullptr;
  int m_pause = 0;
  int m_curve;
  float m_acceleration = 1.0f;
  int m_rate = 1;
  int m_rampTime = 0;
  int m_rampValue = 0;
  int64_t m_startTime;
  int m_layout;
  int m_endMode = 0;
  // The ramps of the ease curve exist (durations of 1 to 3 ms have none: linear).
  bool m_rampsUsable = false;
};

// Moves a rectangle (surface rect, zoom rect): eased, decelerating, linear, the out-and-back
// nudge of kind 30, or following a moving target (curve 4).
class CSurfAnimationPosition : public CSurfAnimation {
 public:
  CSurfAnimationPosition(int layout, int kind, uint32_t flags, const CKTRect& from,
                         const CKTRect& to, int durationMs, int delayMs, int curve, int endMode);
  int Step(int64_t now) override;
  int RetargetRect(const CKTRect& rect) override;
  int GetProgress() override { return m_progress; }
  CKTRect GetTargetRect() override { return m_toRect; }
  CKTRect GetCurrentRect() override { return m_currentRect; }

 private:
  int StepFollow(int64_t now);
  int StepNudge(int64_t e);
  int StepPath(int64_t e);

  CKTRect m_fromRect;
  CKTRect m_toRect;
  CKTRect m_currentRect;
  int m_progress = 0;
};

// Scales a surface between its own rectangle and another surface's (kind 68, 0..1000).
class CSurfAnimationTransform : public CSurfAnimation {
 public:
  CSurfAnimationTransform(int layout, CSurf* own, CSurf* other, int mode, uint32_t flags,
                          int durationMs, int delayMs, int curve, int endMode);
  void SetStartTime(int64_t time) override;
  int Step(int64_t now) override;
  CKTRect GetTargetRect() override { return m_toRect; }
  CKTRect GetCurrentRect() override { return m_currentRect; }

 private:
  CKTRect m_fromRect;
  CKTRect m_toRect;
  CKTRect m_currentRect;
  CSurf* m_pOwn;
  CSurf* m_pOther;
  int m_mode;
};

// Blends two colours by a linear 0..100 per cent (layout 0).
class CSurfAnimationColor : public CSurfAnimation {
 public:
  CSurfAnimationColor(int kind, uint32_t fromColor, uint32_t toColor, int durationMs, int key);
  uint32_t GetColor() override;

 private:
  uint32_t m_fromColor;
  uint32_t m_toColor;
};

// A kinetic move at constant speed towards a limit (endless until it reaches it).
class CSurfJogAnimation : public CSurfAnimation {
 public:
  CSurfJogAnimation(int layout, int kind, int from, int limit, int speed, int threshold);
  void SetStartTime(int64_t) override {}
  int Step(int64_t now) override;

 private:
  int m_speed;  // units per second
};

// A fling slowing down at a constant rate between a minimum and a maximum.
class CSurfDecelAnimation : public CSurfAnimation {
 public:
  CSurfDecelAnimation(int layout, int kind, int from, float velocity, float deceleration,
                      int minimum, int maximum);
  int Step(int64_t now) override;
  int Retarget(int, int) override { return 0; }
  // Units per second now, slowing towards 0 (0 once finished).
  int GetVelocity() override;

 private:
  float m_velocity;      // units per second
  float m_deceleration;  // units per second squared
  int m_minimum;
  int m_maximum;
};
