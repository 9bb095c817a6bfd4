/*
 * Collects GL names and objects given up on any thread and destroys them on the UI thread, which
 * holds the GL context. Callers append under one of two locks, one for surfaces and one for names,
 * items, render objects and decoders. A flush swaps the object queues into local vectors and
 * destroys their contents with no queue lock held, since destructors may queue more, while GL
 * names are deleted under the lock. Surfaces go first, so what their destructors queue is met by
 * the same flush. A lost context empties the name queues without a GL call.
 */
#include "graphstore.h"

#include <algorithm>

#include <GL/glew.h>

#include "dibdc32.h"
#include "dibprimitive.h"
#include "gl_calls.h"
#include "gl_name_queue.h"
#include "gl_texture_pool.h"
#include "glsl_prog.h"
#include "ktreport.h"
#include "render_object.h"
#include "surf.h"
#include "ui_thread.h"
#include "video_decoder.h"

CGraphicStore* g_pGraphicStore = nullptr;

namespace {

// Handed to SetGLNameQueues as a plain function, so it looks up the store at each call. A name
// that arrives while no store exists is ignored.
void QueueBufferInGlobalStore(int name) {
  if (g_pGraphicStore != nullptr) g_pGraphicStore->QueueDeleteBuffer(name);
}

void QueueTextureInGlobalStore(int name) {
  if (g_pGraphicStore != nullptr) g_pGraphicStore->QueueDeleteTexture(name);
}

}  // namespace

CGraphicStore::CGraphicStore() {
  // Appends up to these sizes need no reallocation under a lock. For the queues they are no hard
  // limit: other threads may push past them.
  m_bufferQueue.reserve(kNameQueueCapacity);
  m_textureQueue.reserve(kNameQueueCapacity);
  m_surfQueue.reserve(kSurfQueueCapacity);
  m_items.reserve(kMaxItems);
  m_itemQueue.reserve(kItemQueueCapacity);
  // A second store made while one exists leaves the global pointer and the callbacks alone, and
  // its destructor then does the same.
  if (g_pGraphicStore == nullptr) {
    g_pGraphicStore = this;
    SetGLNameQueues(QueueBufferInGlobalStore, QueueTextureInGlobalStore);
  }
}

CGraphicStore::~CGraphicStore() {
  // The queued surfaces go first: deleting one queues its pictures, render objects and
  // decoders here, and those queues are drained after it.
  for (;;) {
    std::vector<CSurf*> surfs;
    {
      CKTLock lock(&m_surfQueueLock);
      // Swapped out so that a surface destructor that queues another surface does not change the
      // vector being walked; the next turn of the loop picks that one up.
      surfs.swap(m_surfQueue);
    }
    if (surfs.empty()) break;
    for (CSurf* surf : surfs) delete surf;
  }
  {
    CKTLock lock(&m_storeLock);
    for (CDIBDC32* item : m_items) item->Release();
    m_items.clear();
    for (CDIBPrimitive* primitive : m_templates) delete primitive;
    m_templates.clear();
    for (CDIBDC32*& builtin : m_builtins) {
      if (builtin != nullptr) builtin->Release();
      builtin = nullptr;
    }
    DeleteProgramsLocked();
  }
  // Freed outside the lock as in a flush; a render object freed may queue a picture of its
  // own, so the queues are drained until they stay empty.
  for (;;) {
    std::vector<CDIBDC32*> items;
    std::vector<CRenderObject*> renderObjects;
    std::vector<CVideoDecoder*> decoders;
    {
      CKTLock lock(&m_glQueueLock);
      items.swap(m_itemQueue);
      renderObjects.swap(m_renderObjectQueue);
      decoders.swap(m_decoderQueue);
    }
    if (items.empty() && renderObjects.empty() && decoders.empty()) break;
    for (CDIBDC32* item : items) item->Release();
    for (CRenderObject* object : renderObjects) object->Release();
    for (CVideoDecoder* decoder : decoders) delete decoder;
  }
  // Comes last: until here, names and objects given up by the releases above still find this store
  // through the callbacks and the global pointer.
  if (g_pGraphicStore == this) {
    SetGLNameQueues(nullptr, nullptr);
    g_pGraphicStore = nullptr;
  }
}

