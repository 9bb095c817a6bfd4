// The shell-services record: one call installs what is set and keeps what is not; clearing
// restores the defaults and releases only what the install made.
#include "shell_services.h"

#include <gtest/gtest.h>

#include "fontserver.h"
#include "ktmsg.h"
#include "ktserver.h"
#include "ktticks.h"
#include "mainwnd_core.h"
#include "mainwnd_receiver.h"
#include "socketsink.h"
#include "stringlib.h"
#include "surf_codes.h"
#include "ui_thread.h"

namespace {

int g_reports = 0;
// Stands in for the assertion sender and only counts, so a test can see that KT_ASSERT reached the
// installed hook.
bool CountReport(const CKTString&) {
  ++g_reports;
  return true;
}

class NamedServer : public CFontServer {
 public:
  NamedServer() { type_ = kTypeFreeType; }
};
CFontServer* MakeNamed() { return new NamedServer(); }

// A clock that stands still at 4242, so one call of GetTickCount shows whether the installed
// source is in use.
struct Stamp : platform::TickSource {
  uint32_t TickCount() override { return 4242; }
  int64_t PerfCounter() override { return 0; }
  int64_t PerfFrequency() override { return 10000000; }
  void Sleep(uint32_t) override {}
};

TEST(ShellServices, OneCallInstallsWhatIsSetAndClearRestoresTheDefaults) {
  // The services are shared by the whole process, so the test first drops whatever an earlier one
  // may have installed.
  ClearShellServices();
  ASSERT_EQ(GetStringLib(), nullptr);
  CKTServer session;  // installs its own assertion sender
  // Kept for comparison: the install below sets no assertion sender, and this one must still be in
  // place afterwards.
  const AssertionSender sessionSender = GetAssertionSender();
  ASSERT_NE(sessionSender, nullptr);

  CMainWndReceiver receiver(uint16_t{9});
  Stamp clock;
  ShellServices services;
  services.session = &session;
  services.mainWindowSink = &receiver;
  services.freeTypeFontServer = &MakeNamed;
  services.tickSource = &clock;
  services.installerIsUIThread = true;
  services.createStringTable = true;
  InstallShellServices(services);
  EXPECT_EQ(GetGlobalServer(), &session);
  EXPECT_EQ(GetMainWindowSink(), &receiver);
  EXPECT_EQ(GetAssertionSender(), sessionSender) << "an empty member keeps its owner's hook";
  EXPECT_EQ(GetTickCount(), 4242u);
  EXPECT_TRUE(IsUIThread());
  ASSERT_NE(GetStringLib(), nullptr);
  CFontServer* made = MakeFreeTypeFontServer();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetType(), CFontServer::kTypeFreeType);
  // The maker hands over a new object at each call, and the caller has to delete it.
  delete made;
  EXPECT_EQ(MakePackFontServer(), nullptr) << "no maker installed";

  // Only the assertion sender is set here. The session pointer in this record is null, yet the
  // session installed before has to stay: an unset member means no change, not removal.
  ShellServices reports;
  reports.assertionSender = &CountReport;
  InstallShellServices(reports);
  // Set to zero right before the assertion, so that only this one report is counted.
  g_reports = 0;
  KT_ASSERT(false);
  EXPECT_EQ(g_reports, 1);
  EXPECT_EQ(GetGlobalServer(), &session) << "a second install leaves the first one's members";

  // Clearing goes further than undoing the installs: the session's own assertion sender, which was
  // there before the first one, does not come back, and the hook is null.
  ClearShellServices();
  EXPECT_EQ(GetGlobalServer(), nullptr);
  EXPECT_EQ(GetMainWindowSink(), nullptr);
  EXPECT_EQ(GetAssertionSender(), nullptr);
  EXPECT_EQ(MakeFreeTypeFontServer(), nullptr);
  EXPECT_FALSE(IsUIThread());
  EXPECT_EQ(GetStringLib(), nullptr) << "the table the install made is released";
  EXPECT_NE(GetTickCount(), 4242u);
}

// Counts the invalidations 20124 asks for.
class ProbeSurf : public CSurf {
 public:
  ProbeSurf(CSurf* parent, int id) : CSurf(parent, id, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0) {}
  void Invalidate() override { ++invalidations; }
  int invalidations = 0;
};

TEST(CMainWndReceiver, HandsSessionMessagesToTheMainWindow) {
  CMainWndCore wnd{CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0};
  auto* probe = new ProbeSurf(&wnd, 7);
  // The probe's id 7 is the number written into the message below, by which the window finds the
  // surface to invalidate.
  wnd.AddChild(probe);
  CKTMSG invalidate(0, kCodeInvalidateSurface, 0, 0);
  invalidate.WriteI32(7);
  const struct {
    CMainWndCore* bound;
    const char* why;
  } cases[] = {{&wnd, "bound to its window"}, {nullptr, "the process-wide main window"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The probe is shared by both rounds, so each one compares with the count it started from.
    const int before = probe->invalidations;
    // With a null window the receiver has to find wnd as the process-wide main window; the test
    // itself registers it nowhere, so constructing it must have done that.
    CMainWndReceiver receiver(c.bound);
    receiver.OnMessage(&invalidate);
    EXPECT_EQ(probe->invalidations, before + 1);
  }
}

}  // namespace
