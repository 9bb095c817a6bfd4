// The main window as the session's first receiver.
#include "mainwnd.h"

// The intake queues it for the message worker or dispatches it at once; the link state is
// mainwnd_link.cpp's.
void CMainWnd::OnMessage(CKTMSG* message) { OnControllerMessage(message); }
