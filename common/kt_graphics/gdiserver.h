#pragma once
// CGDIServer: a process-wide singleton kept for the shell's sake; it does no work.
class CGDIServer {
 public:
  // Stores the new object in CurrentGDIServer.
  CGDIServer();
  virtual ~CGDIServer();
  CGDIServer(const CGDIServer&) = delete;
  CGDIServer& operator=(const CGDIServer&) = delete;

  // Nothing calls these; three do nothing and two answer 1.
  void Reset() {}
  void Select(int) {}
  void Release(int) {}
  int IsReady() { return 1; }
  int Flush() { return 1; }
};

extern CGDIServer* CurrentGDIServer;
