#pragma once
// "GL Test": up to 25 translucent rounded squares bouncing off the page's edges, drawn
// without pause (a 1 ms periodic task) with the frame rate of the last 60 frames.
#include <cstdint>

#include "ktticks.h"
#include "surf_rect.h"
#include "user_launch_page.h"

class CLauncherGLTest;
class CLauncherText;

class CGLTestRect : public CSurfRect {
 public:
  static constexpr int kSurfaceId = 32767;

  CGLTestRect(CLauncherGLTest* page, const CKTRect& rect, uint32_t color);
  // A speed of 10..1009 px/s with the sign, from `time` on at the current position.
  double NewVelocity(int sign, double time);
  void Move(int width, int height, double time);

  int GetSide() const { return m_side; }
  double GetVelocityX() const { return m_velocityX; }
  double GetVelocityY() const { return m_velocityY; }

 private:
  int m_side = 0;
  double m_velocityX = 0;
  double m_velocityY = 0;
  double m_startX = 0;
  double m_startY = 0;
  double m_startTime = 0;
};

class CLauncherGLTest : public CUserLaunchContent {
 public:
  static constexpr int kMaxRects = 25;
  static constexpr int kRingSize = 60;

  CLauncherGLTest(CUserLaunchPage* host, int mode);
  ~CLauncherGLTest() override;
  int Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;

  int GetMode() const { return m_mode; }
  int GetRectCount() const { return m_count; }
  CGLTestRect* GetTestRect(int index) const;
  CLauncherText* GetRateText() const { return m_pRate; }

 private:
  int m_mode;
  CGLTestRect* m_rects[kMaxRects] = {};
  int m_count = 0;
  CPerfTimer m_timer;
  uint32_t m_ring[kRingSize] = {};
  int m_ringIndex = 0;
  CLauncherText* m_pRate = nullptr;
};
