#pragma once
// CGraphicStore: the one process-wide store of what the controller pushes (images, skin
// templates, GLSL program records, the built-in images), and the one path by which GL
// names, items, render objects, video decoders and surfaces reach the UI thread for
// deletion. Any thread queues; the UI thread empties the queues once per pass of the main
// loop.
//
// Where the members are implemented:
//   graphstore.cpp           construction, the deletion queues and their flush
//   graphstore_items.cpp     item, template and program tables, lookups, built-in images
//   graphstore_messages.cpp  the controller messages
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ktlock.h"

class CDIBDC32;
class CDIBPrimitive;
class CGLSLProg;
class CKTMSG;
class CRenderObject;
class CResourceManager;
class CSurf;
class CVideoDecoder;

// Codes of the store's controller messages and of its answers.
enum GraphicStoreCode : uint16_t {
  kCodeAddGraphicStore = 20110,
  kCodeDeleteGraphicStore = 20111,
  kCodeClearGraphicStore = 20112,
  kCodeAddGraphicStoreLoad = 20166,
  kCodeAddGraphicStoreHash = 20167,
  kCodeAddPrimitiveStore = 20173,
  kCodeDeletePrimitiveStore = 20174,
  kCodeClearPrimitiveStore = 20175,
  kCodePushResource = 20186,
  kCodeLoadGLSLProgram = 21143,
  kCodeResourceLoadFailed = 20243,
  kCodeGraphicLoadFailed = 20270,
};

// True for the codes CGraphicStore::HandleMessage takes.
bool IsGraphicStoreCode(int code);
// Their rows, built into the controller-message table (controller_message_table.h): each
// hands the message to the process-wide store, which takes the tree lock itself where items
// leave its tables.
struct ControllerMessageRow;
const ControllerMessageRow* GraphicStoreMessageRows(int* count);

class CGraphicStore {
 public:
  static constexpr int kNameQueueCapacity = 1024;
  static constexpr int kSurfQueueCapacity = 256;
  static constexpr int kMaxItems = 512;
  static constexpr int kMaxTemplates = 512;
  static constexpr int kBuiltinSlots = 64;
  static constexpr int kItemQueueCapacity = 1024;
  static constexpr int kRenderObjectQueueCapacity = 256;
  static constexpr int kDecoderQueueCapacity = 256;
  // Image types of 20110 and 20167 (any other type is PNG).
  static constexpr uint32_t kImageGIF = 1;
  static constexpr uint32_t kImageQCF = 10;
  static constexpr uint32_t kImageSkin = 11;

  // Becomes the global store when none exists and takes over the GL name queues of the
  // renderer's objects.
  CGraphicStore();
  // Releases the tables, the built-in images, the queued items and surfaces. The name,
  // render-object and decoder queues are not flushed: their GL names may belong to a
  // context that is gone.
  virtual ~CGraphicStore();

  // The controller's store messages (pump or message worker thread); other codes are
  // ignored.
  virtual void HandleMessage(CKTMSG* msg);

  // The cache the main window owns; null leaves hashed pushes uncached.
  void SetResourceManager(CResourceManager* manager) { m_resourceManager = manager; }
  CResourceManager* GetResourceManager() const { return m_resourceManager; }

  // Lookups. Callers that keep an item take their own reference.
  CDIBDC32* GetItem(uint32_t id, int size);
  CDIBDC32* FindItemByHash(const uint8_t hash[16]);
  CDIBDC32* GetBuiltinImage(int index);
  void LoadBuiltinImage(int index, int resourceId, int maxWidth, int maxHeight);
  // A reference the caller holds while it reads: the record stays valid even when the pump
  // thread replaces or clears it meanwhile. Null when no record has the id.
  std::shared_ptr<const CGLSLProg> FindGLSLProgram(const uint8_t id[16]);
  CDIBPrimitive* FindPrimitive(uint32_t id);
  int GetItemCount();
  int GetTemplateCount();
  int GetProgramCount();
  // The item at a table position (table order), or null.
  CDIBDC32* GetItemAt(int index);
  std::shared_ptr<const CGLSLProg> GetProgramAt(int index);

  void DeleteItem(uint32_t id);
  void DeletePrimitive(uint32_t id);
  void RemoveGLSLProgram(const uint8_t id[16]);
  // Every item leaves the table (through the item queue while a main window exists).
  void ReleaseAll();

  // Any thread; null is ignored. At capacity the UI thread reports and releases at once;
  // other threads, which have no context, report and append past the capacity.
  void QueueReleaseItem(CDIBDC32* item);
  void QueueDeleteRenderObject(CRenderObject* object);
  void QueueDeleteVideoDecoder(CVideoDecoder* decoder);
  int GetQueuedItemCount();
  int GetQueuedRenderObjectCount();
  int GetQueuedDecoderCount();

