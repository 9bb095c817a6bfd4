#pragma once
// The analytics overlay of a video surface and the render delegate that a video surface
// hands its pictures to. Only the operations the video surfaces call are declared here;
// the overlay's own behaviour (its commands and drawing) belongs to its own unit.
#include "matrix.h"
#include "ktrect.h"

class CKTMSG;
class CSurf;
struct CRenderPass;

class CVideoMetaData {
 public:
  CVideoMetaData() = default;
  virtual ~CVideoMetaData() = default;
  CVideoMetaData(const CVideoMetaData&) = delete;
  CVideoMetaData& operator=(const CVideoMetaData&) = delete;

  // Commands 38 and 39 of the video surface, with the rest of the message behind the code.
  virtual void HandleCommand(int command, CKTMSG* msg) { (void)command, (void)msg; }
  // Draws over the picture's rectangle with the surface's draw rotation code.
  virtual void Draw(const CRenderPass* pass, const Matrix4 matrix, const CKTRect& rect,
                    int rotation) {
    (void)pass, (void)matrix, (void)rect, (void)rotation;
  }
};

// A consumer of a video surface's pictures (a mesh that maps them, a recorder): attached
// with the surface as its source, detached with null.
class CRenderDelegate {
 public:
  virtual ~CRenderDelegate() = default;
  virtual void SetRenderSource(CSurf* source) = 0;
};
