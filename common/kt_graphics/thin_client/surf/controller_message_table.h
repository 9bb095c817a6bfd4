#pragma once
// The table that finds the main window's handler of a controller message by its code:
// one row per code with its name, the fixed size of each entry, the locks it runs under,
// whether a relayed stream may deliver it, and the handler. The modules that own codes fill it, as RegisterSurfClass does for
// surface types (the surface codes of surface_router.cpp are built in); a code without a
// row is dropped. Later subsystems add rows, never a case.
#include <atomic>
#include <cstdint>

#include "ktmsg.h"
#include "surf_id_index.h"

class CKTMSG;
class CMainWndCore;
struct ControllerMessageRow;

using ControllerMessageHandler = void (*)(CMainWndCore* mainWnd, CKTMSG* msg,
                                          const ControllerMessageRow& row);

// What the dispatcher holds while the handler runs.
enum class MessageLocks : uint8_t {
  kTreeLock,  // the main window's tree lock around the whole message
  kOwnLocks,  // none: the handler takes what it needs (it waits between them)
  // As kOwnLocks; what it takes includes the tree lock (a page built outside it and linked
  // under it, an animation started under it): on the session pump's thread it is kept for
  // after a frame that holds the tree, as a tree row is.
  kOwnLocksTakingTree,
};

// Whether a message that arrived through a relayed stream (CKTMSG::IsRelayed) is handled.
// The relay host and whoever holds the stream's far end are not the controller, so only
// the codes the streams exist for are allowed; every row says which it is.
enum class Relayed : uint8_t {
  kRefused,  // dropped by the dispatcher with a log line
  kAllowed,
};

struct ControllerMessageRow {
  // Entries that are not a list of fixed-size records.
  static constexpr int kNoFixedEntry = -1;

  uint16_t code = 0;
  const char* name = "";
  // Bytes of each entry after its i32 surface id that the dispatcher's reader checks
  // before the entry is handled; kNoFixedEntry when the handler checks its own layout.
  int entryBytes = kNoFixedEntry;
  MessageLocks locks = MessageLocks::kTreeLock;
  // No default: a row states it between its locks and its handler.
  Relayed relayed;
  ControllerMessageHandler handler = nullptr;
  // The handler installs its look-ups' work bound itself, where it makes more than one:
  // a single look-up needs none (one walk is at most the tree), and the one-entry form of
  // the commonest message then costs no bound.
  bool ownWorkBound = false;
};
// For a row's ownWorkBound.
constexpr bool kOwnWorkBound = true;

// False for a row without a handler. A later row for the same code replaces the earlier.
bool RegisterControllerMessage(const ControllerMessageRow& row);
// Removes a row; a built-in surface row returns to its built-in form.
void UnregisterControllerMessage(uint16_t code);
namespace controller_message_detail {
// One row slot per 16-bit code.
constexpr int kCodeCount = 65536;
// The built table's rows by code, null until it is built: the look-up of every message is
// then one load, inline, instead of a call.
inline std::atomic<const std::atomic<const ControllerMessageRow*>*> g_rows{nullptr};
// Builds the table first.
const ControllerMessageRow* FindBuilding(int code);
}  // namespace controller_message_detail

// Null when the code has no row.
inline const ControllerMessageRow* FindControllerMessage(int code) {
  const std::atomic<const ControllerMessageRow*>* rows =
      controller_message_detail::g_rows.load(std::memory_order_acquire);
  if (rows == nullptr || static_cast<unsigned>(code) >= static_cast<unsigned>(controller_message_detail::kCodeCount)) {
    return controller_message_detail::FindBuilding(code);
  }
  return rows[code].load(std::memory_order_acquire);
}
// "<name> (<code>)" for log lines; "unnamed (<code>)" for a code without a row. The text
// lives in a per-thread buffer until the next call on the thread.
const char* ControllerMessageLabel(int code);

// Runs the row of the message's code under its locks; false for a code without a row and
// for a relayed message whose row refuses relayed delivery (logged).
bool DispatchControllerMessage(CMainWndCore* mainWnd, CKTMSG* msg);
// The same for a caller that found the row (`row` of the message's code, a tree-lock row)
// and holds the main window's tree lock: a message of a held read costs no second look-up.
// Inline: a held read's messages reach their handler without a further call.
void DropRefusedRelayed(CKTMSG* msg);
// RunHeldTreeRow is its handler's run alone, for a caller that has already applied the
// row's relayed rule to the message.
inline void RunHeldTreeRow(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow& row) {
  msg->Rewind();
  // Inside another message's handler (a nested pump) its bound, perhaps spent, would be
  // charged: this message gets a bound of its own.
  if (row.ownWorkBound && surf_work_detail::t_bound == nullptr) {
    row.handler(mainWnd, msg, row);
    return;
  }
  CSurfWorkBound workBound(msg->GetCode(), kSurfWorkPerMessage);
  row.handler(mainWnd, msg, row);
}
inline bool DispatchHeldTreeRow(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow& row) {
  if (msg->IsRelayed() && row.relayed != Relayed::kAllowed) {
    DropRefusedRelayed(msg);
    return false;
  }
  RunHeldTreeRow(mainWnd, msg, row);
  return true;
}
