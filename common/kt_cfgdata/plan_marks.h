#pragma once
// Two kinds the plan carries but the viewer does not draw: CPlanLayoutPoint (kind 3), a
// marker position with four numbers, and CPlanLayoutText (kind 1), a text with an integer
// position and two numbers. Read, kept, written and cloned with the level; never drawn or
// picked.
#include <cstdint>

#include "plan_entity.h"

class CPlanLayoutPoint : public CPlanLayoutEntity {
 public:
  explicit CPlanLayoutPoint(CPlanLayout* owner);

  bool ReadFile(CKTFile& file, int version, int mode) override;
  bool WriteFile(CKTFile& file, int version, int mode) override;
  bool IsValid() override { return true; }
  int GetRenderClass() override { return kRenderNone; }
  void Draw(int, const float*, const CRenderPass*) override {}
  void DrawSolid(int, const float*, const CRenderPass*, int) override {}
  void ResetGLCache() override {}

  // Copied as they are: the format does not say what the two words hold.
  uint8_t position[8] = {};
  int32_t values[4] = {};
};

class CPlanLayoutText : public CPlanLayoutEntity {
 public:
  explicit CPlanLayoutText(CPlanLayout* owner);

  bool ReadFile(CKTFile& file, int version, int mode) override;
  bool WriteFile(CKTFile& file, int version, int mode) override;
  bool IsValid() override { return true; }
  int GetRenderClass() override { return kRenderNone; }
  void Draw(int, const float*, const CRenderPass*) override {}
  void DrawSolid(int, const float*, const CRenderPass*, int) override {}
  void ResetGLCache() override {}

  void Move(int32_t dx, int32_t dy) {
    x += dx;
    y += dy;
  }

  CKTString text;
  int32_t x = 0;
  int32_t y = 0;
  int32_t values[2] = {};
};
