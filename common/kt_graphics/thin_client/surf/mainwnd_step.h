#pragma once
// The animation part of one pass of the main loop, built on CMainWndCore.
class CMainWndCore;

// Steps the animations (CMainWndCore::StepAnimations). When no run-to-end animation is
// left (result 2): a pending visibility re-check (state 0x40000000) runs and its bit is
// cleared, and children marked for deletion go. Answers the step's result.
int RunAnimationPass(CMainWndCore* wnd);
