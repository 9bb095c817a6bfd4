// The graphic store's controller messages. Every length and count is checked against the
// bytes the body really holds before anything is allocated or decoded.
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "controller_message_table.h"
#include "dibdc32.h"
#include "dibprimitive.h"
#include "glsl_prog.h"
#include "graphstore.h"
#include "image_items.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "mainwnd_core.h"
#include "program_variant.h"
#include "resource_cache.h"

namespace {

// Widened to 64 bits before subtracting, so a cursor past the end gives a negative count, which
// TakeBytes then refuses for any length.
int64_t BytesLeft(const CKTMSG* msg) { return int64_t{msg->GetLength()} - msg->GetCursor(); }

// The fields every image message starts with.
struct ItemHeader {
  uint32_t id = 0;
  uint32_t flags = 0;
  int sliceX = 0;
  int sliceY = 0;
};

// The two slice values are in the body only when the flag is set; otherwise nothing is consumed
// and both stay 0. Callers ignore the result and test HasError after their later reads.
bool ReadSlices(CKTMSG* msg, ItemHeader* header) {
  if ((header->flags & CDIBDC32::kFlagSlices) != 0) {
    header->sliceX = msg->ReadI32();
    header->sliceY = msg->ReadI32();
  }
  return !msg->HasError();
}

// `length` bytes at the read position, or null (logged) when the body holds fewer.
const uint8_t* TakeBytes(CKTMSG* msg, int64_t length) {
  // With 100 bytes left, a length of 100 passes and 101 is refused. Zero passes too, so a caller
  // that needs at least one byte must test for that itself.
  if (length < 0 || length > BytesLeft(msg)) {
    LogError("WARN: store message %d announces %lld bytes, %lld left", msg->GetCode(),
             static_cast<long long>(length), static_cast<long long>(BytesLeft(msg)));
    return nullptr;
  }
  // The cursor does not move: a caller that reads on after these bytes has to skip them, as
  // AddPrimitiveStore does. The pointer is into the message body, so it is good only while the
  // message lives.
  return msg->GetReadPtr();
}

// The configurator rebuilds a lost GL context: its pushed items keep what they came from.
bool KeepsSources() { return GetProgramVariant() == ProgramVariant::kConfigurator; }

// Runs on a decoded item before AppendItem, so the item already carries its id, flags and slices
// when it joins the list.
void PlaceItem(CDIBDC32* item, const ItemHeader& header) {
  item->SetId(header.id);
  item->SetFlags(header.flags);
  item->SetSlices(header.sliceX, header.sliceY);
}

}  // namespace

namespace {

// The one handler behind every row of the table; HandleMessage switches on the code again. A new
// code therefore needs a row, a case in IsGraphicStoreCode and a case in HandleMessage. Without a
// store the message is dropped.
void ToGraphicStore(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow&) {
  if (g_pGraphicStore != nullptr) g_pGraphicStore->HandleMessage(msg);
}

constexpr int kNoFixed = ControllerMessageRow::kNoFixedEntry;
constexpr MessageLocks kOwn = MessageLocks::kOwnLocks;
constexpr Relayed kRefused = Relayed::kRefused;

// The store's codes: {code, name, bytes of each entry after its id, locks,
// relayed delivery, handler}.
const ControllerMessageRow kGraphicStoreRows[] = {
    {kCodeAddGraphicStore, "AddGraphicStore", kNoFixed, kOwn, kRefused, ToGraphicStore},
    {kCodeDeleteGraphicStore, "DeleteGraphicStore", kNoFixed, kOwn, kRefused, ToGraphicStore},
    {kCodeClearGraphicStore, "ClearGraphicStore", kNoFixed, kOwn, kRefused, ToGraphicStore},
    {kCodeAddGraphicStoreLoad, "AddGraphicStoreLoad", kNoFixed, kOwn, kRefused, ToGraphicStore},
    {kCodeAddGraphicStoreHash, "AddGraphicStoreHash", kNoFixed, kOwn, kRefused, ToGraphicStore},
    {kCodeAddPrimitiveStore, "AddPrimitiveStore", kNoFixed, kOwn, kRefused, ToGraphicStore},
    {kCodeDeletePrimitiveStore, "DeletePrimitiveStore", kNoFixed, kOwn, kRefused, ToGraphicStore},
    {kCodeClearPrimitiveStore, "ClearPrimitiveStore", kNoFixed, kOwn, kRefused, ToGraphicStore},
    {kCodePushResource, "PushResource", kNoFixed, kOwn, kRefused, ToGraphicStore},
    {kCodeLoadGLSLProgram, "LoadGLSLProgram", kNoFixed, kOwn, kRefused, ToGraphicStore},
};

}  // namespace

