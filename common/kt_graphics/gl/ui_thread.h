#pragma once
// The one thread that owns the GL context. The program records it at start-up; code
// that may run anywhere asks before it makes a GL call, and hands the work to the
// graphic store's queues when it is elsewhere.

// Records the calling thread as the UI thread.
void SetUIThread();
// Forgets it (no thread is the UI thread afterwards).
void ClearUIThread();
bool IsUIThread();
