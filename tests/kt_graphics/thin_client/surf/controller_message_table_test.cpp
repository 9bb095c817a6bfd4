// The controller-message table: rows added by a module run under the locks they name, a
// code without a row is dropped, a replaced built-in row comes back, logs name codes, and
// a relayed stream reaches only the rows that allow it.
#include <gtest/gtest.h>

#include <string>

#include "controller_message_table.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "report_capture.h"
#include "surf_codes.h"
#include "session_messages.h"
#include "surface_router.h"

namespace {

constexpr uint16_t kUnroutedCode = 20157;  // a code without effect: no module registers it

// What the handler saw while it ran. It is copied to a global because the handler is a plain
// function and has nowhere else to leave its findings.
struct Seen {
  int calls = 0;
  bool treeLockHeld = false;
  int entryBytes = 0;
  int firstField = 0;
};
Seen g_seen;

// The lock has to be checked in here, on the thread that runs the handler: once the dispatch has
// returned, a lock taken by the dispatcher could no longer be observed.
void Record(CMainWndCore* mainWnd, CKTMSG* msg, const ControllerMessageRow& row) {
  ++g_seen.calls;
  g_seen.treeLockHeld = mainWnd->GetTreeLock()->IsHeldByCurrentThread();
  g_seen.entryBytes = row.entryBytes;
  g_seen.firstField = msg->ReadI32();  // the dispatcher rewinds before the handler
}

class ControllerMessageTableTest : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = Seen(); }
  // Registered rows belong to a table outside the fixture and would leak into later tests. This
  // also runs after a failed assertion, and unregistering a code whose row is already gone must do
  // no harm.
  void TearDown() override {
    UnregisterControllerMessage(kUnroutedCode);
    UnregisterControllerMessage(kCodeClearSubSurfaces);
  }
  // A message of `code` holding one i32, its cursor moved past it as a reader would.
  static CKTMSG Message(uint16_t code, int value) {
    // The cursor is left at the end on purpose. If the dispatcher did not rewind, Record could not
    // read back the value written here.
    CKTMSG msg(0, code, 0, 0);
    msg.WriteI32(value);
    msg.Rewind();
    msg.ReadI32();
    return msg;
  }
  CMainWndCore wnd{CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0};
};

// Runs one code through its whole life for each kind of locking: no row, a row that handles it,
// and no row again. The same message object is dispatched several times, so each dispatch has to
// start from its first field by itself.
TEST_F(ControllerMessageTableTest, AddedRowsRunUnderTheirLocksAndUnknownCodesAreDropped) {
  const struct {
    MessageLocks locks;
    bool treeLockHeld;
    const char* why;
  } cases[] = {
      {MessageLocks::kTreeLock, true, "the dispatcher holds the tree lock"},
      {MessageLocks::kOwnLocks, false, "the handler takes its own locks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    g_seen = Seen();
    CKTMSG msg = Message(kUnroutedCode, 77);
    ASSERT_FALSE(DispatchControllerMessage(&wnd, &msg)) << "no row yet: dropped";
    EXPECT_EQ(g_seen.calls, 0);
    ASSERT_TRUE(RegisterControllerMessage(
        {kUnroutedCode, "Unrouted", 8, c.locks, Relayed::kRefused, Record}));
    // Goes in through the window instead of calling the dispatcher, which shows that both end at
    // the same registered row.
    wnd.HandleControllerMessage(&msg);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.treeLockHeld, c.treeLockHeld);
    EXPECT_EQ(g_seen.entryBytes, 8);
    EXPECT_EQ(g_seen.firstField, 77);
    EXPECT_FALSE(IsSurfaceMessageCode(kUnroutedCode)) << "a shell row is not a surface code";
    // Having a row in the table is not enough for the surface router: it refuses the code without
    // running the handler, so the count stays at 1.
    EXPECT_FALSE(RouteSurfaceMessage(&wnd, &msg));
    EXPECT_EQ(g_seen.calls, 1);
    // The next round begins by expecting the code to be dropped, so the row must go before the
    // loop turns.
    UnregisterControllerMessage(kUnroutedCode);
    ASSERT_FALSE(DispatchControllerMessage(&wnd, &msg));
    EXPECT_EQ(g_seen.calls, 1);
  }
  EXPECT_FALSE(RegisterControllerMessage({kUnroutedCode, "Nothing", 0, MessageLocks::kTreeLock,
                                          Relayed::kRefused, nullptr}))
      << "a row without a handler is refused";
  EXPECT_EQ(FindControllerMessage(kUnroutedCode), nullptr);
  // The lookup takes a wider integer than the 16-bit codes. These are the values just outside the
  // range; cut to 16 bits they would become 65535 and 0 and could match a real row.
  EXPECT_EQ(FindControllerMessage(-1), nullptr);
  EXPECT_EQ(FindControllerMessage(65536), nullptr);
}

