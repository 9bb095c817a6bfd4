#pragma once
// Live backgrounds: CSurfLiveBackground (types 49 and 65) runs one animated background
// model chosen by name in its configuration and keeps the main loop redrawing at the
// model's pace while it is visible. CBackgroundModel is the models' base (the common
// parameters, an off-screen frame buffer for reduced resolution, random helpers);
// CEffectModel draws a controller-sent effect program over a quad of corner colours, with
// a 30 s cycle and a one-second cross-fade into the next, optionally over or from a picture.
// Configuration on the pump thread under the tree lock; drawing and GL on the UI thread.
#include <cstdint>
#include <string>
#include <vector>

#include "matrix.h"
#include "surf.h"

class CAlphaDIB;
class CGLDIB;
class CKTMSG;
class CRoundDIBVBO;
class CVBO;
struct CRenderPass;

class CBackgroundModel {
 public:
  CBackgroundModel();
  // GL objects are deleted on the UI thread, queued to the graphic store elsewhere.
  virtual ~CBackgroundModel();
  CBackgroundModel(const CBackgroundModel&) = delete;
  CBackgroundModel& operator=(const CBackgroundModel&) = delete;

  // Base keys; unknown names are ignored.
  virtual void SetParam(const char* name, const char* value);
  // The rest of the configuration message after the pairs (base: nothing).
  virtual void LoadShaderText(CKTMSG* msg);
  virtual void PrepareTextures(int width, int height) = 0;
  virtual void Draw(int alpha, int width, int height, int ignored, const Matrix4 matrix,
                    CRenderPass* pass, int noOffscreen) = 0;
  // After a context loss: forget the GL names without deleting them.
  virtual void ResetGLObjects();
  // For the models' textures after a context loss: the wrapper forgets its name (the new
  // context may already use it for another object) and goes; `texture` is null after.
  static void ForgetTexture(CGLDIB** texture);
  // The same for a texture made from a picture: its kept pixels become pending again, so
  // the next PrepareTextures uploads them into the new context.
  static void ForgetPicture(CGLDIB** texture, CAlphaDIB** pending, CAlphaDIB** uploaded);

  // "r,g,b" to 0x00BBGGRR, 0 unless all three parts are there; "r,g,b,a" to 0xAABBGGRR.
  static uint32_t ParseRGB(const char* text);
  static uint32_t ParseRGBA(const char* text);
  // "x,y": both 0 without the comma; the int pair keeps the first and answers 0 for the second.
  static void ParsePoint(const char* text, float* x, float* y);
  static void ParseIntPair(const char* text, int* x, int* y);
  static int RandomBetween(int a, int b);
  static float RandomFloatBetween(float a, float b);
  static uint32_t RandomColorBetween(uint32_t x, uint32_t y);
  static uint32_t RandomColorOf3(uint32_t x, uint32_t y, uint32_t z);

  // An RGBA frame buffer of w x h (at least 1 x 1); false when GL made none.
  bool CreateFrameBuffer(int w, int h);
  // Pixel coordinates of a w x h model, y down, onto the frame buffer.
  static void GetProjectionMatrix(int w, int h, Matrix4 out);
  // The frame buffer's picture over (0, 0, width, height) of `matrix`.
  void DrawFrameBuffer(const CRenderPass* pass, const Matrix4 matrix, int alpha, int width,
                       int height);
  void ReleaseGLObjects();
  // Binds the frame buffer with its viewport, remembering what was bound; EndOffscreen
  // puts both back.
  void BeginOffscreen();
  void EndOffscreen();

  // Fields the models and tests read.
  int spriteCount = 1;
  uint32_t color1 = 0, color2 = 0;
  int origin1[2] = {}, origin2[2] = {}, originSpread1[2] = {}, originSpread2[2] = {};
  int originDistribution = 0, originDistributionWeight = 0;
  int size1 = 0, size2 = 0, ttl1 = 0, ttl2 = 0, move1 = 0, move2 = 0;
  float rampT1 = 0.0f, rampT2 = 1.0f;
  float alphaFactorLeft = 1.0f, alphaFactorRight = 1.0f;
  int edgeSoftness = 0, edgeAlphaFactor = 100;
  float alphaMax = 1.0f;
  int windX = 0, windY = 0;
  bool shapeHexagon = false, renderModeAlpha = false;
  int scale = 0;
  bool smoothScaling = false;

  int GetFrameBuffer() const { return m_frameBuffer; }
  int GetFrameTexture() const { return m_colorTexture; }
  int GetFrameWidth() const { return m_frameSize[0]; }
  int GetFrameHeight() const { return m_frameSize[1]; }

 protected:
  int m_frameBuffer = -1;
  int m_colorTexture = -1;
  int m_renderBuffer = -1;
  CVBO* m_pBlitQuad = nullptr;
  int m_frameSize[2] = {0, 0};
  int m_blitSize[2] = {0, 0};
  Matrix4 m_frameProjection = {};
  int m_savedFrameBuffer = 0;
  int m_savedViewport[4] = {};
};

class CEffectModel : public CBackgroundModel {
 public:
  enum Mode { kPlain = 0, kOverlay = 1, kOverlayFilter = 2, kTexture = 3 };
  static constexpr uint32_t kCycleMs = 30000;
  static constexpr uint32_t kCrossFadeMs = 1000;
  // Longest effect text a configuration may carry.
  static constexpr uint32_t kMaxTextLength = 64000;

  CEffectModel(int mode, int cornerRadius);
  ~CEffectModel() override;

  void SetParam(const char* name, const char* value) override;
  void LoadShaderText(CKTMSG* msg) override;
  void PrepareTextures(int width, int height) override;
  void Draw(int alpha, int width, int height, int ignored, const Matrix4 matrix,
            CRenderPass* pass, int noOffscreen) override;
  void ResetGLObjects() override;

