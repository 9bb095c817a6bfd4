// The main window's registries and services: periodic tasks, main-thread procedures, the
// focused field and key routing, frame listeners, text-fit groups and the press mark.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "anim_test_clock.h"
#include "key_event_handler.h"
#include "main_thread_proc.h"
#include "mainwnd_core.h"
#include "mainwnd_keys.h"
#include "test_support.h"
#include "text_fit_binding.h"

namespace {

using surftest::ClockedWindow;

// Stands in for an edit field: the binding maps fake field pointers to these.
class RecordingHandler : public CKeyEventHandler {
 public:
  void SetFocus() override { calls.push_back("focus"); }
  void KillFocus() override { calls.push_back("blur"); }
  void OnKeyDown(int key, int modifiers) override {
    // The text is compared literally with KeyCase::call, so the key code comes first and the
    // modifiers second, both in decimal: 'X' with shift is recorded as "down 88 1".
    calls.push_back("down " + std::to_string(key) + " " + std::to_string(modifiers));
  }
  void OnChar(int character, int modifiers) override {
    calls.push_back("char " + std::to_string(character) + " " + std::to_string(modifiers));
  }
  void OnClipboardCommand(int command) override {
    calls.push_back("clip " + std::to_string(command));
  }
  std::vector<std::string> calls;
};

// The address of a handler doubles as the identity of a fake edit field, and its index selects the
// matching entry in g_surfaces. Both arrays are global and shared by the tests of the fixture.
RecordingHandler g_handlers[2];
CSurf* g_surfaces[2] = {nullptr, nullptr};

// The result is no real CSurfEditText and must not be dereferenced as one. The binding's functions
// cast it back to RecordingHandler before use.
CSurfEditText* FakeEdit(int i) {
  return reinterpret_cast<CSurfEditText*>(&g_handlers[i]);
}

class MainWndServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handlers outlive each test, so calls recorded by an earlier one would otherwise show up
    // here.
    for (auto& h : g_handlers) h.calls.clear();
    EditTextBinding binding;
    // The pointer goes back to its true type first; only then can the conversion to the base class
    // be a proper static_cast.
    binding.keyHandler = [](CSurfEditText* e) { return static_cast<CKeyEventHandler*>(
                                                    reinterpret_cast<RecordingHandler*>(e)); };
    // Subtracting the array start turns the fake field into its index, so FakeEdit(1) yields
    // g_surfaces[1]. That is null unless a test has set it.
    binding.surface = [](CSurfEditText* e) {
      return g_surfaces[reinterpret_cast<RecordingHandler*>(e) - g_handlers];
    };
    SetEditTextBinding(binding);
  }
  // Puts a default binding back, so that no later code reaches these fakes, and forgets the
  // surface pointers without deleting the surfaces.
  void TearDown() override {
    SetEditTextBinding(EditTextBinding());
    g_surfaces[0] = g_surfaces[1] = nullptr;
  }
  ClockedWindow env;
};

TEST_F(MainWndServicesTest, PeriodicTasksKeepTheShortestInterval) {
  int a = 0, b = 0;
  env.wnd->AddPeriodicTask(&a, 40);
  env.wnd->AddPeriodicTask(&b, 16);
  env.wnd->AddPeriodicTask(&b, 25);
  EXPECT_EQ(env.wnd->GetShortestTaskInterval(), 16);
  env.wnd->RemovePeriodicTask(&b);  // both of its entries
  // b was registered with 16 and with 25. If one of its entries had survived, the answer would be
  // 16 or 25 instead of 40.
  EXPECT_EQ(env.wnd->GetShortestTaskInterval(), 40);
  env.wnd->RemovePeriodicTask(&b);  // absent: no failure
  env.wnd->RemovePeriodicTask(&a);
  EXPECT_EQ(env.wnd->GetShortestTaskInterval(), 0);
  int many[65];
  // The intervals fall from 100 to 36. The 64th task has 100 - 63 = 37 and the last one 100 - 64 =
  // 36, so a shortest interval of 37 shows that the table holds 64 entries.
  for (int i = 0; i < 65; ++i) env.wnd->AddPeriodicTask(&many[i], 100 - i);
  EXPECT_EQ(env.wnd->GetShortestTaskInterval(), 37);  // the 65th (35 ms) was refused
  // Also removes the task that was never accepted, which must do no harm. The window outlives the
  // local array, so its addresses have to leave the table here.
  for (int i = 0; i < 65; ++i) env.wnd->RemovePeriodicTask(&many[i]);
  EXPECT_EQ(env.wnd->GetShortestTaskInterval(), 0);
}

