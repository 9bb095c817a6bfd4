#pragma once
// Wait indicators that keep the main loop redrawing only while they are shown:
//   CSurfWaitGraphic2 (types 15 and 18): a ring drawn by a built-in effect, every 20 ms.
//   CSurfWaitGraphic3 (type 45): rings that grow from the centre and fade.
//   CSurfWaitGraphic4 (type 52): a row of dots that jump in turn.
#include <cstdint>
#include <vector>

#include "surf.h"
#include "surf_live_background.h"

class CGLDIB;
class CVBO;

namespace waitanim {

// A ring of `life` ms at time `b` (ms, before the period is taken off): false when it is
// not shown; else its alpha factor 0 .. 255 and its scale 0.25 .. 1.
bool RingAt(int64_t b, int64_t life, int64_t period, int* alphaFactor, float* scale);
// The segment count of a ring of that diameter.
int RingSegments(int64_t diameter);
// The dot texture: side S (dot size rounded up to 4) squared alpha bytes.
std::vector<uint8_t> DotTexture(int dotSize, int* side);
// Dot i at tick t0: colour (0x00BBGGRR) and lift in pixels for a surface h high.
void DotAt(int64_t t0, int index, int64_t bounce, int64_t pause, int64_t stagger, uint32_t color1,
           uint32_t color2, int height, int dotSize, uint32_t* color, float* lift);

}  // namespace waitanim

// The running flag and the 30 ms periodic task shared by the two.
class CSurfWaitBase : public CSurf {
 public:
  static constexpr int kPeriodMs = 30;
  static constexpr uint32_t kMaxCount = 256;

  CSurfWaitBase(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int code);
  ~CSurfWaitBase() override;
  void SetAlphaDirect(int alpha) override;
  int SetAlpha(int alpha, int quiet) override;
  void SetProperty(int code, int value, int durationMs) override;
  void ApplyAnimation(CSurfAnimation* animation) override;
  // After a lost GL context: the next draw makes the GL objects again.
  virtual void ForgetGLObjects() = 0;
  int OnGLContextLost() override;

  bool IsRunning() const { return m_running; }

 protected:
  void Start();
  void Stop();

 private:
  bool m_running = false;
};

class CSurfWaitGraphic3 : public CSurfWaitBase {
 public:
  static constexpr int kTypeCode = 45;
  CSurfWaitGraphic3(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int arg);
  ~CSurfWaitGraphic3() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  // colour3, u32 ring count, period, ring life, diameter, line width.
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void ForgetGLObjects() override;

  int GetSegments() const { return m_segments; }
  int GetRingCount() const { return m_ringCount; }
  int GetBuffer() const { return m_buffer; }

 private:
  int m_buffer = -1;
  int m_segments = 0;
  uint32_t m_color = 0;
  int m_ringCount = 3;
  int m_period = 1500;
  int m_life = 1000;
  int m_diameter = 0;
  int m_lineWidth = 0;
};

class CSurfWaitGraphic4 : public CSurfWaitBase {
 public:
  static constexpr int kTypeCode = 52;
  CSurfWaitGraphic4(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int arg);
  ~CSurfWaitGraphic4() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  // colour3 colour 1, colour3 colour 2, u32 bounce, pause, dot count, dot size, stagger.
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetProperty(int code, int value, int durationMs) override;
  void ForgetGLObjects() override;

  int GetDotCount() const { return m_count; }
  int GetDotSize() const { return m_dotSize; }
  bool TextureBuilt() const { return m_built; }

 private:
  void DropTexture();

  uint32_t m_color1 = 0x808080;
  uint32_t m_color2 = 0xFF8080;
  int m_bounce = 1000;
  int m_pause = 1000;
  int m_count = 5;
  int m_dotSize = 32;
  int m_stagger = 200;
  CGLDIB* m_pTexture = nullptr;
  CVBO* m_pQuad = nullptr;
  bool m_built = false;
  bool m_loggedTooLarge = false;
};

// The turning ring: a live background whose effect model runs the built-in ring program.
class CSurfWaitGraphic2 : public CSurfLiveBackground {
 public:
  static constexpr int kPlainTypeCode = 15;
  static constexpr int kTypeCode = 18;
  static constexpr int kFrameIntervalMs = 20;
  // The ring's fragment program; its effect id is the MD5 of this text.
  static const char* EffectSource();

  // mode 0 reads the plain surface configuration, mode 1 its seven ignored bytes.
  CSurfWaitGraphic2(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int mode);
  ~CSurfWaitGraphic2() override;
  void SetAlphaDirect(int alpha) override;
  int SetAlpha(int alpha, int quiet) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetProperty(int code, int value, int durationMs) override;
  void OnShow(int shown) override;
  int OnGLContextLost() override;
  // After a lost GL context: the effect and its quad are made again at the next draw.
  void ForgetGLObjects();

  bool IsRunning() const { return (m_flags & kFlagTimerRunning) != 0; }
  int GetMode() const { return m_mode; }
  int GetEnabled() const { return m_enabled; }
  CEffectModel* GetEffectModel() const { return static_cast<CEffectModel*>(m_pModel); }

 private:
  int m_mode;
  int m_enabled = 100;
};

void RegisterWaitSurfClasses();
