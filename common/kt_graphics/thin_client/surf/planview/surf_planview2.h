#pragma once
// CSurfPlanView2 (type code 75): the plan view the controller uses for device control. It
// sees the plan through a perspective camera in its own viewport, lights the entities from
// its view values, hands a touch to the entity under it and, as its levels' delegate, sends
// the entities' device commands to the controller and animates their device states.
#include <cstdint>

#include "ktlock.h"
#include "plan_layout.h"
#include "surf_planview1.h"

class CSurfPlanView2 : public CSurfPlanView1, public CPlanLayoutUIDelegate {
 public:
  static constexpr int kTypeCode = 75;
  static constexpr int kReportDeviceCommand = 50;
  static constexpr int kDeviceCommandTag = 52;
  // Indices of the view values.
  enum ViewValue { kElevation, kAzimuth, kAmbient, kDiffuse, kDistance, kRange, kSpacing, kValueCount };

  CSurfPlanView2(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
  ~CSurfPlanView2() override;

  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchMove(int layout, int x, int y, int keyFlags) override;
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override;
  int OnTouchUp(int layout, int x, int y, int keyFlags) override;
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void ApplyAnimation(CSurfAnimation* animation) override;
  void OnCommand(CKTMSG* msg) override;
  PlanScreenPoint ProjectToScreen(CScreenCoordinateProvider* provider, int layout) override;

  void AnimateDeviceState(CPlanLayout* level, PlanLayoutDeviceBinding* binding, int code,
                          int target, int durationMs) override;
  void SendDeviceCommand(CPlanLayout* level, PlanLayoutDeviceBinding* binding, int command,
                         int x, int y) override;
  int GetViewParam(int id) override { return GetParamValue(id); }
  void AnimateEntityValue(int32_t layoutId, int32_t entityId, int property, int from,
                          int to) override;

  // The camera transform of the layout into `out`; with `setViewport` the GL viewport is
  // set to the view (and 0 answered when the view lies off the window). 0 also for a view
  // without area.
  int GetPlanTransform(int layout, float* out, const CRenderPass* pass, bool setViewport);
  // The entity under the point (surface pixels of the layout): the nearest hit, the earlier
  // on a tie; null when none.
  CPlanLayoutEntity* PickEntity(int layout, int x, int y, int keyFlags);

  int GetViewValue(int index) const { return m_values[index]; }
  int GetProjectionBlend() const { return m_projectionBlend; }
  CPlanLayoutEntity* GetCapturedEntity() const { return m_captured; }
  int GetHighlightMode() const { return m_highlightMode; }

  // What the plan editor overrides: the draw's step between the levels and the highlights
  // (depth test on; empty here), the highlight pass and the edit plane mode it passes.
  virtual void DrawOverlay(int alpha, const float* planMatrix, CRenderPass* pass);
  virtual void DrawHighlights(int alpha, const float* planMatrix, int x, int y, int width,
                              int height);
  virtual int GetEditPlaneMode() { return m_editPlaneMode; }
  // Held by ReadConfig and Draw in the configurator, so a level is never rebuilt while
  // drawn; taken after the main window's locks, last.
  CKTCritical* GetViewLock() { return &m_viewLock; }

 protected:
  void DeleteLevels() override;
  // Screen position and size of the view in the layout after a zoomed ancestor.
  void ViewWindowRect(int layout, int* x, int* y, int* width, int* height);
  int m_editPlaneMode = 0;

 private:

  float m_windowWidth = 10.0f;
  float m_windowHeight = 10.0f;
  Matrix4 m_model;
  Matrix4 m_camera;
  int m_highlightMode = 0;
  int m_projectionBlend = 0;
  CPlanLayoutEntity* m_captured = nullptr;
  int m_values[kValueCount] = {0, 0, 50, 100, 80, 120, 0};
  CKTCritical m_viewLock;
};
