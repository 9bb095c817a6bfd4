#pragma once
// CPlanLayoutStairs (kind 8): a staircase inside an axis-aligned integer rectangle. The step
// count and the range of steps shown live in the bytes of the header's device reference B.
// The treads lie flat at z = 0 like the other integer kinds: the rectangle is cut along its
// longer side (y when both are equal) into step-count treads of equal depth, step 1 at the
// smaller coordinate.
#include <cstdint>
#include <vector>

#include "ktrect.h"
#include "plan_entity.h"

class CPlanLayoutStairs : public CPlanLayoutEntity {
 public:
  explicit CPlanLayoutStairs(CPlanLayout* owner);
  ~CPlanLayoutStairs() override;

  bool ReadFile(CKTFile& file, int version, int mode) override;
  bool WriteFile(CKTFile& file, int version, int mode) override;
  bool IsValid() override { return true; }
  int GetRenderClass() override;
  void Draw(int alpha, const float* matrix, const CRenderPass* pass) override;
  void DrawSolid(int alpha, const float* matrix, const CRenderPass* pass, int passNumber) override;
  void ResetGLCache() override;

  void Move(int32_t dx, int32_t dy) { rect.Offset(dx, dy); }
  // The top faces (x, y, z and normal a vertex, two triangles a shown step) and the outline
  // (line pairs): the shown range's border and a line across each inner tread boundary.
  void BuildGeometry();
  // The vertices BuildGeometry would upload: 6 floats a face vertex, 3 a line vertex.
  void MakeGeometry(std::vector<float>* faces, std::vector<float>* lines) const;

  int GetStepCount() const { return StepByte(0); }
  int GetFirstStep() const { return StepByte(8); }
  int GetLastStep() const { return StepByte(16); }
  void SetStepCount(int n) { SetStepByte(0, n); }
  void SetFirstStep(int n) { SetStepByte(8, n); }
  void SetLastStep(int n) { SetStepByte(16, n); }
  void SetCorner(int corner, int32_t x, int32_t y);
  void GetCorners(PlanScreenPoint points[4]) const;

  int faceBuffer() const { return faceBuffer_; }
  int outlineBuffer() const { return outlineBuffer_; }
  int faceVertexCount() const { return faceCount_; }
  int outlineVertexCount() const { return outlineCount_; }

  CKTRect rect{0, 0, 100, 200};

 private:
  int StepByte(int shift) const { return static_cast<int>((static_cast<uint32_t>(deviceRefB) >> shift) & 0xFF); }
  void SetStepByte(int shift, int n);
  void DropBuffers();

  int faceBuffer_ = -1;
  int outlineBuffer_ = -1;
  int faceCount_ = 0;
  int outlineCount_ = 0;
};