  // The effect as the built-in users hand it over (the wait ring): id and source.
  void SetEffect(const uint8_t (&id)[16], const std::string& source);
  void SetTextureRange(float xMin, float xMax, float yMin, float yMax);
  void SetSpeed(int percent) { m_speed = percent; }
  void SetAllColors(uint32_t foreground, uint32_t background);
  void SetRenderModeAlpha(bool on) { renderModeAlpha = on; }

  // One effect draw of a frame: alpha and the effect time in ms. The cycle gives one draw,
  // or two during the cross-fade; `restarted` when it began anew.
  struct CycleDraw {
    int count = 0;
    int alpha[2] = {};
    uint32_t timeMs[2] = {};
    bool restarted = false;
  };
  // e = ms since the cycle's start.
  static CycleDraw PlanCycle(uint32_t elapsedMs, int speedPercent);

  int GetMode() const { return m_mode; }
  int GetEffectSlot() const { return m_slot; }
  uint32_t GetForeground(int corner) const { return m_foreground[corner]; }
  uint32_t GetBackground(int corner) const { return m_background[corner]; }
  int GetSpeed() const { return m_speed; }
  uint32_t GetMinFrameUpdate() const { return m_minFrameUpdate; }
  bool HasSource() const { return m_hasSource; }
  const CAlphaDIB* GetPendingPicture() const { return m_pPending; }
  const CGLDIB* GetPicture() const { return m_pPicture; }
  bool GetImageRepeat() const { return m_imageRepeat; }
  bool GetImageZoom() const { return m_imageZoom; }
  // The quad's 44 floats as last built.
  const float* GetQuad() const { return m_quad; }
  // Texture coordinates of the overlay picture (uL, vT, uR, vB) for a target of w x h.
  static void OverlayCoordinates(int pictureWidth, int pictureHeight, int width, int height,
                                 bool zoom, float* uv);

  // Corners: 0 upper left, 1 upper right, 2 lower left, 3 lower right.
  enum Corner { kUL, kUR, kLL, kLR };

 private:
  void BuildQuad(int width, int height);
  void DrawEffect(const CRenderPass* pass, const Matrix4 matrix, int width, int height);

  int m_mode;
  int m_cornerRadius;
  uint32_t m_foreground[4];
  uint32_t m_background[4] = {};
  float m_range[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  uint32_t m_startTick = 0;
  bool m_started = false;
  int m_speed = 100;
  uint8_t m_effectId[16] = {};
  std::string m_source;
  bool m_hasSource = false;
  bool m_builtIn = false;  // handed over by SetEffect, not read from a controller
  int m_slot = -1;
  bool m_referenced = false;
  CAlphaDIB* m_pPending = nullptr;
  CGLDIB* m_pPicture = nullptr;
  // The picture's pixels once uploaded: after a context loss they are uploaded again.
  CAlphaDIB* m_pUploaded = nullptr;
  bool m_imageRepeat = false;
  bool m_imageZoom = true;
  int m_quadBuffer = -1;
  int m_quadSize[2] = {0, 0};
  float m_quad[44] = {};
  uint32_t m_lastOffscreenUpdate = 0;
  bool m_offscreenDrawn = false;
  uint32_t m_minFrameUpdate = 10;
  CRoundDIBVBO* m_pRoundBlit = nullptr;
  CVBO* m_pOverlay = nullptr;
};

class CSurfLiveBackground : public CSurf {
 public:
  static constexpr int kTypeCode = 49;
  static constexpr int kRoundTypeCode = 65;
  static constexpr uint32_t kFlagTimerRunning = 1;
  static constexpr uint32_t kFlagCheckVisibility = 2;
  static constexpr uint32_t kFlagPrepareTextures = 4;
  static constexpr uint32_t kFlagConfigured = 8;
  // Style bits: the model works at the surface's size (else the window's); no off-screen.
  static constexpr uint32_t kStyleOwnSize = 0x40000;
  static constexpr uint32_t kStyleNoOffscreen = 0x8;

  CSurfLiveBackground(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                      int typeCode);
  ~CSurfLiveBackground() override;

  void SetAlphaDirect(int alpha) override;
  void SetStyle(uint32_t style) override;
  int SetAlpha(int alpha, int quiet) override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetProperty(int code, int value, int durationMs) override;
  void ApplyAnimation(CSurfAnimation* animation) override;
  void OnTimer() override;
  // The model, and models waiting for deletion, forget their GL names; the model's
  // textures are made again at the next draw.
  int OnGLContextLost() override;
  // Style 0x8: the surface keeps its picture in a frame buffer of its own size, redrawn at
  // each frame tick, and the model draws straight into it.
  bool CachesItself() const override { return true; }

  void StartFrameTimer();
  void StopFrameTimer();

  // The model for a name of the table, null for any other.
  static CBackgroundModel* MakeModel(const std::string& name, int cornerRadius);

  CBackgroundModel* GetModel() const { return m_pModel; }
  int GetFrameInterval() const { return m_frameInterval; }
  uint32_t GetFlags() const { return m_flags; }
  int GetCornerRadius() const { return m_cornerRadius; }

 protected:
  // Hands the model over for deletion on the UI thread (now when on it).
  void RetireModel();

  CBackgroundModel* m_pModel = nullptr;
  // A model replaced by a configuration on the pump thread: its GL objects go on the UI
  // thread at the next draw.
  std::vector<CBackgroundModel*> m_retired;
  int m_frameInterval = 1000;
  uint32_t m_flags = 0;
  int m_cornerRadius = 0;
};

// Types 49 and 65.
void RegisterLiveBackgroundSurfClasses();
