#pragma once
// The arithmetic of the plan views, kept apart from the surfaces so that the tests can
// compare it with their numpy models: the fitted plan matrix of the flat view, the camera
// transform of the 3-D view, the light position and the heading quadrant.
#include <cstdint>

#include "ktrect.h"
#include "matrix.h"

// The view's pose: pan and drag in pixels, heading and tilt in degrees, zoom per mille.
struct PlanViewPose {
  float panX = 0.0f;
  float panY = 0.0f;
  float dragX = 0.0f;
  float dragY = 0.0f;
  float heading = 0.0f;
  float tilt = 0.0f;
  int zoom = 1000;
};

// 0 when heading >= 315 or <= 45 (after folding into 0..360), 1 for 135..225, 3 above 225
// and below 315, else 2. Headings of any size fold in constant time.
int PlanHeadingQuadrant(float heading);

// The fit scale per mille of a W x H view over the fit rectangle (sides taken as at least
// 1), times zoom / 1000 unless `ignoreZoom`. A view without height fits by its width.
int PlanFitScale(int width, int height, const CKTRect& fit, int zoom, bool ignoreZoom);

// The flat view's plan matrix from the outer matrix m0 and the pass offset; `eye` (three
// floats) receives the shared eye point.
void BuildPlanMatrix(const float* m0, int offsetX, int offsetY, int width, int height,
                     const CKTRect& fit, const PlanViewPose& pose, bool ignoreZoom, float* out,
                     float* eye);

// The camera view's transform for a W x H viewport: projection (frustum blended with the
// orthographic box by blend per mille), moved back 50, camera x model, heading, tilt, pan
// turned by minus the heading, zoom. False (out untouched) for a view without area.
bool BuildCameraTransform(int width, int height, int blend, const float* camera,
                          const float* model, const PlanViewPose& pose, float* out,
                          float* windowWidth, float* windowHeight);

// The light record's position from distance, elevation and azimuth (view values 62, 64,
// 65) and the view's tilt and heading.
void PlanLightPosition(float distance, float elevation, float azimuth, float tilt,
                       float heading, float* xyz);

// Zoom values are per mille; none may reach 0 or below, and none may leave the int range.
int ClampPlanZoom(int64_t zoom, int minimum, int maximum);
