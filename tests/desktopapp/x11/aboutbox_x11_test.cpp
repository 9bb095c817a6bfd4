// The about box on a real X server (Xvfb): a window manager's close button, played by
// tools/peers/x11/wm_delete.py, sends WM_DELETE_WINDOW to the box's window, and the modal
// loop ends.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "aboutbox.h"
#include "test_support.h"
#include "variant_scope.h"

namespace {

std::string HexColour(uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", rgb & 0xFFFFFFu);
  return text;
}

TEST(AboutBoxX11, AWindowManagersDeleteRequestClosesIt) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under Xvfb (tests/support/gl/run_under_xvfb.sh)";
  setenv("SDL_VIDEODRIVER", "x11", 1);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  // The event queue is up before the peer starts, so the fallback quit below is never pushed
  // into a queue that does not exist yet (it would be dropped and the box wait for ever).
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  std::atomic<bool> sent{false};
  std::string output;
  std::thread closer([&] {
    bool ok = false;
    // The peer presses the close button once the box shows its picture, as a user would.
    output = kttest::RunPython("tools/peers/x11/wm_delete.py",
                               {AboutBoxCaption(), "30", HexColour(kAboutBoxBackground)}, &ok);
    sent = ok;
    if (!ok) {
      // Without the request the box would wait for ever: end it another way, as a failure.
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const bool shown = ShowAboutBox(CKTRect(0, 0, 800, 600));
  closer.join();
  EXPECT_TRUE(shown);
  ASSERT_TRUE(sent.load()) << output;
  EXPECT_EQ(output.rfind("sent ", 0), 0u) << output;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace
