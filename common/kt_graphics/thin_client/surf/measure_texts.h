#pragma once
// MeasureTexts 20131, the same in both programs: the controller's strings measured with the
// current font server (a server without a string's glyphs: the system fonts), answered
// with their widths in one 20131. Each program registers a row with this handler under the
// tree lock, which the servers are replaced under.
class CKTMSG;
class CMainWndCore;
struct ControllerMessageRow;

void HandleMeasureTexts(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow& row);
