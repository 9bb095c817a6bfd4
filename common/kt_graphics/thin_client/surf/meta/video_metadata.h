#pragma once
// The analytics overlay of a video surface: boxes with a class value, a score and a label
// that the controller reports for the picture (commands 38 and 39 of the surface), drawn
// over it as rounded boxes with a small text label, and touched back to the controller.
// All object coordinates are in per mille of the picture. Also the render delegate that a
// video surface hands its pictures to.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ktlock.h"
#include "ktrect.h"
#include "matrix.h"

class CKTMSG;
class CRoundRectVBO;
class CSurf;
class CSurfText;
struct CRenderPass;

// Colour of a class value (0x00BBGGRR as the controller words it).
uint32_t VideoMetaKindColor(int value);

class CVideoMetaObject {
 public:
  static constexpr int kFadeMs = 500;
  static constexpr int kHighlightMs = 500;
  static constexpr int kMaxStep = 40;

  CVideoMetaObject(int id, int labelTextSize, int cornerRadius, int thirdParameter,
                   uint32_t now, int mode);
  virtual ~CVideoMetaObject();
  CVideoMetaObject(const CVideoMetaObject&) = delete;
  CVideoMetaObject& operator=(const CVideoMetaObject&) = delete;

  // Command 38's update of a tracked object.
  void UpdateText(const CKTRect& rect, int kind, int value, const std::string& text, int score,
                  uint32_t now);
  // Command 39's record of a fixed object.
  void UpdateBinary(const CKTRect& rect, int value, int kind, int alpha, int score);
  // The rect to draw now; in tracked mode each call glides the displayed rect one step.
  CKTRect GetDisplayRect(uint32_t now);
  // The box's pixels in a view of width x height (x1, y1, x2, y2 inclusive); false when
  // it has no pixel.
  static bool MapToPixels(const CKTRect& perMille, int width, int height, int* x1, int* y1,
                          int* x2, int* y2);
  // The alpha the box is drawn with now (0: not drawn).
  int CurrentAlpha(uint32_t now) const;
  // The box colour after the kind's replacement.
  uint32_t CurrentColor() const;
  void Draw(const CRenderPass* pass, const Matrix4 matrix, int width, int height, uint32_t now);

  int GetId() const { return m_id; }
  int GetKind() const { return m_kind; }
  int GetValue() const { return m_value; }
  int GetMode() const { return m_mode; }
  int GetAlpha() const { return m_alpha; }
  bool IsSeen() const { return m_seen != 0; }
  void SetSeen(int seen) { m_seen = seen; }
  const CKTRect& GetPreviousRect() const { return m_previous; }
  const CKTRect& GetLatestRect() const { return m_latest; }
  uint32_t GetFadeStart() const { return m_fadeStart; }
  CSurfText* GetLabel() const { return m_pLabel; }
  int GetCornerRadius() const { return m_cornerRadius; }
  // A thumbnail of the object where a mapped plan shows the picture: no command carries
  // the flag or the size (pixels), so both stay 0 unless set here.
  int GetThumbnail() const { return m_thumbnail; }
  int GetThumbnailSize() const { return m_thumbnailSize; }
  void SetThumbnail(int flag, int size) {
    m_thumbnail = flag;
    m_thumbnailSize = size;
  }
  std::string GetLabelText() const;
  // Takes the label away (the caller queues it for deletion).
  CSurfText* TakeLabel();

 private:
  void SetLabelText(const std::string& text);

  int m_id;
  CKTRect m_previous;
  CKTRect m_latest;
  CKTRect m_displayed;
  int m_kind = 0;
  int m_value = 0;
  int m_velocity[4] = {0, 0, 0, 0};  // centre x, centre y, width, height per second
  int m_seen = 0;
  CSurfText* m_pLabel = nullptr;
  CRoundRectVBO* m_pBox = nullptr;
  CRoundRectVBO* m_pLabelBox = nullptr;
  uint32_t m_firstDraw = 0;
  bool m_drawn = false;
  uint32_t m_fadeStart = 0;
  uint32_t m_updateTick;
  int m_labelTextSize;
  int m_cornerRadius;
  [[maybe_unused]] int m_thirdParameter;  // stored as the controller sends it, not used
  int m_mode;
  int m_alpha = 255;
  int m_thumbnail = 0;
  int m_thumbnailSize = 0;
};

class CVideoMetaData {
 public:
  static constexpr int kMaxObjects = 16;
  static constexpr int kTouchReport = 20185;

  CVideoMetaData() = default;
  virtual ~CVideoMetaData();
  CVideoMetaData(const CVideoMetaData&) = delete;
  CVideoMetaData& operator=(const CVideoMetaData&) = delete;

  // Commands 38 and 39 of the video surface, with the message cursor behind the code.
  // Bad input (counts or lengths past the body) is logged; what was read before stays.
  void HandleCommand(int command, CKTMSG* msg);
  // Draws every object over `rect` (the picture's place in the layout matrix).
  void Draw(const CRenderPass* pass, const Matrix4 matrix, const CKTRect& rect, int rotation);
  // A touch at (x, y) per mille of the view: every box holding it is reported to the
  // controller, innermost first. Answers the number of reports.
  int OnTouch(int x, int y, int surfaceId);

  int GetCount();
  // Runs `fn` on each object under the lock (tests and floor-plan entities).
  template <typename Fn>
  void ForEach(Fn fn) {
    CKTLock lock(&m_lock);
    for (auto& object : m_objects) fn(object.get());
  }

 private:
  CVideoMetaObject* FindOrCreate(int id, int labelTextSize, int cornerRadius, int third,
                                 uint32_t now, int mode);
  // False when the command was cut short.
  bool HandleText(CKTMSG* msg);
  bool HandleBinary(CKTMSG* msg);
  void RemoveUnseen();

  CKTCritical m_lock;
  std::vector<std::unique_ptr<CVideoMetaObject>> m_objects;
};

// A consumer of a video surface's pictures (a mesh that maps them, a recorder): attached
// with the surface as its source, detached with null.
class CRenderDelegate {
 public:
  virtual ~CRenderDelegate() = default;
  virtual void SetRenderSource(CSurf* source) = 0;
};
