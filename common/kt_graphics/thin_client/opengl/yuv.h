#pragma once
// Decoded video frames: CYUVBuffer, the plain 4:2:0 container a decoder fills, and
// CYUVDIB, the render object that keeps the newest frame (a copy, or the decoder's own planes
// while the decoder lets it hold them), uploads its planes as luminance textures on the UI
// thread and draws them through CShaderYUV422.
#include <cstdint>
#include <memory>
#include <vector>

#include "ktlock.h"
#include "render_object.h"
#include "video_decoder.h"

// A frame description with the three planes it points at.
class CYUVBuffer {
 public:
  CYUVBuffer() = default;
  virtual ~CYUVBuffer();
  CYUVBuffer(const CYUVBuffer&) = delete;
  CYUVBuffer& operator=(const CYUVBuffer&) = delete;

  // When the size differs from the stored one: new blocks of width x (height + 32) luma and
  // (width / 2) x (height + 32) / 2 for each chroma plane, strides width and width / 2. The
  // caller passes an even width so that the chroma stride holds every chroma sample.
  // False (nothing kept) for a size outside 1..16384.
  bool Allocate(int width, int height);

  CVideoFrameInfo& Frame() { return m_frame; }
  const CVideoFrameInfo& Frame() const { return m_frame; }
  int GetAllocatedWidth() const { return m_width; }
  int GetAllocatedHeight() const { return m_height; }

 private:
  CVideoFrameInfo m_frame;
  int m_width = 0;
  int m_height = 0;
  uint8_t* m_blocks[3] = {};
};

// 4:2:0 chroma of a picture whose chroma planes are `chromaShiftX`/`chromaShiftY` (0 = full,
// 1 = half, 2 = quarter) of the luma size: every output sample is the average of the source
// chroma samples under its 2 x 2 luma block. Null source planes (grey) give 128.
// Output planes hold (width + 1) / 2 x (height + 1) / 2 samples.
void ReduceChromaTo420(const uint8_t* source, int sourceStride, int chromaShiftX,
                       int chromaShiftY, int width, int height, uint8_t* out, int outStride);

class CYUVDIB : public CRenderObject {
 public:
  static constexpr int kSemiPlanar = 1;
  static constexpr int kMaxWidth = 4096;
  static constexpr int kMaxHeight = 2500;

  explicit CYUVDIB(int chromaMode);

  // Whatever keeps a frame's planes alive and unchanged (a decoder's reference-counted
  // picture); the object lets go of it when a newer frame has replaced it and no upload
  // reads it any more.
  using PlanesHold = std::shared_ptr<const void>;

  // Decoder thread: copies the frame (4:2:0, 8 bits); the planes may change once it returns.
  void SetFrame(const CVideoFrameInfo* frame) override;
  // Decoder thread: keeps the planes themselves through `hold` (no copy in planar mode; the
  // semi-planar mode interleaves a copy as above). Without a hold it copies.
  void SetFrame(const CVideoFrameInfo* frame, PlanesHold hold);
  // UI thread: uploads a frame that arrived since the last upload. The lock is held only to
  // take the frame, so a decoder never waits for an upload and a frame replaced meanwhile
  // stays whole until the upload that reads it is done.
  void UpdateGL() override;
  void GetSize(int* width, int* height) override;
  int Draw(const CRenderPass* pass, const Matrix4 matrix, int alpha, int buffer, int vertexCount,
           int flags) override;
  int DrawFitted(const CFitRecord* fit) override;
  void ForgetGL() override;
  // Format 2: the frame as a baseline JPEG (4:2:0, quality 95); null otherwise.
  CDataBuffer* EncodeSnapshot(int format) override;

  // Strip vertices (x, y, z, u, v) of a fitted draw: target, mirror mode (2..5), texture
  // extent (left, top, right, bottom in texture units), zoom and pan, rotation.
  static void BuildQuad(const CKTRect& target, int mirror, float uL, float vT, float uR, float vB,
                        int zoom, int panX, int panY, int rotation, float vertices[4][5]);

  int GetChromaMode() const { return m_chromaMode; }
  int GetTextureY() const { return m_texY; }
  int GetTextureU() const { return m_texU; }
  int GetTextureV() const { return m_texV; }
  int GetTextureUV() const { return m_texUV; }
  int GetQuadBuffer() const { return m_quadBuffer; }
  const float (*GetQuad() const)[5] { return m_quad; }
  // Width of the Y texture (the picture's width rounded up to 2, planar, or 32, semi-planar).
  int GetLumaPitch() const { return m_pitchY; }
  int GetUploadCount() const { return m_uploads; }

 protected:
  ~CYUVDIB() override;

 private:
  struct FrameCopy;
  // The newest frame: planes to read (planar: Y, U, V; semi-planar: Y and interleaved chroma
  // in plane 1) with their strides, and what keeps them alive.
  struct HeldFrame {
    const uint8_t* planes[3] = {};
    int strides[3] = {};
    int width = 0;
    int height = 0;
    int crop[4] = {};  // left, right, top, bottom
    PlanesHold hold;
  };

  void DeleteTextures();
  void DropQuad();
  bool Acceptable(const CVideoFrameInfo* frame) const;
  // Copies (planar) or interleaves (semi-planar) the frame into a block of its own.
  void CopyFrame(const CVideoFrameInfo* frame);
  void Keep(HeldFrame frame, const std::shared_ptr<FrameCopy>& copy);

  int m_chromaMode;
  CKTCritical m_lock;
  HeldFrame m_frame;
  // The copy m_frame reads when it came from SetFrame without a hold, and a block ready for
  // the next copy (one that no upload reads any more).
  std::shared_ptr<FrameCopy> m_copy;
  std::shared_ptr<FrameCopy> m_spare;
  int m_pitchY = 0;
  int m_pitchC = 0;
  bool m_pending = false;
  int m_uploads = 0;
  // Size and crop of the frame the textures hold (UI thread).
  int m_uploadedWidth = 0;
  int m_uploadedHeight = 0;
  int m_uploadedCrop[4] = {};

  int m_texY = -1;
  int m_texU = -1;
  int m_texV = -1;
  int m_texUV = -1;
  int m_quadBuffer = -1;
  // Width of the Y texture that was uploaded (the luma pitch).
  int m_uploadedPitch = 0;

  CKTRect m_lastTarget;
  int m_lastMirror = 0;
  int m_lastMargins[4] = {-1, -1, -1, -1};
  float m_quad[4][5] = {};
};