// Needs the GL context as well as the lock. An empty list makes no GL call, and clear() keeps the
// vector's storage, so the queue stays reserved.
void CGraphicStore::DeleteQueuedNames(std::vector<unsigned>* names, bool buffers) {
  if (names->empty()) return;
  const int count = static_cast<int>(names->size());
  if (buffers) {
    GLDeleteBuffers(count, names->data());
  } else {
    GLDeleteTextures(count, names->data());
  }
  names->clear();
}

// With 1024 names waiting, one more from the UI thread first deletes those 1024 and then stands
// alone in the queue; from another thread it becomes entry 1025. A name of -1 stands for no name
// and must not reach the unsigned cast.
void CGraphicStore::QueueName(std::vector<unsigned>* queue, int name, bool buffers) {
  if (name == -1) return;
  CKTLock lock(&m_glQueueLock);
  // Deleting needs the context, which only the UI thread holds; elsewhere the queue grows
  // and the next flush brings it back under capacity.
  if (queue->size() >= static_cast<size_t>(kNameQueueCapacity) && IsUIThread()) {
    DeleteQueuedNames(queue, buffers);
  }
  queue->push_back(static_cast<unsigned>(name));
}

void CGraphicStore::QueueDeleteBuffer(int name) { QueueName(&m_bufferQueue, name, true); }

void CGraphicStore::QueueDeleteTexture(int name) { QueueName(&m_textureQueue, name, false); }

// Has no capacity check, unlike QueueName: the list grows until the next flush deletes it in one
// call.
void CGraphicStore::QueueDeleteFrameBuffer(int name) {
  if (name == -1) return;
  CKTLock lock(&m_glQueueLock);
  m_frameBufferQueue.push_back(static_cast<unsigned>(name));
}

void CGraphicStore::QueueDeleteRenderBuffer(int name) {
  if (name == -1) return;
  CKTLock lock(&m_glQueueLock);
  m_renderBufferQueue.push_back(static_cast<unsigned>(name));
}

int CGraphicStore::GetQueuedFrameBufferCount() {
  CKTLock lock(&m_glQueueLock);
  return static_cast<int>(m_frameBufferQueue.size());
}

// The caller gives the surface up here. The duplicate search covers only surfaces still waiting,
// not those a flush has already swapped out, so a surface may be queued only once in its life.
void CGraphicStore::QueueDeleteSurf(CSurf* surf) {
  if (surf == nullptr) return;
  CKTLock lock(&m_surfQueueLock);
  // A second entry would delete the surface twice.
  if (std::find(m_surfQueue.begin(), m_surfQueue.end(), surf) != m_surfQueue.end()) {
    LogError("QueueDeleteSurf: surface %d is already queued", surf->GetId());
    return;
  }
  // Detached before the push and with the lock held, so a flush cannot take and delete the surface
  // while Detach is still running.
  surf->Detach();
  if (m_surfQueue.size() >= static_cast<size_t>(kSurfQueueCapacity)) {
    ReportAssertion(__FILE__, __LINE__, 1);
    LogError("QueueDeleteSurf: %d surfaces already wait for deletion",
             static_cast<int>(m_surfQueue.size()));
  }
  m_surfQueue.push_back(surf);
}

int CGraphicStore::GetQueuedSurfCount() {
  CKTLock lock(&m_surfQueueLock);
  return static_cast<int>(m_surfQueue.size());
}