// The rows are static: the caller gets a pointer it must not free, and `count` must not be null.
const ControllerMessageRow* GraphicStoreMessageRows(int* count) {
  *count = static_cast<int>(sizeof kGraphicStoreRows / sizeof kGraphicStoreRows[0]);
  return kGraphicStoreRows;
}

bool IsGraphicStoreCode(int code) {
  switch (code) {
    case kCodeAddGraphicStore: case kCodeDeleteGraphicStore: case kCodeClearGraphicStore:
    case kCodeAddGraphicStoreLoad: case kCodeAddGraphicStoreHash: case kCodeAddPrimitiveStore:
    case kCodeDeletePrimitiveStore: case kCodeClearPrimitiveStore: case kCodePushResource:
    case kCodeLoadGLSLProgram:
      return true;
    default:
      return false;
  }
}

// Null messages and codes of other owners are ignored before anything is read, so neither causes a
// redraw.
void CGraphicStore::HandleMessage(CKTMSG* msg) {
  if (msg == nullptr || !IsGraphicStoreCode(msg->GetCode())) return;
  // Each handler below reads from the start of the body, wherever an earlier reader left the
  // cursor.
  msg->Rewind();
  switch (msg->GetCode()) {
    case kCodeAddGraphicStore: AddGraphicStore(msg, false); break;
    case kCodeAddGraphicStoreHash: AddGraphicStore(msg, true); break;
    case kCodeAddGraphicStoreLoad: AddGraphicStoreLoad(msg); break;
    case kCodeDeleteGraphicStore: DeleteGraphicStore(msg); break;
    case kCodeClearGraphicStore: ClearGraphicStore(); break;
    case kCodeAddPrimitiveStore: AddPrimitiveStore(msg); break;
    case kCodeDeletePrimitiveStore: {
      const uint32_t id = msg->ReadU32();
      // This leaves the switch, not the method: a body too short for an id deletes nothing but
      // still reaches the redraw below.
      if (msg->HasError()) break;
      LogInfo("DeletePrimitiveStore(0x%08X)", id);
      DeletePrimitive(id);
      break;
    }
    case kCodeClearPrimitiveStore: {
      LogInfo("ClearPrimitiveStore");
      // Held over both the deletes and the clear, so no other holder of this lock meets a freed
      // template in the list.
      CKTLock lock(&m_storeLock);
      for (CDIBPrimitive* primitive : m_templates) delete primitive;
      m_templates.clear();
      break;
    }
    case kCodePushResource: PushResource(msg); return;  // a cache entry: nothing drawn changes
    case kCodeLoadGLSLProgram: LoadGLSLProgram(msg); break;
    default: break;
  }
  // Surfaces that name an item look it up when they draw: one that found none, or an old
  // one, shows the change only in a frame of its own.
  if (g_pMainWnd != nullptr) g_pMainWnd->InvalidateTreeAnyThread();
}