// Appends its id to a shared list, so the list shows which procedures ran and in what order. The
// list must live until the queue has run or been cancelled.
class CountingProc : public CMainThreadProc {
 public:
  explicit CountingProc(std::vector<int>* order, int id, CMainWndCore* requeue = nullptr)
      : order_(order), id_(id), requeue_(requeue) {}
  void Run() override {
    order_->push_back(id_);
    // The new procedure gets no window of its own, so the chain ends after one step: 1 queues 101,
    // and 101 queues nothing. The OrDrop form is needed because no pointer is kept here with which
    // to delete a refused procedure.
    if (requeue_ != nullptr) requeue_->QueueMainThreadProcOrDrop(new CountingProc(order_, id_ + 100));
  }

 private:
  std::vector<int>* order_;
  int id_;
  CMainWndCore* requeue_;
};

TEST_F(MainWndServicesTest, ProcedureQueueRunsInOrderAndRefusesTheNinth) {
  std::vector<int> order;
  // The first procedure queues another while it runs; together with the seven below it fills the
  // queue's eight places.
  ASSERT_TRUE(env.wnd->QueueMainThreadProc(new CountingProc(&order, 1, env.wnd)));
  for (int i = 2; i <= 8; ++i) {
    ASSERT_TRUE(env.wnd->QueueMainThreadProc(new CountingProc(&order, i)));
  }
  // Lives on the stack, so the queue must neither keep nor delete it. A plain QueueMainThreadProc
  // leaves a refused procedure with its caller, unlike the OrDrop form.
  CountingProc ninth(&order, 9);
  EXPECT_FALSE(env.wnd->QueueMainThreadProc(&ninth));  // stays the caller's
  EXPECT_FALSE(env.wnd->QueueMainThreadProc(nullptr));
  env.wnd->RunMainThreadProcs();
  // The procedure queued by the first found the queue full; the run drained it.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  order.clear();
  // With a single entry there is room for 101. Before, the eight places still counted as taken
  // while the first procedure ran, so its 101 was dropped.
  ASSERT_TRUE(env.wnd->QueueMainThreadProc(new CountingProc(&order, 1, env.wnd)));
  env.wnd->RunMainThreadProcs();
  EXPECT_EQ(order, (std::vector<int>{1, 101}));  // queued while running: same pass
}

// Counts its own destruction and fails the test if it is ever run, so it suits procedures that are
// expected to be refused or cancelled.
class DeletionProc : public CMainThreadProc {
 public:
  explicit DeletionProc(int* deleted) : deleted_(deleted) {}
  ~DeletionProc() override { ++*deleted_; }
  void Run() override { ADD_FAILURE() << "a cancelled procedure ran"; }

 private:
  int* deleted_;
};

// A procedure made for the queue and refused by a full one is deleted, not left behind (the
// configurator's title procedure leaked at every system-settings message beyond the eighth
// while the UI thread was busy).
TEST_F(MainWndServicesTest, ARefusedOwnedProcedureIsDeleted) {
  int deleted = 0;
  // Fills the eight places; nothing is deleted yet, so the count of 1 below comes from the refused
  // ninth alone.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(env.wnd->QueueMainThreadProcOrDrop(new DeletionProc(&deleted)));
  EXPECT_FALSE(env.wnd->QueueMainThreadProcOrDrop(new DeletionProc(&deleted)));
  EXPECT_EQ(deleted, 1);
  env.wnd->CancelProcs();
  // The one refused earlier plus the eight that were still queued.
  EXPECT_EQ(deleted, 9);
}

