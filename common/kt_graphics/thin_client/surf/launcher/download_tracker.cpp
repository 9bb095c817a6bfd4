/*
 * Shows a download's progress in a dialog and passes it from the downloader's thread to the UI
 * thread. OnProgress turns byte counts into a whole percent and stores it in an atomic; a change
 * also raises a flag and requests a frame. Render then trades the flag for dirty layout bits
 * before the base class runs, and LayoutContent sizes the bar and line from the stored percent.
 * The surfaces themselves are thus changed on the UI thread alone.
 */
#include "download_tracker.h"

#include <algorithm>

#include "mainwnd_core.h"
#include "surf_rect.h"

namespace {

constexpr uint32_t kTrackColor = 0x000000;
constexpr uint32_t kBarColor = 0xFF3232;
constexpr uint32_t kLineColor = 0xFFFFFF;
constexpr int kThinAlpha = 44;
constexpr uint32_t kAdditiveStyle = 0x40000;
constexpr int kBarTypeCode = 41;
constexpr int kBarRadius = 10;
constexpr int kMaxTrackerHeight = 150;
constexpr int kLineHeight = 2;
constexpr int kBarGrowth = 9;  // 10 less half of the line's height

// The bar: a soft shape drawn with additive blending.
class CDownloadBar : public CLauncherRect {
 public:
  explicit CDownloadBar(CSurf* parent) : CLauncherRect(parent, kBarColor, kBarTypeCode, kBarRadius) {
    m_border = kBarRadius;
    SetStyle(kAdditiveStyle);
  }
};

}  // namespace

CDownloadDialog::CDownloadDialog(CSurf* parent, const CKTString& fileName)
    : CLauncherDialog(parent, fileName, 0) {
  m_pTrack = new CLauncherRect(this, kTrackColor, 1, 1);
  m_pTrack->CSurf::SetAlpha(kThinAlpha, 1);
  AddChild(m_pTrack);
  m_pBar = new CDownloadBar(this);
  AddChild(m_pBar);
  m_pLine = new CLauncherRect(this, kLineColor, 1, 1);
  m_pLine->CSurf::SetAlpha(kThinAlpha, 1);
  AddChild(m_pLine);
}

bool CDownloadDialog::StorePercent(int percent) {
  // The exchange stores and compares in one step, so a repeated percent raises no flag. The
  // percent is written before the flag: whoever sees the flag also sees the new value.
  if (m_percent.exchange(percent) == percent) return false;
  m_relayout.store(true);
  return true;
}

void CDownloadDialog::ApplyPendingLayout() {
  // The flag is cleared before LayoutContent reads the percent, so a report arriving in between
  // raises it again and is picked up by the next frame.
  if (m_relayout.exchange(false)) m_dirty |= kDirtyLayout0 | kDirtyLayout1;
}

void CDownloadDialog::LayoutContent(const CKTRect& rect, int layout) {
  CKTRect r = InsetRect(rect, 10, 0, 10, 0);
  r.LimitHeightCentered(kLineHeight);
  const int percent = m_percent.load();
  m_pTrack->SetRect(layout, r, 0);
  CKTRect line = r;
  line.width = r.width * percent / 100;
  m_pLine->SetRect(layout, line, 0);
  CKTRect bar = r;
  bar.Inflate(kBarGrowth, kBarGrowth);
  // The bar is inflated first and scaled after. With r 200 wide and 50 percent, the line is 100
  // wide and the bar (200 + 18) * 50 / 100 = 109; its height is 2 + 18 = 20, twice the corner
  // radius.
  bar.width = bar.width * percent / 100;
  m_pBar->SetRect(layout, bar, 0);
}

CSurfDownloadTracker::CSurfDownloadTracker(CSurf* parent, const CKTRect& rect0,
                                           const CKTRect& rect1, const char* fileName)
    : CLauncherSurf(parent, rect0, rect1) {
  m_pDialog = new CDownloadDialog(this, CKTString(fileName != nullptr ? fileName : ""));
  AddChild(m_pDialog);
}

int CSurfDownloadTracker::PercentOf(int bytesDone, int bytesTotal) {
  if (bytesDone < 1 || bytesTotal < 1) return 0;
  // Truncation keeps 100 for a finished download: 999 of 1000 bytes give 99.
  const float share = static_cast<float>(bytesDone) / static_cast<float>(bytesTotal) * 100.0f;
  // Clamped before the conversion: far more bytes than expected overflow an int.
  return share >= 100.0f ? 100 : static_cast<int>(share);
}

void CSurfDownloadTracker::OnProgress(int bytesDone, int bytesTotal) {
  if (!m_pDialog->StorePercent(PercentOf(bytesDone, bytesTotal))) return;
  // Reports come many times per percent: only a whole-percent change asks for a frame.
  if (CMainWndCore* wnd = g_pMainWnd) {
    wnd->SetStateFlags(wnd->GetStateFlags() | 0x1);
    wnd->RequestFrame();
  }
}

void CSurfDownloadTracker::Layout(const CKTRect& rect, int layout) {
  CKTRect r = InsetRect(rect, 2, 0, 2, 0);
  r.LimitHeightCentered(kMaxTrackerHeight);
  m_pDialog->Resize(r, layout);
}

int CSurfDownloadTracker::Render(int alpha, CClipStack* clip, const Matrix4 matrix,
                                 CRenderPass* pass) {
  // Must precede the base Render, so that the dirty bits are already set when this frame is drawn.
  m_pDialog->ApplyPendingLayout();
  return CLauncherSurf::Render(alpha, clip, matrix, pass);
}
