#pragma once
// CSurfDial (type code 80): a rotary knob. A press inside its touch area grabs it;
// dragging the finger around the dial's centre turns the surface about z (and its
// children, the knob's picture, with it) by the angle swept, full turns counted, and
// reports the total to the controller. It draws nothing itself.
#include <cstdint>

#include "surf.h"

class CSurfDial : public CSurf {
 public:
  CSurfDial(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);

  int HitTest(int layout, int x, int y, CClipStack* clip) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  int OnTouchCancel(int layout, int x, int y) override;
  // Touch rect of layout 0 and of layout 1 (16-bit rects), then the step in degrees.
  void ReadConfig(CKTMSG* msg, int flagNibble) override;

  const CKTRect& GetTouchRect(int layout) const { return m_touchRect[layout == 1 ? 1 : 0]; }
  int GetStep() const { return m_step; }
  int GetTurns() const { return m_turns; }
  bool IsGrabbed() const { return m_grabbed; }

 private:
  // The angle of a point about the centre of the layout's rectangle, 0..360 degrees.
  float AngleAt(int layout, int x, int y) const;
  void SendEvent(int subCode, int value);

  // Where a press grabs the dial, in its own coordinates; empty at first.
  CKTRect m_touchRect[kLayoutCount];
  int m_startX = 0;
  int m_startY = 0;
  int m_startRotation = 0;
  bool m_grabbed = false;
  float m_previousAngle = 0;
  int m_turns = 0;
  // Detent size for the main window's step hook; 0 = none.
  int m_step = 0;
  int64_t m_stepIndex = 0;
};

void RegisterDialSurfClass();
