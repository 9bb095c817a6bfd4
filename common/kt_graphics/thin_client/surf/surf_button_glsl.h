#pragma once
// CSurfButtonGLSL (type 83): a button whose face a controller-sent fragment program draws
// over a mesh of rounded-corner regions. Colours come from a base colour and four corner
// brightness values of the program's record in the graphic store; four feature vectors
// blend between an A and a B set (animation kind 99). Touches and steps are CSurfButton's.
#include <cstdint>

#include "shader_glsl.h"
#include "surf_button.h"

class CGLSLProg;

class CSurfButtonGLSL : public CSurfButton {
 public:
  static constexpr int kTypeCode = 83;
  static constexpr int kFeatureBlendKind = 99;
  static constexpr int kFeatureBlendProperty = 0x1000000;

  CSurfButtonGLSL(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);
  ~CSurfButtonGLSL() override;

  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void SetProperty(int code, int value, int durationMs) override;
  void ApplyAnimation(CSurfAnimation* animation) override;

  // The record's values the mesh uses.
  struct Look {
    uint32_t colors[6] = {};  // c0..c5
    int transition = 0;       // per mille; 0 = split at the top
    bool lowerPart = false;   // YTransition above 0
    float features[4][2][4] = {};  // [k][A/B][4]
    int featureCount = 0;
  };
  // Colour 0 blended to white (g > 0) or black by |g| (0..255), made opaque.
  static uint32_t GammaColor(uint32_t base, int g);
  static Look ReadLook(const CGLSLProg& prog, const uint32_t (&colors)[3]);
  // Four numbers separated by "," (a trailing "," allowed); false for fewer.
  static bool ParseFeature(const char* text, float* out);
  static uint32_t ColorAt(const Look& look, int x, int y, int width, int height);
  // 44-byte vertices; answers the vertex count (48 with a lower part, 54 without).
  static int BuildVertices(const Look& look, int width, int height, int radius, float* out);
  static constexpr int kMaxVertices = 54;

  int GetSlot() const { return m_slot; }
  int GetFeatureBlend() const { return m_featureBlend; }
  int GetVertexCount() const { return m_vertexCount; }
  const GLSLDrawParams& GetLastParams() const { return m_params; }

 private:
  bool BuildMesh(int width, int height);

  int m_slot = -1;
  uint8_t m_programId[16] = {};
  uint32_t m_colors[4] = {};
  int m_radius = 10;
  int m_meshBuffer = -1;
  int m_vertexCount = 0;
  int m_meshSize[2] = {0, 0};
  Look m_look;
  int m_featureBlend = 0;
  GLSLDrawParams m_params;
};

// Type 83.
void RegisterGLSLButtonSurfClass();