TEST_F(MainWndServicesTest, CancelDropsQueuedProceduresAndWaitsEnd) {
  EXPECT_TRUE(env.wnd->WaitProcs(0));  // nothing queued
  int deleted = 0;
  ASSERT_TRUE(env.wnd->QueueMainThreadProc(new DeletionProc(&deleted)));
  ASSERT_TRUE(env.wnd->QueueMainThreadProc(new DeletionProc(&deleted)));
  // With a timeout of 0 the call only reports whether the queue is empty; it neither runs nor
  // removes the two procedures.
  EXPECT_FALSE(env.wnd->WaitProcs(0));  // still queued, no time to wait
  env.wnd->CancelProcs();
  EXPECT_EQ(deleted, 2);
  EXPECT_TRUE(env.wnd->WaitProcs(0));
  env.wnd->RunMainThreadProcs();  // nothing left to run
}

TEST_F(MainWndServicesTest, FocusMovesAndPostedChangesRunOnTheUiThread) {
  env.wnd->SetFocusEditText(FakeEdit(0));
  // Setting the same field again is no change, so the field is not blurred. The empty list also
  // shows that SetFocusEditText does not call the new field's SetFocus.
  env.wnd->SetFocusEditText(FakeEdit(0));
  EXPECT_TRUE(g_handlers[0].calls.empty());
  env.wnd->SetFocusEditText(FakeEdit(1));
  EXPECT_EQ(g_handlers[0].calls, (std::vector<std::string>{"blur"}));
  EXPECT_EQ(env.wnd->GetFocusEditText(), FakeEdit(1));

  env.wnd->PostFocusEditText(FakeEdit(0));
  env.wnd->PostBlurEditText(FakeEdit(1));
  env.wnd->PostBlurEditText(FakeEdit(0));
  // The posted changes have only been queued: field 0 still has just the blur from the direct move
  // to field 1.
  EXPECT_EQ(g_handlers[0].calls.size(), 1u);
  // A field deleted before the queue runs is told nothing and loses the focus.
  g_surfaces[0] = new CSurf(env.wnd, 5, CKTRect(), CKTRect(), 0);
  env.wnd->AddChild(g_surfaces[0]);
  // The fake field is tied to this surface only through the binding, so g_surfaces[0] has to be
  // set before OnEditTextDeleted looks for it.
  g_surfaces[0]->SetTimer(100, 1, 0);
  g_surfaces[0]->SetTimer(100, 1, 1);
  env.wnd->OnEditTextDeleted(FakeEdit(0));
  env.wnd->RunMainThreadProcs();
  EXPECT_EQ(g_handlers[0].calls, (std::vector<std::string>{"blur"}));
  // Of the three posted changes only the blur of field 1 is left, as the other two named the
  // deleted field 0.
  EXPECT_EQ(g_handlers[1].calls, (std::vector<std::string>{"blur"}));
  // A posted blur calls the field's KillFocus but leaves it registered as the focused field;
  // deleting the field is what resets the pointer to null.
  EXPECT_EQ(env.wnd->GetFocusEditText(), FakeEdit(1));
  env.wnd->OnEditTextDeleted(FakeEdit(1));
  EXPECT_EQ(env.wnd->GetFocusEditText(), nullptr);
  // Its timer 0 went; timer 1 still runs.
  EXPECT_EQ(env.wnd->CheckTimers(), 100u);
}