void CGraphicStore::FlushDeferredDeletes() {
  if (!IsUIThread()) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  std::vector<CSurf*> surfs;
  {
    CKTLock lock(&m_surfQueueLock);
    surfs.swap(m_surfQueue);
    // The swap left the member with the empty local's storage, so the reservation has to be made
    // again.
    m_surfQueue.reserve(kSurfQueueCapacity);
  }
  // Outside the lock: a destructor that queues a further surface must not find the queue
  // half walked; that one waits for the next flush.
  for (CSurf* surf : surfs) delete surf;
  std::vector<CDIBDC32*> items;
  std::vector<CRenderObject*> renderObjects;
  std::vector<CVideoDecoder*> decoders;
  {
    CKTLock lock(&m_glQueueLock);
    // The names are deleted with the lock held, so no other thread can append between the GL call
    // and the clear, which would lose its name.
    DeleteQueuedNames(&m_textureQueue, false);
    if (!m_frameBufferQueue.empty()) {
      glDeleteFramebuffers(static_cast<GLsizei>(m_frameBufferQueue.size()),
                           m_frameBufferQueue.data());
      m_frameBufferQueue.clear();
    }
    if (!m_renderBufferQueue.empty()) {
      glDeleteRenderbuffers(static_cast<GLsizei>(m_renderBufferQueue.size()),
                            m_renderBufferQueue.data());
      m_renderBufferQueue.clear();
    }
    // With 1023 buffers waiting a pass deletes one, with 1024 or more it deletes them all, so a
    // backlog past the capacity lasts no longer than the next flush.
    if (m_bufferQueue.size() >= static_cast<size_t>(kNameQueueCapacity)) {
      DeleteQueuedNames(&m_bufferQueue, true);
    } else if (!m_bufferQueue.empty()) {
      // One a pass, so a page of dropped surfaces spreads its buffers over many frames.
      const unsigned oldest = m_bufferQueue.front();
      m_bufferQueue.erase(m_bufferQueue.begin());
      GLDeleteBuffers(1, &oldest);
    }
    items.swap(m_itemQueue);
    renderObjects.swap(m_renderObjectQueue);
    decoders.swap(m_decoderQueue);
    m_itemQueue.reserve(kItemQueueCapacity);
  }
  // Outside the lock: a render object's destructor queues its buffer through it.
  for (CDIBDC32* item : items) item->Release();
  // What these releases queue in turn waits for the next flush: the queues are swapped once here,
  // not until they stay empty as in the destructor.
  for (CRenderObject* object : renderObjects) object->Release();
  for (CVideoDecoder* decoder : decoders) delete decoder;
}

// Takes over one reference to the item. The inner block gives up the lock before the release at
// the bottom, so that no item destructor runs under it. With 1023 items waiting any thread
// appends; with 1024 the UI thread falls through and releases, while another thread appends entry
// 1025.
void CGraphicStore::QueueReleaseItem(CDIBDC32* item) {
  if (item == nullptr) return;
  {
    CKTLock lock(&m_glQueueLock);
    if (m_itemQueue.size() < static_cast<size_t>(kItemQueueCapacity) || !IsUIThread()) {
      if (m_itemQueue.size() >= static_cast<size_t>(kItemQueueCapacity)) {
        // Releasing here could delete a texture without the context: append past it.
        ReportAssertion(__FILE__, __LINE__, 1);
        LogError("QueueReleaseItem: %d items already wait", static_cast<int>(m_itemQueue.size()));
      }
      m_itemQueue.push_back(item);
      return;
    }
  }
  ReportAssertion(__FILE__, __LINE__, 1);
  item->Release();
}

// Works like QueueReleaseItem with a limit of 256. Release has to stay after the inner block,
// because a render object's destructor queues its buffer through the same lock.
void CGraphicStore::QueueDeleteRenderObject(CRenderObject* object) {
  if (object == nullptr) return;
  {
    CKTLock lock(&m_glQueueLock);
    if (m_renderObjectQueue.size() < static_cast<size_t>(kRenderObjectQueueCapacity) ||
        !IsUIThread()) {
      if (m_renderObjectQueue.size() >= static_cast<size_t>(kRenderObjectQueueCapacity)) {
        ReportAssertion(__FILE__, __LINE__, 1);
        LogError("QueueDeleteRenderObject: %d objects already wait",
                 static_cast<int>(m_renderObjectQueue.size()));
      }
      m_renderObjectQueue.push_back(object);
      return;
    }
  }
  ReportAssertion(__FILE__, __LINE__, 1);
  object->Release();
}

// The queue becomes the decoder's owner and ends it with delete, not with a released reference, so
// a decoder may be queued only once.
void CGraphicStore::QueueDeleteVideoDecoder(CVideoDecoder* decoder) {
  if (decoder == nullptr) return;
  {
    CKTLock lock(&m_glQueueLock);
    if (m_decoderQueue.size() < static_cast<size_t>(kDecoderQueueCapacity) || !IsUIThread()) {
      if (m_decoderQueue.size() >= static_cast<size_t>(kDecoderQueueCapacity)) {
        ReportAssertion(__FILE__, __LINE__, 1);
        LogError("QueueDeleteVideoDecoder: %d decoders already wait",
                 static_cast<int>(m_decoderQueue.size()));
      }
      m_decoderQueue.push_back(decoder);
      return;
    }
  }
  ReportAssertion(__FILE__, __LINE__, 1);
  delete decoder;
}