  // 20243 (0, hash), then 20270 (id), while a controller link exists.
  static void ReportMissingResource(const uint8_t hash[16], uint32_t id);
  CGraphicStore(const CGraphicStore&) = delete;
  CGraphicStore& operator=(const CGraphicStore&) = delete;

  // Any thread. -1 is ignored. At capacity the UI thread deletes every queued name at
  // once; any other thread, which has no GL context, appends anyway.
  void QueueDeleteBuffer(int name);
  void QueueDeleteTexture(int name);
  // Frame and render buffers of cached groups dropped off the UI thread; the next flush
  // deletes them all.
  void QueueDeleteFrameBuffer(int name);
  void QueueDeleteRenderBuffer(int name);
  int GetQueuedFrameBufferCount();

  // Any thread. Detaches the surface at once (out of the main window's animation and
  // timer lists) and leaves its deletion to the UI thread's next flush. Null is ignored.
  // Past the capacity the queue is reported and grows: a surface is never deleted here,
  // where the UI thread may be drawing it or handling its event.
  void QueueDeleteSurf(CSurf* surf);
  int GetQueuedSurfCount();

  // UI thread: first every queued surface, in queue order, through its own destructor;
  // then every queued texture in one call, then the oldest queued buffer (every
  // queued buffer at once when the queue has reached its capacity); then the queued
  // items and render objects are released and the queued decoders deleted, each in
  // queue order.
  void FlushDeferredDeletes();

  // UI thread: delete one name at once (nothing for -1); answers -1 to store over it.
  int DeleteBufferNow(int name);
  int DeleteTextureNow(int name);

  // The queued names and the items' textures belong to the lost context: forget them
  // without a GL call.
  void OnGLContextLost();
  void OnGLContextRestore();

  int GetQueuedBufferCount();
  int GetQueuedTextureCount();

 private:
  // GL queue lock held.
  static void DeleteQueuedNames(std::vector<unsigned>* names, bool buffers);
  void QueueName(std::vector<unsigned>* queue, int name, bool buffers);

  // Messages (graphstore_messages.cpp).
  void AddGraphicStore(CKTMSG* msg, bool withHash);
  void AddGraphicStoreLoad(CKTMSG* msg);
  void DeleteGraphicStore(CKTMSG* msg);
  void ClearGraphicStore();
  void AddPrimitiveStore(CKTMSG* msg);
  // A new template from the blob, or null ("Error in LoadPrimitive").
  static CDIBPrimitive* LoadPrimitive(const uint8_t* blob, size_t length);
  void PushResource(CKTMSG* msg);
  void LoadGLSLProgram(CKTMSG* msg);
  // Appends under the store lock; false (item released) when the table is full.
  bool AppendItem(CDIBDC32* item);
  // Store lock held.
  void DeleteProgramsLocked();
  CDIBDC32* DecodeCached(int kind, const uint8_t* bytes, int length, bool jpegKind3);

  // Guards the item, template and program tables: the pump thread changes them while
  // draws on the UI thread look up and append. Taken after the main window's tree lock.
  CKTCritical m_storeLock;
  std::vector<CDIBDC32*> m_items;
  std::vector<CDIBPrimitive*> m_templates;
  // By arrival; a replacement goes to the tail.
  std::vector<std::shared_ptr<const CGLSLProg>> m_programs;
  CDIBDC32* m_builtins[kBuiltinSlots] = {};
  CResourceManager* m_resourceManager = nullptr;
  std::vector<CDIBDC32*> m_itemQueue;
  std::vector<CRenderObject*> m_renderObjectQueue;
  std::vector<CVideoDecoder*> m_decoderQueue;

  CKTCritical m_surfQueueLock;
  std::vector<CSurf*> m_surfQueue;
  CKTCritical m_glQueueLock;
  std::vector<unsigned> m_bufferQueue;
  std::vector<unsigned> m_textureQueue;
  std::vector<unsigned> m_frameBufferQueue;
  std::vector<unsigned> m_renderBufferQueue;
};

// The store of the running program; null before it is made and after it is gone.
extern CGraphicStore* g_pGraphicStore;

// The store's deletion queue takes the object (its GL names go on the UI thread); without a
// store it is released (deleted) at once. Null does nothing.
void QueueOrReleaseRenderObject(CRenderObject* object);
void QueueOrDeleteVideoDecoder(CVideoDecoder* decoder);