struct KeyCase {
  const char* why;
  KtKeyEvent::Kind kind;
  uint32_t code;
  // The rows fill these six flags by position, so a new or moved flag changes the meaning of every
  // row. shift stands for either shift key, leftShift for the left one alone.
  bool shift, leftShift, leftCtrl, rightAlt, textEntry, focused;
  KeyRoute route;
  const char* call;  // what the focused field received, "" for nothing
};

TEST_F(MainWndServicesTest, KeyRouting) {
  using K = KtKeyEvent;
  // In the modifiers shift adds 1 and ctrl adds 2. Key presses count either shift key, characters
  // only the left one, and right alt cancels ctrl. Ctrl with A, C or V becomes a clipboard
  // command, also with shift held. The arrows 0x26 and 0x28 become wheel steps even with a focused
  // field, and Enter (13) goes to an open text entry before the field.
  const KeyCase cases[] = {
      {"plain key", K::kKeyDown, 'X', false, false, false, false, false, true, KeyRoute::kToField, "down 88 0"},
      {"right shift counts", K::kKeyDown, 'X', true, false, false, false, false, true, KeyRoute::kToField, "down 88 1"},
      {"ctrl", K::kKeyDown, 0x25, false, false, true, false, false, true, KeyRoute::kToField, "down 37 2"},
      {"AltGr hides ctrl", K::kKeyDown, 'E', false, false, true, true, false, true, KeyRoute::kToField, "down 69 0"},
      {"ctrl A", K::kKeyDown, 'A', false, false, true, false, false, true, KeyRoute::kToField, "clip 1"},
      {"ctrl C", K::kKeyDown, 'C', false, false, true, false, false, true, KeyRoute::kToField, "clip 3"},
      {"ctrl V", K::kKeyDown, 'V', true, true, true, false, false, true, KeyRoute::kToField, "clip 4"},
      {"ctrl V without field", K::kKeyDown, 'V', false, false, true, false, false, false, KeyRoute::kIgnored, ""},
      {"up is a wheel step", K::kKeyDown, 0x26, false, false, false, false, false, true, KeyRoute::kWheelUp, ""},
      {"down is a wheel step", K::kKeyDown, 0x28, false, false, false, false, false, true, KeyRoute::kWheelDown, ""},
      {"no field", K::kKeyDown, 'X', false, false, false, false, false, false, KeyRoute::kIgnored, ""},
      {"entry without field", K::kKeyDown, 'X', false, false, false, false, true, false, KeyRoute::kToTextEntry, ""},
      {"entry with field", K::kKeyDown, 'X', false, false, false, false, true, true, KeyRoute::kToField, "down 88 0"},
      {"char", K::kChar, 'x', true, true, false, false, false, true, KeyRoute::kToField, "char 120 1"},
      {"char right shift only", K::kChar, 'X', true, false, false, false, false, true, KeyRoute::kToField, "char 88 0"},
      {"char ctrl", K::kChar, 1, false, false, true, false, false, true, KeyRoute::kToField, "char 1 2"},
      {"enter to open entry", K::kChar, 13, false, false, false, false, true, true, KeyRoute::kToTextEntry, ""},
      {"char to entry", K::kChar, 'x', false, false, false, false, true, false, KeyRoute::kToTextEntry, ""},
      {"char to field over entry", K::kChar, 'x', false, false, false, false, true, true, KeyRoute::kToField, "char 120 0"},
      {"char no field", K::kChar, 'x', false, false, false, false, false, false, KeyRoute::kIgnored, ""},
      {"ctrl C release to entry", K::kKeyUp, 'C', false, false, true, false, true, true, KeyRoute::kToTextEntry, ""},
      {"release without entry", K::kKeyUp, 'C', false, false, true, false, false, true, KeyRoute::kIgnored, ""},
      {"plain release", K::kKeyUp, 'X', false, false, false, false, true, true, KeyRoute::kIgnored, ""},
  };
  for (const KeyCase& c : cases) {
    g_handlers[0].calls.clear();
    env.wnd->SetFocusEditText(c.focused ? FakeEdit(0) : nullptr);
    // Moving the focus to null blurs the field focused by the previous row, and that call must not
    // count as a result of this row's key.
    g_handlers[0].calls.clear();
    KtKeyEvent key;
    key.kind = c.kind;
    key.code = c.code;
    key.shiftDown = c.shift;
    key.leftShiftDown = c.leftShift;
    key.leftCtrlDown = c.leftCtrl;
    key.rightAltDown = c.rightAlt;
    key.textEntryOpen = c.textEntry;
    EXPECT_EQ(RouteKeyEvent(env.wnd, key), c.route) << c.why;
    std::vector<std::string> expected;
    // An empty text means that no call is expected at all; pushing it would demand one call with
    // an empty record.
    if (c.call[0] != 0) expected.push_back(c.call);
    EXPECT_EQ(g_handlers[0].calls, expected) << c.why;
  }
}

