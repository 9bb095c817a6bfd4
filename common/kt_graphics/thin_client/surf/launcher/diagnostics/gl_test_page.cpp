/*
 * Draws a set of randomly sized, coloured and translucent squares that bounce around the page,
 * with the measured frame rate on top. Each Render call reads the timer once, moves every square
 * to its place for that moment and draws it, then works out the rate from a ring of earlier frame
 * times. Motion follows the clock, not the frame count, so a slow frame gives a longer step, not a
 * slower square.
 */
#include "gl_test_page.h"

#include <cstdio>
#include <cstdlib>

#include "launcher_text.h"
#include "mainwnd_core.h"

namespace {

constexpr int kRateFlags = 2;

int MainWindowWidth() {
  if (g_pMainWnd == nullptr) return 0;
  return g_pMainWnd->GetLayoutSizeRect(CurrentLayoutIndex()).width;
}

}  // namespace

// ---- CGLTestRect

CGLTestRect::CGLTestRect(CLauncherGLTest* page, const CKTRect& rect, uint32_t color)
    : CSurfRect(page, kSurfaceId, rect, rect, color, 1) {
  // A window 1200 wide gives sides from 60 to 599. The test below keeps the modulus from being
  // zero.
  const int minSide = MainWindowWidth() / 20;
  const int maxSide = MainWindowWidth() / 2;
  // A window under 40 pixels wide leaves no range to draw from.
  m_side = maxSide - minSide >= 1 ? minSide + std::rand() % (maxSide - minSide) : minSide;
  const CKTRect square(0, 0, m_side, m_side);
  // Both layouts are set before NewVelocity, which takes its starting point from m_rect[0].
  CSurf::SetRect(0, square, 1);
  CSurf::SetRect(1, square, 1);
  m_radius = m_side / 2 >= 1 ? std::rand() % (m_side / 2) : 0;
  m_velocityX = NewVelocity(1, 0);
  m_velocityY = NewVelocity(1, 0);
}

// Draws a speed of 10 to 1009 pixels per second. Both coordinates are taken anew even if one axis
// turns, because they share m_startTime; keeping the other's old start would make it jump.
double CGLTestRect::NewVelocity(int sign, double time) {
  const int speed = 10 + std::rand() % 1000;
  m_startTime = time;
  m_startX = m_rect[0].x;
  m_startY = m_rect[0].y;
  return static_cast<double>(speed) * sign;
}

// From 100 at 200 pixels per second, half a second gives x = 200. In a width of 800, a square of
// side 100 at 705 reaches past the edge: it turns back and is put at 699, one pixel clear.
void CGLTestRect::Move(int width, int height, double time) {
  const double dt = time - m_startTime;
  double x = m_startX + dt * m_velocityX;
  double y = m_startY + dt * m_velocityY;
  if (x < 0) {
    m_velocityX = NewVelocity(1, time);
    x = 0;
  }
  if (x + m_side > width) {
    m_velocityX = NewVelocity(-1, time);
    x = width - m_side - 1;
  }
  if (y < 0) {
    m_velocityY = NewVelocity(1, time);
    y = 0;
  }
  if (y + m_side > height) {
    m_velocityY = NewVelocity(-1, time);
    y = height - m_side - 1;
  }
  CSurf::SetRect(0, CKTRect(static_cast<int>(x), static_cast<int>(y), m_side, m_side), 1);
}

// ---- CLauncherGLTest

CLauncherGLTest::CLauncherGLTest(CUserLaunchPage* host, int mode)
    : CUserLaunchContent(host, CKTString("GL Test"), kStdMenubar | kBackButton), m_mode(mode) {
  if (host != nullptr) {
    SetRect(0, host->GetLayoutSizeRect(0), 0);
    SetRect(1, host->GetLayoutSizeRect(1), 0);
  }
  m_timer.Start();
  // Modes other than 0 and 1 show the rate alone.
  m_count = mode == 0 ? 10 : mode == 1 ? kMaxRects : 0;
  for (int i = 0; i < m_count; ++i) {
    const uint32_t red = std::rand() % 255;
    const uint32_t green = std::rand() % 255;
    const uint32_t blue = std::rand() % 255;
    // Red is the lowest byte: 1, 2 and 3 give 0x030201.
    m_rects[i] = new CGLTestRect(this, CKTRect(), red | green << 8 | blue << 16);
    m_rects[i]->CSurf::SetAlpha(128 + std::rand() % 128, 1);
  }
  m_pRate = new CLauncherText(this, CKTString(""), 1, kRateFlags);
  const int size = m_pRate->GetFontSize();
  m_pRate->Resize(CKTRect(0, 0, 8 * size, size), 0);
  m_pRate->Resize(CKTRect(0, 0, 8 * size, size), 1);
  if (g_pMainWnd != nullptr) g_pMainWnd->AddPeriodicTask(this, 1);
}

CLauncherGLTest::~CLauncherGLTest() {
  // Deregistered first, so that the window no longer holds the page while its parts are deleted.
  if (g_pMainWnd != nullptr) g_pMainWnd->RemovePeriodicTask(this);
  for (int i = 0; i < m_count; ++i) delete m_rects[i];
  delete m_pRate;
}

CGLTestRect* CLauncherGLTest::GetTestRect(int index) const {
  return index >= 0 && index < m_count ? m_rects[index] : nullptr;
}

int CLauncherGLTest::Render(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) {
  const uint32_t now = m_timer.GetMs();
  // The entry about to be overwritten is the frame 60 back.
  const uint32_t sixtyBack = m_ring[m_ringIndex];
  m_ring[m_ringIndex] = now;
  m_ringIndex = (m_ringIndex + 1) % kRingSize;
  const double t = now / 1000.0;
  for (int i = 0; i < m_count; ++i) {
    m_rects[i]->Move(m_rect[0].width, m_rect[0].height, t);
    m_rects[i]->CSurf::Render(255, clip, matrix, pass);
  }
  // Sixty frames in 1200 ms give 50.0 fps. The unsigned difference stays right when the counter
  // wraps, and a span of zero shows 0.0 instead of dividing by it.
  const uint32_t span = now - sixtyBack;
  const float rate = span > 0 ? 60000.0f / static_cast<float>(span) : 0.0f;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f fps", rate);
  m_pRate->SetText(CKTString(text));
  m_pRate->Render(alpha, clip, matrix, pass);
  return 1;
}