// Reads id, flags, optional slices, type, the 16-byte hash if `withHash`, length and then the
// picture. The old item goes as soon as the id is known, so a later failure leaves the id with no
// picture.
void CGraphicStore::AddGraphicStore(CKTMSG* msg, bool withHash) {
  // Tested before the id is read, so a full store also refuses a new picture for an id it already
  // holds.
  if (GetItemCount() >= kMaxItems) {
    LogError("*********************");
    LogError("GraphicStore is FULL!");
    LogError("*********************");
    return;
  }
  ItemHeader header;
  header.id = msg->ReadU32();
  header.flags = msg->ReadU32();
  // Has to come before the delete: an id from a truncated body must not remove an item.
  if (msg->HasError()) {
    LogError("WARN: store message %d ends before its id and flags", msg->GetCode());
    return;
  }
  // The old picture of the id goes before anything else is read.
  DeleteItem(header.id);
  // The HasError test after the length covers this read and the ones that follow it.
  ReadSlices(msg, &header);
  const uint32_t type = msg->ReadU32();
  uint8_t hash[16] = {};
  if (withHash) msg->ReadBytesPadded(hash, 16);
  const int32_t length = msg->ReadI32();
  if (msg->HasError()) {
    LogError("WARN: store message %d ends inside its header", msg->GetCode());
    return;
  }
  // The old item is already gone here, so a message with length 0 just empties the id, without an
  // error in the log.
  if (length < 1) return;
  const uint8_t* bytes = TakeBytes(msg, length);
  if (bytes == nullptr) return;
  const size_t size = static_cast<size_t>(length);
  CDIBDC32* item = nullptr;
  if (type == kImageGIF) {
    item = LoadGIFToDIBDC32(bytes, size);
  } else if (type == kImageQCF) {
    item = LoadQCF1(bytes, size);
  } else if (type == kImageSkin) {
    item = LoadQCF2(this, bytes, size);
  } else {
    // Any type not named above is tried as PNG; a wrong type shows up as a null item.
    item = LoadPNGToDIBDC32(bytes, size);
  }
  if (item == nullptr) {
    LogError("Load PNG failed: AddGraphcStore\n");
    return;
  }
  if (type != kImageQCF && type != kImageSkin) item->ComputeOpaqueBounds();
  // Cached only after the decode succeeded, under the hash the message brought, so a later
  // AddGraphicStoreLoad can find the bytes by that hash alone.
  if (withHash && m_resourceManager != nullptr) {
    m_resourceManager->Store(hash,
                             type == kImageGIF ? CResourceManager::kKindGIF
                                               : CResourceManager::kKindPNG,
                             bytes, length);
  }
  PlaceItem(item, header);
  if ((header.flags & CDIBDC32::kFlagRowSpans) != 0) item->BuildRowSpans();
  if (KeepsSources()) {
    // GIF keeps a kind of its own: the PNG decoder would refuse its bytes after a loss.
    const int kind = type == kImageGIF    ? CDIBDC32::kSourceGIF
                     : type == kImageQCF  ? CDIBDC32::kSourceQCF
                     : type == kImageSkin ? CDIBDC32::kSourceSkin
                                          : CDIBDC32::kSourcePNG;
    item->SetSource(bytes, length, kind);
  }
  AppendItem(item);
}