TEST_F(MainWndServicesTest, FrameListenersHoldThirtyTwo) {
  std::vector<CSurf*> surfs;
  for (int i = 0; i < 33; ++i) {
    surfs.push_back(new CSurf(env.wnd, 100 + i, CKTRect(), CKTRect(), 0));
    env.wnd->AddFrameListener(surfs.back());
  }
  EXPECT_EQ(env.wnd->GetFrameListenerCount(), 32) << "the 33rd is refused";
  EXPECT_EQ(env.wnd->GetFrameListener(31), surfs[31]);
  env.wnd->AddFrameListener(nullptr);
  EXPECT_EQ(env.wnd->GetFrameListenerCount(), 32);
  env.wnd->RemoveFrameListener(surfs[32]);  // never added
  EXPECT_EQ(env.wnd->GetFrameListenerCount(), 32);
  env.wnd->RemoveFrameListener(surfs[0]);
  env.wnd->AddFrameListener(surfs[1]);
  // Removing surfs[0] left 31 entries and the second surfs[1] made it 32, so surfs[32] is refused
  // once more.
  env.wnd->AddFrameListener(surfs[32]);  // 31 + 1 duplicate: full again
  EXPECT_EQ(env.wnd->GetFrameListenerCount(), 32);
  EXPECT_EQ(env.wnd->GetFrameListener(31), surfs[1]) << "a duplicate is appended";
  env.wnd->RemoveFrameListener(surfs[1]);  // both entries
  EXPECT_EQ(env.wnd->GetFrameListenerCount(), 30);
  // surfs[1] stood at index 0 and at index 31. Both are gone, 32 - 2 = 30, and the others moved up
  // in their old order.
  EXPECT_EQ(env.wnd->GetFrameListener(0), surfs[2]);
  // Covers surfs[2] to surfs[32]; the last was never accepted, so 31 calls remove 30 entries.
  for (int i = 0; i < 31; ++i) env.wnd->RemoveFrameListener(surfs[i + 2]);
  EXPECT_EQ(env.wnd->GetFrameListenerCount(), 0);
  // Deleted only after the list is empty, so the window keeps no pointer to a dead surface.
  for (CSurf* s : surfs) delete s;
}

// The first index is the layout, 0 or 1, and the key is the address of a fake text. g_fit holds
// the size each member would get alone, g_fitted the size the group gave it.
std::map<const void*, int> g_fit[2];
std::map<const void*, int> g_fitted[2];

