// What a touch or hover walk knows of the surface whose children it is visiting, so that
// each child takes its screen position and its touchability from its parent's answer
// instead of climbing every ancestor again (a press through a page of thousands of
// surfaces paid that climb for each of them).
//
// The base class's walks (surf_input.cpp) set it for the time of their loop over the
// children; the base class's touchability rule and screen mapping (surf.cpp) read it only
// for a direct child of `surf`, the same layout and the live position (extra 0). Anything
// else, an override's own walk included, climbs as before.
#pragma once

class CSurf;

struct SurfTouchWalk {
  // Values within this distance of the origin map exactly (see CSurf::FillTouchWalk).
  static constexpr int kWindow = 1 << 28;

  const CSurf* surf = nullptr;
  int layout = 0;
  bool touchable = false;    // the base rule's verdict for `surf`, an override of it aside
  bool dimmed = false;       // `surf` or one of its ancestors is dimmed
  bool mapsExactly = false;  // surf->LocalToScreen*(layout, v, 0) == origin + v, |v| <= kWindow
  int originX = 0;
  int originY = 0;
};

// The innermost walk of this thread, or null.
extern thread_local const SurfTouchWalk* t_surfTouchWalk;

// Fills what a walk over `surf`'s children passes down to them (surf.cpp).
void FillSurfTouchWalk(CSurf* surf, int layout, SurfTouchWalk* walk);
