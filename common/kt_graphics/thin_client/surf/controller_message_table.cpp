#include "controller_message_table.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <mutex>

#include "graphstore.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "surf_id_index.h"
#include "session_messages.h"
#include "surface_router.h"

namespace {

using controller_message_detail::kCodeCount;

// Rows are looked up on every dispatching thread without a lock; registrations copy the
// row into storage that lives as long as the program, so a replaced row stays readable by
// a dispatch that found it just before.
struct Table {
  std::atomic<const ControllerMessageRow*> byCode[kCodeCount] = {};
  std::mutex registerMutex;
  std::deque<ControllerMessageRow> storage;

  Table() {
    for (const auto rowsOf : {SurfaceMessageRows, GraphicStoreMessageRows, SessionMessageRows}) {
      int count = 0;
      const ControllerMessageRow* rows = rowsOf(&count);
      for (int i = 0; i < count; ++i) byCode[rows[i].code].store(&rows[i]);
    }
  }
};

Table& TheTable() {
  static Table* table = [] {
    Table* built = new Table();  // never freed: dispatch threads may outlive exit
    controller_message_detail::g_rows.store(built->byCode, std::memory_order_release);
    return built;
  }();
  return *table;
}

const ControllerMessageRow* BuiltInRow(uint16_t code) {
  for (const auto rowsOf : {SurfaceMessageRows, GraphicStoreMessageRows, SessionMessageRows}) {
    int count = 0;
    const ControllerMessageRow* rows = rowsOf(&count);
    for (int i = 0; i < count; ++i) {
      if (rows[i].code == code) return &rows[i];
    }
  }
  return nullptr;
}

}  // namespace

bool RegisterControllerMessage(const ControllerMessageRow& row) {
  if (row.handler == nullptr) return false;
  Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.registerMutex);
  table.storage.push_back(row);
  table.byCode[row.code].store(&table.storage.back());
  return true;
}

void UnregisterControllerMessage(uint16_t code) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> hold(table.registerMutex);
  table.byCode[code].store(BuiltInRow(code));
}

const ControllerMessageRow* controller_message_detail::FindBuilding(int code) {
  if (code < 0 || code >= kCodeCount) return nullptr;
  return TheTable().byCode[code].load(std::memory_order_acquire);
}

const char* ControllerMessageLabel(int code) {
  thread_local char label[96];
  const ControllerMessageRow* row = FindControllerMessage(code);
  std::snprintf(label, sizeof label, "%s (%d)", row != nullptr ? row->name : "unnamed", code);
  return label;
}

void DropRefusedRelayed(CKTMSG* msg) {
  LogError("relayed %s dropped: only the controller may send it", ControllerMessageLabel(msg->GetCode()));
}

bool DispatchControllerMessage(CMainWndCore* mainWnd, CKTMSG* msg) {
  if (mainWnd == nullptr || msg == nullptr) return false;
  const ControllerMessageRow* row = FindControllerMessage(msg->GetCode());
  if (row == nullptr) return false;
  // The tree lock first, the animation or timer lock inside it: the UI thread walks, draws
  // and deletes under the same lock. The worker holds it over a run of its batch: each
  // message then re-enters nothing.
  CKTCritical* tree = row->locks == MessageLocks::kTreeLock ? mainWnd->GetTreeLock() : nullptr;
  if (tree != nullptr && tree->IsHeldByCurrentThread()) return DispatchHeldTreeRow(mainWnd, msg, *row);
  if (msg->IsRelayed() && row->relayed != Relayed::kAllowed) {
    DropRefusedRelayed(msg);
    return false;
  }
  if (tree == nullptr) {
    msg->Rewind();
    // However many entries a message holds, its look-ups share one bound.
    CSurfWorkBound workBound(msg->GetCode(), kSurfWorkPerMessage);
    row->handler(mainWnd, msg, *row);
    return true;
  }
  CKTLock treeLock(tree);
  RunHeldTreeRow(mainWnd, msg, *row);
  return true;
}
