#pragma once
// CSurfGLSLLayer (type 84): fills its rectangle with a fragment program the controller
// pushed into the graphic store (21143), named by its 16-byte id. The record's parameters
// give four corner colours ("Gamma..") and up to four features per layout, which reach the
// program as uniforms through the layer flavour of the controller-program set.
#include <cstdint>

#include "shader_glsl.h"
#include "surf.h"

class CGLSLProg;

class CSurfGLSLLayer : public CSurf {
 public:
  static constexpr int kTypeCode = 84;

  CSurfGLSLLayer(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int typeCode);
  ~CSurfGLSLLayer() override;

  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;

  // The record's features: features[layout][k] is feature k + 1's A set of that layout;
  // answers the feature count (the highest feature whose four texts all hold four numbers;
  // a feature below it that does not is sent as zeros).
  static int ReadFeatures(const CGLSLProg& prog, float (&features)[2][4][4]);
  // Corner colours (upper left, upper right, lower left, lower right) from the gamma values.
  static void ReadCornerColors(const CGLSLProg& prog, uint32_t base, uint32_t (&corners)[4]);
  // The 6 vertices of 11 floats for a w x h quad.
  static void BuildVertices(int width, int height, const uint32_t (&corners)[4], float* out);

  int GetSlot() const { return m_slot; }
  bool IsEnabled() const { return m_enabled; }
  const GLSLDrawParams& GetLastParams() const { return m_params; }

 private:
  bool BuildQuad(int width, int height);

  int m_slot = -1;
  uint8_t m_programId[16] = {};
  bool m_enabled = false;
  uint32_t m_baseColor = 255;
  int m_quadBuffer = -1;
  int m_quadSize[2] = {0, 0};
  float m_features[2][4][4] = {};
  int m_featureCount = 0;
  GLSLDrawParams m_params;
};

// Type 84.
void RegisterGLSLLayerSurfClass();