// Builds an item from bytes already in the resource cache; the message carries only their hash. On
// a miss the controller is told both the hash and the item id.
void CGraphicStore::AddGraphicStoreLoad(CKTMSG* msg) {
  if (GetItemCount() >= kMaxItems) return;
  ItemHeader header;
  header.id = msg->ReadU32();
  header.flags = msg->ReadU32();
  ReadSlices(msg, &header);
  // Read only to move the cursor on to the hash.
  msg->ReadU32();
  uint8_t hash[16] = {};
  msg->ReadBytesPadded(hash, 16);
  if (msg->HasError()) {
    LogError("WARN: store message %d ends inside its header", msg->GetCode());
    return;
  }
  // Stays null when there is no cache, no entry for the hash or an entry that does not decode; all
  // three end in the same report below.
  CDIBDC32* item = nullptr;
  if (m_resourceManager != nullptr) {
    CResourceData data;
    if (m_resourceManager->Load(hash, &data)) {
      const size_t size = static_cast<size_t>(data.GetLength());
      item = data.GetKind() == CResourceManager::kKindGIF
                 ? LoadGIFToDIBDC32(data.GetData(), size)
                 : LoadPNGToDIBDC32(data.GetData(), size);
      // An entry that does not decode is dropped, so the controller pushes it again.
      if (item == nullptr) m_resourceManager->Delete(hash);
    }
  }
  if (item == nullptr) {
    LogError("Load failed: AddGraphicStoreLoad (0x%08X)", header.id);
    ReportMissingResource(hash, header.id);
    return;
  }
  // The old item goes only once its replacement has been decoded, so a failed load leaves the
  // previous picture in place, unlike in AddGraphicStore.
  DeleteItem(header.id);
  item->ComputeOpaqueBounds();
  PlaceItem(item, header);
  // The source kept here is the 16-byte hash, not the encoded picture that AddGraphicStore keeps.
  if (KeepsSources()) item->SetSource(hash, 16, CDIBDC32::kSourceDigest);
  AppendItem(item);
}

void CGraphicStore::DeleteGraphicStore(CKTMSG* msg) {
  const uint32_t id = msg->ReadU32();
  if (msg->HasError()) return;
  LogInfo("DeleteGraphicStore (0x%08X)", id);
  // Surfaces on the UI thread draw these items under the tree lock.
  CKTLock treeLock(g_pMainWnd != nullptr ? g_pMainWnd->GetTreeLock() : nullptr);
  DeleteItem(id);
}

void CGraphicStore::ClearGraphicStore() {
  LogInfo("ClearGraphicStore");
  // Taken before m_storeLock and held to the end of the method. Code that needs both locks must
  // take them in this order, or two threads can block each other.
  CKTLock treeLock(g_pMainWnd != nullptr ? g_pMainWnd->GetTreeLock() : nullptr);
  std::vector<CDIBDC32*> items;
  {
    CKTLock lock(&m_storeLock);
    // The list is emptied in one step under the store lock; the items are then let go from the
    // local copy, without holding that lock.
    items.swap(m_items);
    DeleteProgramsLocked();
  }
  for (CDIBDC32* item : items) {
    if (g_pMainWnd != nullptr) {
      // With a window the release is handed to the queue; without one the reference is dropped on
      // the spot.
      QueueReleaseItem(item);
    } else {
      item->Release();
    }
  }
  if (g_pMainWnd != nullptr) g_pMainWnd->ReloadGraphics();
}

// Reads id, flags, an optional position, type, length, the blob padded to four bytes and then the
// shading. The old template of the id is deleted first, so a later failure leaves the id without
// one.
void CGraphicStore::AddPrimitiveStore(CKTMSG* msg) {
  const uint32_t id = msg->ReadU32();
  if (msg->HasError()) return;
  DeletePrimitive(id);
  LogInfo("AddPrimitiveStore(0x%08X)", id);
  const uint32_t flags = msg->ReadU32();
  uint32_t x = 0;
  uint32_t y = 0;
  // Bit 0 says that x and y are in the body; without it they are not read and stay 0.
  if ((flags & 1) != 0) {
    x = msg->ReadU32();
    y = msg->ReadU32();
  }
  const uint32_t type = msg->ReadU32();
  const int32_t length = msg->ReadI32();
  if (msg->HasError()) {
    LogError("WARN: store message %d ends inside its header", msg->GetCode());
    return;
  }
  // An unexpected type is reported but does not stop the load: the blob goes to LoadPrimitive
  // either way.
  if (type != kImageQCF) ReportAssertion(__FILE__, __LINE__, 1);
  const uint8_t* blob = TakeBytes(msg, length);
  if (blob == nullptr) return;
  // Comes after DeletePrimitive, so a template being replaced has already given up its place when
  // the limit is tested.
  if (GetTemplateCount() >= kMaxTemplates) {
    LogError("Error in LoadPrimitive: %d templates already held", kMaxTemplates);
    return;
  }
  CDIBPrimitive* primitive = LoadPrimitive(blob, static_cast<size_t>(length));
  if (primitive == nullptr) {
    std::printf("Load QCF1 failed\n");
    return;
  }
  primitive->SetPlacement(id, flags, x, y);
  // TakeBytes left the cursor at the blob. The shading starts at the next multiple of four: a
  // length of 13 skips 16 bytes, a length of 16 also skips 16.
  msg->Skip((length + 3) & ~3);
  primitive->ReadShading(msg);
  // Locked only for the insertion: the template is complete before another thread can find it in
  // the list, which owns it from here on.
  CKTLock lock(&m_storeLock);
  m_templates.push_back(primitive);
}