TEST_F(MainWndServicesTest, TextGroupsShareTheSmallestFit) {
  // The fake's input carries the member's two fits.
  TextFitBinding binding;
  binding.describe = [](CSurfText* t, TextFitInput* in) {
    in->width[0] = g_fit[0][t];
    in->width[1] = g_fit[1][t];
  };
  // No text is measured: the fit that describe stored as a width is handed straight back as the
  // font size.
  binding.fitFontSize = [](const TextFitInput& in, int layout, TextFitMeasurer*) { return in.width[layout]; };
  binding.setFittedSizes = [](CSurfText* t, const TextFitInput&, const int sizes[2]) {
    g_fitted[0][t] = sizes[0];
    g_fitted[1][t] = sizes[1];
  };
  SetTextFitBinding(binding);
  int texts[3];
  const int sizes[3] = {18, 14, 16};
  for (int i = 0; i < 3; ++i) {
    g_fit[0][&texts[i]] = sizes[i];
    // The second layout gets 12, 16 and 14. The minima thus come from different members, 14 from
    // the second text and 12 from the first, which shows that each layout is reduced on its own.
    g_fit[1][&texts[i]] = 30 - sizes[i];
    env.wnd->AddToTextGroup(0x20000, reinterpret_cast<CSurfText*>(&texts[i]));
  }
  env.wnd->AddToTextGroup(0x50000, reinterpret_cast<CSurfText*>(&texts[0]));  // no such group
  env.wnd->ApplyTextGroup(0x20000);
  // The sizes may arrive after ApplyTextGroup has returned, so they are read only once the wait
  // has succeeded.
  ASSERT_TRUE(env.wnd->WaitTextFits(kttest::ScaledMs(10000)));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g_fitted[0][&texts[i]], 14);
    EXPECT_EQ(g_fitted[1][&texts[i]], 12);
  }
  // Without this the sizes of the first apply would hide whether the second one wrote anything.
  g_fitted[0].clear();
  env.wnd->ApplyTextGroup(0x20000);  // emptied by the first apply
  ASSERT_TRUE(env.wnd->WaitTextFits(kttest::ScaledMs(10000)));
  EXPECT_TRUE(g_fitted[0].empty());
  env.wnd->AddToTextGroup(0x40000, reinterpret_cast<CSurfText*>(&texts[0]));
  // The reset takes the member out again, so the apply after it finds nothing to fit.
  env.wnd->ResetTextGroup(0x40000);
  env.wnd->ApplyTextGroup(0x40000);
  ASSERT_TRUE(env.wnd->WaitTextFits(kttest::ScaledMs(10000)));
  EXPECT_TRUE(g_fitted[0].empty());
  // TearDown resets only the edit field binding, so this one has to be undone here.
  SetTextFitBinding(TextFitBinding());
}

// The buttons' press guard is the user-activity pair: closed for 5000 ms after the last
// mark, open from 5001 ms on, and a cleared guard stays open.
TEST_F(MainWndServicesTest, PressGuardHoldsForFiveSecondsAfterTheLastMark) {
  EXPECT_FALSE(env.wnd->IsUserActive());
  env.wnd->NoteUserActivity();
  env.clock.Advance(4999);
  EXPECT_TRUE(env.wnd->IsUserActive());
  env.wnd->NoteUserActivity();  // takes the new time
  // This is 9999 ms after the first mark but exactly 5000 after the second, so the guard still
  // holds; one more millisecond opens it.
  env.clock.Advance(5000);
  EXPECT_TRUE(env.wnd->IsUserActive());
  env.clock.Advance(1);
  EXPECT_FALSE(env.wnd->IsUserActive());
  // The clock now stands 1001 ms after the last mark, which by time alone would count as active
  // again. The call that found the guard expired has cleared the mark, so asking can change the
  // state.
  env.clock.Advance(-4000);  // cleared: stays open
  EXPECT_FALSE(env.wnd->IsUserActive());
}

// A new window starts at 50. SetVolume limits the value to 0 to 100 before storing it, so -5 reads
// back as 0 and 400 as 100.
TEST_F(MainWndServicesTest, CoreVolumeIsStoredClamped) {
  EXPECT_EQ(env.wnd->GetVolume(0), 50);
  for (const auto& c : {std::pair<int, int>{30, 30}, {-5, 0}, {400, 100}}) {
    env.wnd->SetVolume(0, c.first);
    EXPECT_EQ(env.wnd->GetVolume(0), c.second) << c.first;
  }
}

}  // namespace
