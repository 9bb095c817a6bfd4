/*
 * Checks how thread names are cut to 15 bytes and takes one native thread from start to release.
 * That thread waits on an event the test holds, so its running state can be checked before the
 * event is set and its exit code read.
 */
#include "thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "event.h"

namespace {

TEST(PlatformThread, NameTruncationKeepsWholeCharacters) {
  struct Case {
    std::string in, out;
    const char* why;
  } cases[] = {
      {"", "", "empty"},
      {"exactly15bytes!", "exactly15bytes!", "at the limit"},
      {"sixteen bytes!!!", "sixteen bytes!!", "one over"},
      {"abcdefghijklmn\xC3\xA9", "abcdefghijklmn", "two-byte character across the cut"},
      {"abcdefghijklm\xE2\x82\xAC", "abcdefghijklm", "three-byte character across the cut"},
      {"abcdefghijkl\xE2\x82\xAC", "abcdefghijkl\xE2\x82\xAC", "ends exactly on the character"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::TruncateThreadName(c.in), c.out) << c.why;
  }
}

struct Blocked {
  platform::Event release{true};
  uint32_t exitCode = 0;
};
uint32_t BlockUntilReleased(void* parameter) {
  auto* blocked = static_cast<Blocked*>(parameter);
  blocked->release.Wait(platform::kWaitForever);
  return blocked->exitCode;
}

TEST(PlatformThread, NiceExitCodeAndEarlyWakeOnEnd) {
  // Declared before the thread object, so it is destroyed after it; the running function holds a
  // pointer to it.
  Blocked blocked;
  blocked.exitCode = 259;
  platform::NativeThread thread;
  ASSERT_TRUE(thread.Start(BlockUntilReleased, &blocked, 128000));
  EXPECT_NE(thread.Id(), 0u);
  EXPECT_TRUE(thread.SetNice(7));
  EXPECT_EQ(thread.GetNice(), 7);
  EXPECT_FALSE(thread.WaitForEnd(10));
  // The function is still waiting on its event, so release is refused here and succeeds only after
  // the end.
  EXPECT_FALSE(thread.ReleaseEnded());
  blocked.release.Set();
  EXPECT_TRUE(thread.WaitForEnd(60000));  // returns as soon as the thread ends
  EXPECT_EQ(thread.ExitCode(), 259u);
  EXPECT_TRUE(thread.ReleaseEnded());
  EXPECT_FALSE(thread.Holds());
  EXPECT_FALSE(platform::CurrentThreadStopRequested()) << "not a NativeThread";
}

}  // namespace
