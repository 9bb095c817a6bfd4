#pragma once
// CGraphicStore: the one process-wide store of what the controller pushes, and the one
// path by which GL names reach the UI thread for deletion. Any thread queues a name; the
// UI thread frees the queued names once per pass of the main loop.
#include <vector>

#include "ktlock.h"

class CSurf;

class CGraphicStore {
 public:
  static constexpr int kNameQueueCapacity = 1024;
  static constexpr int kSurfQueueCapacity = 256;

  // Becomes the global store when none exists and takes over the GL name queues of the
  // renderer's objects.
  CGraphicStore();
  // The name queues are not flushed: their names may belong to a context that is gone.
  virtual ~CGraphicStore();
  CGraphicStore(const CGraphicStore&) = delete;
  CGraphicStore& operator=(const CGraphicStore&) = delete;

  // Any thread. -1 is ignored. At capacity the UI thread deletes every queued name at
  // once; any other thread, which has no GL context, appends anyway.
  void QueueDeleteBuffer(int name);
  void QueueDeleteTexture(int name);

  // Any thread. Detaches the surface at once (out of the main window's animation and
  // timer lists) and leaves its deletion to the UI thread's next flush. Null is ignored.
  // Past the capacity the queue is reported and grows: a surface is never deleted here,
  // where the UI thread may be drawing it or handling its event.
  void QueueDeleteSurf(CSurf* surf);
  int GetQueuedSurfCount();

  // UI thread: first every queued surface, in queue order, through its own destructor;
  // then every queued texture in one call, then the oldest queued buffer (every
  // queued buffer at once when the queue has reached its capacity).
  void FlushDeferredDeletes();

  // UI thread: delete one name at once (nothing for -1); answers -1 to store over it.
  int DeleteBufferNow(int name);
  int DeleteTextureNow(int name);

  // The queued names belong to the lost context: forget them without a GL call.
  void OnGLContextLost();

  int GetQueuedBufferCount();
  int GetQueuedTextureCount();

 private:
  // GL queue lock held.
  static void DeleteQueuedNames(std::vector<unsigned>* names, bool buffers);
  void QueueName(std::vector<unsigned>* queue, int name, bool buffers);

  CKTCritical m_surfQueueLock;
  std::vector<CSurf*> m_surfQueue;
  CKTCritical m_glQueueLock;
  std::vector<unsigned> m_bufferQueue;
  std::vector<unsigned> m_textureQueue;
};

// The store of the running program; null before it is made and after it is gone.
extern CGraphicStore* g_pGraphicStore;
