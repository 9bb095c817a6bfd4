#pragma once
// The plan views' animation kinds: the keys their keyed values run under, one list for the
// 2-D, 3-D and editor views.
enum PlanKind : int {
  kKindProjectionBlend = 17,
  kKindColour1 = 39,
  kKindColour2 = 40,
  kKindPanX = 41,
  kKindPanY = 42,
  kKindTilt = 43,
  kKindHeading = 44,
  kKindZoom = 45,
  kKindDisplayAlpha = 46,
  kKindLevelAlpha = 47,
  kKindAux1 = 48,
  kKindAux2 = 49,
  kKindAlphaA = 50,
  kKindAlphaB = 51,
  kKindFlingNone = 52,
  kKindFlingTilt = 53,
  kKindFlingHeading = 54,
  kKindFirstSample = 79,
  kKindLastSample = 85,
  kKindJogZoom = 86,
  kKindLevelState = 97,
  kKindSpacing = 98,
};