int CGraphicStore::GetQueuedItemCount() {
  CKTLock lock(&m_glQueueLock);
  return static_cast<int>(m_itemQueue.size());
}

int CGraphicStore::GetQueuedRenderObjectCount() {
  CKTLock lock(&m_glQueueLock);
  return static_cast<int>(m_renderObjectQueue.size());
}

int CGraphicStore::GetQueuedDecoderCount() {
  CKTLock lock(&m_glQueueLock);
  return static_cast<int>(m_decoderQueue.size());
}

// Each path returns -1, also the one that only queues the name, so the caller forgets the name in
// either case.
int CGraphicStore::DeleteBufferNow(int name) {
  if (name == -1) return -1;
  if (!IsUIThread()) {
    // Without the context the name can only wait for the UI thread.
    ReportAssertion(__FILE__, __LINE__, 1);
    QueueDeleteBuffer(name);
    return -1;
  }
  const unsigned glName = static_cast<unsigned>(name);
  GLDeleteBuffers(1, &glName);
  return -1;
}

// Off the UI thread the name joins the texture queue, which the next flush deletes as a whole, not
// one name a pass as with buffers.
int CGraphicStore::DeleteTextureNow(int name) {
  if (name == -1) return -1;
  if (!IsUIThread()) {
    ReportAssertion(__FILE__, __LINE__, 1);
    QueueDeleteTexture(name);
    return -1;
  }
  const unsigned glName = static_cast<unsigned>(name);
  GLDeleteTextures(1, &glName);
  return -1;
}

void CGraphicStore::OnGLContextLost() {
  LogInfo("OnGLContextLost()");
  gltexpool::Forget();
  {
    // The block ends the store lock before the queue lock is taken, so the two are not nested
    // here.
    CKTLock lock(&m_storeLock);
    for (CDIBDC32* item : m_items) item->ForgetGLTexture();
    // Built-in images live outside m_items and need their own loop; unused slots are null.
    for (CDIBDC32* builtin : m_builtins) {
      if (builtin != nullptr) builtin->ForgetGLTexture();
    }
  }
  CKTLock lock(&m_glQueueLock);
  // Queued items too: their release would otherwise delete names of the new context.
  for (CDIBDC32* item : m_itemQueue) item->ForgetGLTexture();
  // Only the names are dropped. Items, render objects and decoders stay in their queues, since
  // their memory still has to be freed by a later flush.
  m_bufferQueue.clear();
  m_textureQueue.clear();
  m_frameBufferQueue.clear();
  m_renderBufferQueue.clear();
}

void CGraphicStore::OnGLContextRestore() {
  LogInfo("OnGLContextRestore()");
  // Items with a source decode again, in store order; each makes its texture on next use.
  CKTLock lock(&m_storeLock);
  // The store lock is held until the last item is done, so lookups from other threads wait for the
  // whole reload.
  for (CDIBDC32* item : m_items) item->LoadDeferred();
}

int CGraphicStore::GetQueuedBufferCount() {
  CKTLock lock(&m_glQueueLock);
  return static_cast<int>(m_bufferQueue.size());
}

int CGraphicStore::GetQueuedTextureCount() {
  CKTLock lock(&m_glQueueLock);
  return static_cast<int>(m_textureQueue.size());
}

// While the store's destructor drains its queues the global pointer is still set, so an object
// given up there goes back into a queue and is met by the next turn of that loop.
void QueueOrReleaseRenderObject(CRenderObject* object) {
  if (object == nullptr) return;
  if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueDeleteRenderObject(object);
  } else {
    object->Release();
  }
}

void QueueOrDeleteVideoDecoder(CVideoDecoder* decoder) {
  if (decoder == nullptr) return;
  if (g_pGraphicStore != nullptr) {
    g_pGraphicStore->QueueDeleteVideoDecoder(decoder);
  } else {
    delete decoder;
  }
}
