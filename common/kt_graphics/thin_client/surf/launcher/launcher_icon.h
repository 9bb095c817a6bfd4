#pragma once
// Launcher building blocks on toolkit classes other than plain CSurf: the icon that shows a
// built-in image of the graphic store, the scrolling container of the launcher's lists,
// and the rounded frame with a title strip of every launcher dialog.
#include <cstdint>

#include "ktstring.h"
#include "launcher_surf.h"
#include "surf_image_store.h"
#include "surf_scroll.h"

class CDIBDC32;
class CRoundRectVBO;

// Whether an icon id is drawn white and so follows the theme's tint: 5-7, 10-38, 40, 51,
// 55, 56.
bool IsTintableIcon(uint32_t id);

class CLauncherIcon : public CSurfImageStore {
 public:
  CLauncherIcon(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
  ~CLauncherIcon() override;
  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  void OnThemeChanged() override;
  void ReloadGraphics() override;
  // Nothing when the id is the shown one; else a new id and a reload.
  void SetImageID(uint32_t id);
  // The largest rect of the picture's aspect centred in `rect`; `rect` without a picture.
  CKTRect GetImageRect(const CKTRect& rect);
  void SetSaturation(int saturation) { m_saturation = saturation; }
  int GetSaturation() const { return m_saturation; }
  CDIBDC32* GetPicture() const { return m_pPicture; }
  // Pictures taken from the store so far (tests: a reload is a new take).
  int GetLoadCount() const { return m_loads; }

 private:
  void LoadPicture();
  void DropPicture();

  CDIBDC32* m_pPicture = nullptr;
  int m_saturation = 255;
  int m_lastLayout = -1;
  int m_loads = 0;
};

class CLauncherScrollSurf : public CSurfScroll {
 public:
  static constexpr int kBarWidth = 16;
  static constexpr int kBarRadius = 6;

  explicit CLauncherScrollSurf(CSurf* parent);
  ~CLauncherScrollSurf() override;
  void DrawVerticalScrollBar(int alpha, CClipStack* clip, const Matrix4 matrix,
                             CRenderPass* pass) override;
  int OnGLContextLost() override;
  virtual void Resize(const CKTRect& rect, int layout);
  // The bar's record (tests set its length and place).
  ScrollBar& EditBar() { return m_vbar; }
  // Bars drawn so far (a bar of length 0 draws none).
  int GetBarsDrawn() const { return m_barsDrawn; }

 private:
  CRoundRectVBO* m_pBarShape = nullptr;
  int m_barsDrawn = 0;
};

class CLauncherDialog : public CLauncherSurf {
 public:
  static constexpr int kTitleStrip = 48;

  CLauncherDialog(CSurf* parent, const CKTString& title, int style);
  void Layout(const CKTRect& rect, int layout) override;
  virtual void LayoutContent(const CKTRect& rect, int layout);

  int GetDialogStyle() const { return m_style; }
  CLauncherRect* GetOuterPanel() const { return m_pOuter; }
  CLauncherRect* GetInnerPanel() const { return m_pInner; }
  CLauncherLabel* GetTitle() const { return m_pTitle; }
  // Corner radius R, border B and content inset P of the style.
  int OuterRadius() const;
  int Border() const;
  int Inset() const;
  // The content rect the last Layout handed on, per layout.
  const CKTRect& GetContentRect(int layout) const { return m_content[layout & 1]; }

 protected:
  int m_style;
  int m_maxWidth = 640;
  int m_maxHeight = 480;
  CLauncherRect* m_pOuter = nullptr;
  CLauncherRect* m_pInner = nullptr;
  CLauncherLabel* m_pTitle = nullptr;
  CKTRect m_content[2];
};
