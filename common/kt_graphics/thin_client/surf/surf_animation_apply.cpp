// How the base surface applies a stepped animation value, by kind. Derived classes apply
// their own kinds and pass the rest here.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "ktreport.h"
#include "surf.h"
#include "surf_animation.h"
#include "surf_codes.h"

namespace {

const char kSurfSource[] = "surf.cpp";
constexpr int kLineAlphaAbove255 = 2928;
constexpr int kLineSecondReport = 2953;

constexpr uint32_t kFlagRaiseHalfway = 0x2000;
constexpr uint32_t kFlagBrighten = 0x400;
constexpr uint32_t kFlagFade = 0x800;

// Guards the index into m_rect. An animation carrying another layout number leaves the switch
// before that number is used.
bool IsLayout(int layout) { return layout == 0 || layout == 1; }

}  // namespace

// RunAnimations calls this under the animation lock, once for each animation whose Step answered
// true. The value is read once at the top, and each kind decides which fields it lands in. A break
// only leaves the switch, so the group root at the bottom is still told.
void CSurf::ApplyAnimation(CSurfAnimation* animation) {
  const int value = animation->GetCurrent();
  const int layout = animation->GetLayout();
  switch (animation->GetKind()) {
    case surfkind::kRect:
    case surfkind::kNudge:
      if (!IsLayout(layout)) break;
      SetRect(layout, animation->GetCurrentRect(), 0);
      if ((animation->GetFlags() & kFlagRaiseHalfway) && animation->GetProgress() > 500) {
        if (m_pParent != nullptr) m_pParent->MoveChildTo(this, 1, 0);
        // Clearing the flag on the animation makes the move a single event; otherwise each later
        // step past 500 would reorder the parent's children again.
        animation->SetFlags(animation->GetFlags() & ~kFlagRaiseHalfway);
      }
      break;
    case surfkind::kAlpha: {
      // OnShow fires only when alpha crosses between below 1 and 1 or more: 0 to 40 calls
      // OnShow(1) if the surface is visible, 40 to 80 calls nothing, 80 to 0 calls OnShow(0).
      // m_alpha is stored first, so the callbacks already see the new value.
      const int previous = m_alpha;
      m_alpha = value;
      if (previous > 0 && value < 1) {
        OnShow(0);
      } else if (previous <= 0 && value >= 1 && IsVisible()) {
        OnShow(1);
      }
      if (value > 255) ReportAssertion(kSurfSource, kLineAlphaAbove255, 1);
      Invalidate();
      break;
    }
    case surfkind::kZoom: {
      const CKTRect target = animation->GetCurrentRect();
      // Compared before SetZoomRect runs, while m_zoomRect still holds the previous step's
      // rectangle; an unchanged zoom does not repaint the parent.
      const bool changed = target != m_zoomRect;
      SetZoomRect(target);
      if (changed && m_pParent != nullptr) m_pParent->Invalidate();
      break;
    }
    case surfkind::kRotationX:
    case surfkind::kRotationY:
    case surfkind::kRotationZ: {
      if ((animation->GetFlags() & (kFlagBrighten | kFlagFade)) && animation->IsPastHalf()) {
        const int alpha = animation->TakeHalfwayAlpha();
        // A negative answer means there is no alpha to take over, and m_alpha stays as it is.
        if (alpha >= 0) m_alpha = alpha;
      }
      int* rotation = animation->GetKind() == surfkind::kRotationX   ? m_rotationX
                      : animation->GetKind() == surfkind::kRotationY ? m_rotationY
                                                                     : m_rotationZ;
      // Both layouts turn together here; the per-layout kinds further down write just one of the
      // two entries.
      rotation[0] = value;
      rotation[1] = value;
      Invalidate();
      break;
    }
    case surfkind::kJogLeft:
    case surfkind::kJogRight:
      if (!IsLayout(layout)) break;
      m_rect[layout].x = value;
      Invalidate();
      // A threshold of 0 turns reporting off. With a threshold of 50 and a last report at 100, a
      // value of 150 stays quiet and 151 reports. The subtraction is done in 64 bits so that far
      // apart positions cannot overflow.
      if (m_reportThreshold != 0 &&
          std::llabs(int64_t{value} - m_reportedX) > int64_t{m_reportThreshold}) {
        // One report waits for the controller's acknowledgement; later movement is summed.
        if (m_state & SurfState::kReportOutstanding) {
          // m_reportedX is left alone on this path, so the distance keeps being measured from the
          // position last reported.
          m_state |= SurfState::kReportDue;
        } else {
          if (m_state & SurfState::kReportDue) ReportAssertion(kSurfSource, kLineSecondReport, 1);
          m_state |= SurfState::kReportOutstanding;
          if (m_pParent != nullptr) SendScrollPosition(layout, 1);
          m_reportedX = m_rect[layout].x;
          m_reportedY = m_rect[layout].y;
        }
      }
      break;
    case surfkind::kDim:
      // Any animation of the level (a property, an animate message) stays in 0..255.
      m_dimLevel = std::clamp(value, 0, 255);
      m_state |= SurfState::kContentDirty;
      Invalidate();
      break;
    case surfkind::kTintStrength:
      m_tintStrength = value;
      Invalidate();
      break;
    case surfkind::kTransform:
      if (animation->IsFinished()) {
        m_scaleToRect = CKTRect();
        m_state &= ~SurfState::kZoomed;
      } else {
        m_scaleToRect = animation->GetCurrentRect();
        AddStateBits(SurfState::kZoomed);
      }
      Invalidate();
      break;
    case surfkind::kFlipIn:
    case surfkind::kFlipOut:
    case surfkind::kFlipBackIn:
    case surfkind::kFlipBackOut:
      m_rotationY[0] = value;
      m_rotationY[1] = value;
      // The alpha switches about where the surface stands edge-on. For kFlipOut a value of -90
      // changes nothing and -91 sets alpha to 0. m_alpha is written directly, so OnShow is not
      // called as it is for kAlpha.
      if (animation->GetKind() == surfkind::kFlipIn && value < 90) m_alpha = 255;
      if (animation->GetKind() == surfkind::kFlipOut && value < -90) m_alpha = 0;
      if (animation->GetKind() == surfkind::kFlipBackIn && value >= -89) m_alpha = 255;
      if (animation->GetKind() == surfkind::kFlipBackOut && value > 90) m_alpha = 0;
      Invalidate();
      break;
    case surfkind::kRotationXLayout0:
    case surfkind::kRotationYLayout0:
    case surfkind::kRotationZLayout0:
    case surfkind::kRotationXLayout1:
    case surfkind::kRotationYLayout1:
    case surfkind::kRotationZLayout1: {
      const int kind = animation->GetKind();
      // Relies on the six kinds being numbered in a row: X, Y, Z for layout 0, then X, Y, Z for
      // layout 1. kRotationYLayout1 has offset 4, and 4 % 3 = 1 picks the Y array. Renumbering
      // them breaks both lines.
      const int only = kind <= surfkind::kRotationZLayout0 ? 0 : 1;
      const int axis = (kind - surfkind::kRotationXLayout0) % 3;
      int* rotation = axis == 0 ? m_rotationX : axis == 1 ? m_rotationY : m_rotationZ;
      rotation[only] = value;
      Invalidate();
      break;
    }
    default:
      break;
  }
  if (m_pGroupRoot != nullptr && m_pGroupRoot != this) {
    m_pGroupRoot->SetStateFlags(m_pGroupRoot->GetStateFlags() | SurfState::kContentDirty);
  }
}