TEST_F(ControllerMessageTableTest, ReplacedBuiltInRowReturnsAndLabelsNameCodes) {
  // The pointer is kept across the replacement and compared afterwards: getting the same address
  // back shows that the built-in row was only covered, not overwritten.
  const ControllerMessageRow* builtIn = FindControllerMessage(kCodeClearSubSurfaces);
  ASSERT_NE(builtIn, nullptr);
  EXPECT_STREQ(builtIn->name, "ClearSubSurfaces");
  ASSERT_TRUE(RegisterControllerMessage(
      {kCodeClearSubSurfaces, "Replacement", 0, MessageLocks::kTreeLock, Relayed::kRefused,
       Record}));
  CKTMSG msg = Message(kCodeClearSubSurfaces, 5);
  // The code still counts as a surface code with its replacement in place, so the router accepts
  // it and runs the new handler.
  EXPECT_TRUE(RouteSurfaceMessage(&wnd, &msg));
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_STREQ(ControllerMessageLabel(kCodeClearSubSurfaces), "Replacement (20116)");
  UnregisterControllerMessage(kCodeClearSubSurfaces);
  EXPECT_EQ(FindControllerMessage(kCodeClearSubSurfaces), builtIn);
  EXPECT_STREQ(ControllerMessageLabel(kCodeClearSubSurfaces), "ClearSubSurfaces (20116)");
  EXPECT_STREQ(ControllerMessageLabel(kUnroutedCode), "unnamed (20157)");
}

// Tries each pairing of the row's permission with the message's mark. Only a marked message
// meeting a row that refuses relayed ones is dropped; an unmarked message passes either way.
TEST_F(ControllerMessageTableTest, RelayedMessagesReachOnlyRowsThatAllowThem) {
  const struct {
    Relayed relayed;
    bool markedRelayed;
    bool handled;
    const char* why;
  } cases[] = {
      {Relayed::kRefused, false, true, "the controller's own message"},
      {Relayed::kRefused, true, false, "a relay host or the stream's far end sent it"},
      {Relayed::kAllowed, false, true, "the controller's own message"},
      {Relayed::kAllowed, true, true, "a code the streams carry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    g_seen = Seen();
    // A fresh capture for each round keeps the drop logged in the second round from being found in
    // the later ones.
    kttest::ReportCapture logs;
    // The row from the round before is still there; registering the same code again succeeds and
    // puts the new permission in its place.
    ASSERT_TRUE(RegisterControllerMessage(
        {kUnroutedCode, "Unrouted", 8, MessageLocks::kTreeLock, c.relayed, Record}));
    CKTMSG msg = Message(kUnroutedCode, 77);
    msg.SetRelayed(c.markedRelayed);
    EXPECT_EQ(DispatchControllerMessage(&wnd, &msg), c.handled);
    EXPECT_EQ(g_seen.calls, c.handled ? 1 : 0);
    EXPECT_EQ(logs.LogContains("relayed Unrouted (20157) dropped"), !c.handled);
  }
}

// Compares both ways over the three built-in tables: the surface content row must allow relayed
// messages and every other row must refuse them. A new row that allows them fails here until this
// rule is changed as well.
TEST(ControllerMessageRows, OnlyStreamContentMayArriveRelayed) {
  for (const auto rowsOf : {SurfaceMessageRows, GraphicStoreMessageRows, SessionMessageRows}) {
    int count = 0;
    const ControllerMessageRow* rows = rowsOf(&count);
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(rows[i].name);
      EXPECT_EQ(rows[i].relayed == Relayed::kAllowed, rows[i].code == kCodeUpdateSurfaceContent);
    }
  }
}

TEST(GraphicStoreMessageRows, TheStoreCodesAreRowsThatTakeTheirOwnLocks) {
  int count = 0;
  const ControllerMessageRow* rows = GraphicStoreMessageRows(&count);
  // The exact count means that adding or removing a store row requires a change here too.
  ASSERT_EQ(count, 10);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].code);
    EXPECT_TRUE(IsGraphicStoreCode(rows[i].code));
    EXPECT_FALSE(IsSurfaceMessageCode(rows[i].code));
    // Comparing addresses shows that the lookup returns this very row, not another one registered
    // under the same code.
    EXPECT_EQ(FindControllerMessage(rows[i].code), &rows[i]);
    EXPECT_EQ(rows[i].locks, MessageLocks::kOwnLocks) << "the store locks where items leave";
  }
}

TEST(SurfaceMessageRows, EveryBuiltInRowIsASurfaceCodeWithANameAndAHandler) {
  int count = 0;
  const ControllerMessageRow* rows = SurfaceMessageRows(&count);
  ASSERT_EQ(count, 30);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].code);
    EXPECT_TRUE(IsSurfaceMessageCode(rows[i].code));
    EXPECT_NE(rows[i].handler, nullptr);
    EXPECT_NE(std::string(rows[i].name), "");
    // Each row is compared with those before it, so every pair is checked once. With two rows for
    // one code, a lookup by code could return only one of them.
    for (int j = 0; j < i; ++j) EXPECT_NE(rows[i].code, rows[j].code) << "one row per code";
  }
}

}  // namespace