// The caller owns the result; a primitive whose data is refused is deleted here and null comes
// back.
CDIBPrimitive* CGraphicStore::LoadPrimitive(const uint8_t* blob, size_t length) {
  CDIBPrimitive* primitive = new CDIBPrimitive();
  if (!primitive->Load(blob, length)) {
    LogError("Error in LoadPrimitive");
    delete primitive;
    return nullptr;
  }
  return primitive;
}

// Fills the cache without making an item. The length comes before the hash here, the other way
// round from AddGraphicStore.
void CGraphicStore::PushResource(CKTMSG* msg) {
  const uint32_t kind = msg->ReadU32();
  // These two fields are read only to reach the length.
  msg->ReadU32();
  msg->ReadU32();
  const int32_t length = msg->ReadI32();
  uint8_t hash[16] = {};
  msg->ReadBytesPadded(hash, 16);
  if (msg->HasError()) {
    LogError("WARN: store message %d ends inside its header", msg->GetCode());
    return;
  }
  // Stored straight from the body: a length beyond it allocates nothing.
  const uint8_t* bytes = TakeBytes(msg, length);
  if (bytes == nullptr || m_resourceManager == nullptr) return;
  // Kind 2 is filed as JPEG and 5 as PNG; any other number becomes kKindOther instead of being
  // refused.
  const int cacheKind = kind == 2   ? CResourceManager::kKindJPEG
                        : kind == 5 ? CResourceManager::kKindPNG
                                    : CResourceManager::kKindOther;
  m_resourceManager->Store(hash, cacheKind, bytes, length);
}

// The record is parsed into a new object before the lock is taken, so a refused one leaves the
// list untouched.
void CGraphicStore::LoadGLSLProgram(CKTMSG* msg) {
  auto prog = std::make_shared<CGLSLProg>();
  if (!prog->Load(msg)) {
    // The previous program of the id stays.
    LogError("WARN: GLSL program record refused");
    return;
  }
  CKTLock lock(&m_storeLock);
  // Readers holding the old record keep it until they let go.
  for (size_t i = 0; i < m_programs.size();) {
    if (std::memcmp(m_programs[i]->GetId(), prog->GetId(), 16) == 0) {
      // Erasing moves the next record into slot i, so i advances only when nothing was erased.
      // With ids A, B, B and a new B, both old ones go while i stays at 1.
      m_programs.erase(m_programs.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  m_programs.push_back(std::move(prog));
}

// Sends two messages: the first carries a zero and the hash, the second the item id. Without a
// global server neither is sent.
void CGraphicStore::ReportMissingResource(const uint8_t hash[16], uint32_t id) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG failed(0, kCodeResourceLoadFailed, 0, 0);
  failed.WriteI32(0);
  failed.WriteBytes(hash, 16);
  server->Send(&failed);
  CKTMSG missing(0, kCodeGraphicLoadFailed, 0, 0);
  missing.WriteI32(static_cast<int32_t>(id));
  server->Send(&missing);
}
