// Controller programs vetted in a child process (PANORIX_GLSL_VET) before the viewer's own
// compiler sees them: hostile texts (a nested-macro bomb, an endless loop, a loop whose
// cost runs to seconds) refused within their budgets on the rasteriser the run uses, the
// child ended by its pid and reaped; verdicts kept per text; the slots wait for a verdict;
// a time-out is vetted again with longer budgets and refuses only the second time.
#include "program_vetter.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "shader_glsl.h"
#include "shader_set.h"
#include "shader_test_util.h"
#include "test_support.h"
#include "vet_test_settings.h"

namespace {

using shadertest::ShaderSetTest;

const char kVertex[] =
    "attribute vec4 aVtx;\nvarying vec4 vColor;\nvoid main() { vColor = aVtx; gl_Position = aVtx; }\n";
const char kColorFragment[] = "varying vec4 vColor;\nvoid main() { gl_FragColor = vColor; }\n";
const char kSyntaxError[] = "void main() { gl_FragColor = vec4(1.0) }\n";
// Each level repeats its argument a hundredfold: 10^16 tokens from under 300 bytes.
const char kMacroBomb[] =
    "#define L0(x) x x x x x x x x x x\n"
    "#define L1(x) L0(L0(x))\n"
    "#define L2(x) L1(L1(x))\n"
    "#define L3(x) L2(L2(x))\n"
    "#define L4(x) L3(L3(x))\n"
    "void main() { float f = L4(1.0 +) 1.0; gl_FragColor = vec4(f); }\n";
// Endless where loops are endless (softpipe); llvmpipe's iteration cap still leaves 65,535
// passes of the inner loop per pixel.
const char kEndless[] =
    "uniform float uAlpha;\nvoid main() {\n  float a = 0.0;\n"
    "  while (true) { for (int j = 0; j < 16; j++) { a += sin(a + float(j)); }\n"
    "    if (a > 1e30 && uAlpha < -1.0) break; }\n  gl_FragColor = vec4(a);\n}\n";
const char kHeavy[] =
    "uniform float uAlpha;\nvoid main() {\n  float a = uAlpha;\n"
    "  for (int i = 0; i < 65535; i++) { for (int j = 0; j < 16; j++) { a = sin(a * 1.0001 + float(j)); } }\n"
    "  gl_FragColor = vec4(a);\n}\n";

// The default budgets.
VetSettings Settings() {
  const VetSettings defaults;
  return vettest::Settings(32, defaults.linkBudgetMs, defaults.drawBudgetMs);
}

// For texts that must pass: a loaded test machine must not make a plain program look slow
// (the budgets grow as the suite's limits do).
VetSettings Generous() { return vettest::Settings(32, kttest::ScaledMs(15000), kttest::ScaledMs(5000)); }

double NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

bool Reaped(int pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Waits (bounded) for the worker's verdict of the pair.
VetVerdict Settle(CProgramVetter& vetter, const std::string& vertex, const std::string& fragment,
                  std::string* reason) {
  VetVerdict verdict = VetVerdict::kPending;
  for (int i = 0; i < 600 && verdict == VetVerdict::kPending; ++i) {
    verdict = vetter.Check(vertex, fragment, reason);
    if (verdict == VetVerdict::kPending) {
      const timespec pause = {0, 50 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  return verdict;
}

using ProgramVetterTest = ShaderSetTest;

TEST_F(ProgramVetterTest, HostileProgramsAreRefusedWithinTheirBudgetsAndTheChildIsReaped) {
  struct Case {
    const char* name;
    const char* fragment;
    VetVerdict verdict;
    bool overBudget;  // refused for its time (or its memory: a crash under the limit)
  };
  const Case cases[] = {
      {"syntax error", kSyntaxError, VetVerdict::kRefused, false},
      {"nested macros", kMacroBomb, VetVerdict::kRefused, true},
      {"endless loop", kEndless, VetVerdict::kRefused, true},
      {"seconds-long loop", kHeavy, VetVerdict::kRefused, true},
  };
  CProgramVetter vetter(Settings());
  const VetSettings budgets = Settings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    const double start = NowMs();
    const VetVerdict verdict = vetter.VetNow(kVertex, c.fragment, &reason);
    const double took = NowMs() - start;
    EXPECT_EQ(verdict, c.verdict) << reason;
    if (c.verdict == VetVerdict::kRefused) {
      const bool timed = reason.find(" took over ") != std::string::npos ||
                         reason.find("crashed") != std::string::npos;
      EXPECT_EQ(timed, c.overBudget) << reason;
      EXPECT_FALSE(reason.empty());
    }
    EXPECT_TRUE(Reaped(vetter.GetLastChildPid()));
    // Start-up is the driver's; past it nothing waits longer than the two budgets.
    EXPECT_LT(took, budgets.startBudgetMs + budgets.linkBudgetMs + budgets.drawBudgetMs + 500.0);
  }
  EXPECT_EQ(vetter.GetChildCount(), 4);
  std::string reason;
  CProgramVetter generous(Generous());
  EXPECT_EQ(generous.VetNow(kVertex, kColorFragment, &reason), VetVerdict::kAccepted) << reason;
  EXPECT_TRUE(Reaped(generous.GetLastChildPid()));
}

TEST_F(ProgramVetterTest, VerdictsAreKeptPerTextAndAMissingProgramRefuses) {
  CProgramVetter vetter(Settings());
  std::string reason;
  EXPECT_EQ(vetter.Check(kVertex, kSyntaxError, &reason), VetVerdict::kPending);
  ASSERT_EQ(Settle(vetter, kVertex, kSyntaxError, &reason), VetVerdict::kRefused);
  EXPECT_FALSE(reason.empty());
  const int children = vetter.GetChildCount();
  EXPECT_TRUE(Reaped(vetter.GetLastChildPid()));
  // Asked again, the kept verdict answers without a child; another flavour is another text.
  EXPECT_EQ(vetter.Check(kVertex, kSyntaxError, &reason), VetVerdict::kRefused);
  EXPECT_EQ(vetter.GetChildCount(), children);
  EXPECT_EQ(vetter.Check(std::string(kVertex) + "\n", kSyntaxError, &reason), VetVerdict::kPending);

  VetSettings missing = Settings();
  missing.program = "/nonexistent/PANORIX_GLSL_VET";
  CProgramVetter nowhere(missing);
  EXPECT_EQ(nowhere.VetNow(kVertex, kColorFragment, &reason), VetVerdict::kRefused);
  EXPECT_NE(reason.find("did not start"), std::string::npos) << reason;
}

TEST_F(ProgramVetterTest, SlotsWaitForTheVerdictAndNeverCompileARefusedText) {
  CShaderButtonGLSL* button = ShaderButtonGLSL();
  ASSERT_NE(button, nullptr);
  // The bomb hangs the child's compiler until the link budget ends it: 3 s (scaled), not the
  // generous 15 (a plain text needs a fraction of it even on a loaded machine).
  VetSettings settings = Generous();
  settings.linkBudgetMs = kttest::ScaledMs(3000);
  CProgramVetter vetter(settings);
  SetControllerProgramVetter(&vetter);
  std::array<uint8_t, kGLSLProgramIdBytes> good{}, bomb{};
  good[0] = 1;
  bomb[0] = 2;
  EXPECT_EQ(button->LoadProgram(good.data(), kColorFragment), -1) << "no verdict yet";
  EXPECT_EQ(button->FindProgram(good.data()), -1);
  int slot = -1;
  // Up to the child's start, link and draw budgets, which its verdict cannot outlast, and a
  // second for the worker to end it.
  const double budgets = settings.startBudgetMs + settings.linkBudgetMs + settings.drawBudgetMs + 1000.0;
  const double verdictBy = NowMs() + budgets;
  while (slot < 0 && NowMs() < verdictBy) {
    slot = button->LoadProgram(good.data(), kColorFragment);
    if (slot < 0) {
      const timespec pause = {0, 50 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  std::string reason;
  const VetVerdict verdict = vetter.Check(button->GetVertexProgram(), kColorFragment, &reason);
  EXPECT_EQ(slot, 0) << "verdict " << static_cast<int>(verdict) << ": " << reason;
  // The bomb goes to the child only: were it compiled here, this test would not end.
  const double bombBy = NowMs() + budgets;
  while (vetter.Check(button->GetVertexProgram(), kMacroBomb, nullptr) == VetVerdict::kPending &&
         NowMs() < bombBy) {
    EXPECT_EQ(button->LoadProgram(bomb.data(), kMacroBomb), -1);
    const timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  EXPECT_EQ(button->LoadProgram(bomb.data(), kMacroBomb), -1);
  EXPECT_EQ(button->FindProgram(bomb.data()), -1);
  EXPECT_EQ(button->FindProgram(good.data()), 0) << "waiting and refused texts evicted nothing";
  SetControllerProgramVetter(nullptr);
}

// A loaded machine times out a plain program as readily as a hostile one: a first time-out
// sends the text to a second child, later and with longer budgets; only a second time-out
// refuses, a failed compile refuses at once. The owner hears once, when the verdict is kept,
// and the button then takes the program.
TEST_F(ProgramVetterTest, ATimeOutIsVettedAgainWithLongerBudgetsAndRefusesOnlyTheSecondTime) {
  CShaderButtonGLSL* button = ShaderButtonGLSL();
  ASSERT_NE(button, nullptr);
  struct Case {
    const char* name;
    const char* fragment;
    int linkBudgetMs;
    int drawBudgetMs;  // 0: the generous one
    int retryFactor;
    VetVerdict verdict;
    int children;
    const char* reasonPart;
  };
  // 1 ms cannot hold a compile and link anywhere; the second child then has the generous
  // budget a plain text needs on a loaded machine.
  const Case cases[] = {
      {"plain program, first child cut short", kColorFragment, 1, 0, kttest::ScaledMs(15000),
       VetVerdict::kAccepted, 2, ""},
      {"endless loop, cut short twice", kEndless, 500, 250, 2, VetVerdict::kRefused, 2,
       " ms (the second time)"},
      {"syntax error, refused at once", kSyntaxError, kttest::ScaledMs(15000), 0, 2,
       VetVerdict::kRefused, 1, ""},
  };
  uint8_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VetSettings settings = Generous();
    settings.linkBudgetMs = c.linkBudgetMs;
    if (c.drawBudgetMs > 0) settings.drawBudgetMs = c.drawBudgetMs;
    settings.retryFactor = c.retryFactor;
    settings.retryDelayMs = 100;
    std::mutex lock;
    std::vector<VetVerdict> heard;  // the kept verdict at each call of onVerdict
    CProgramVetter* self = nullptr;
    const std::string vertex = button->GetVertexProgram();
    settings.onVerdict = [&] {
      const VetVerdict kept = self->Check(vertex, c.fragment, nullptr);
      std::lock_guard<std::mutex> hold(lock);
      heard.push_back(kept);
    };
    CProgramVetter vetter(settings);
    self = &vetter;
    SetControllerProgramVetter(&vetter);
    std::array<uint8_t, kGLSLProgramIdBytes> program{};
    program[0] = id++;
    EXPECT_EQ(button->LoadProgram(program.data(), c.fragment), -1) << "no verdict yet";
    // Both children's whole budgets (each capped), the pause between them and a second.
    auto capped = [](int64_t ms) {
      return static_cast<double>(std::min<int64_t>(ms, CProgramVetter::kMaxBudgetMs));
    };
    const int64_t once = settings.startBudgetMs + settings.linkBudgetMs + settings.drawBudgetMs;
    const double by = NowMs() + once + capped(int64_t{settings.startBudgetMs} * c.retryFactor) +
                      capped(int64_t{settings.linkBudgetMs} * c.retryFactor) +
                      capped(int64_t{settings.drawBudgetMs} * c.retryFactor) + settings.retryDelayMs +
                      1000.0;
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(lock);
        if (!heard.empty()) break;
      }
      if (NowMs() > by) break;
      const timespec pause = {0, 50 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    std::string reason;
    EXPECT_EQ(vetter.Check(vertex, c.fragment, &reason), c.verdict) << reason;
    EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
    EXPECT_EQ(vetter.GetChildCount(), c.children);
    EXPECT_TRUE(Reaped(vetter.GetLastChildPid()));
    {
      std::lock_guard<std::mutex> hold(lock);
      EXPECT_EQ(heard, std::vector<VetVerdict>{c.verdict}) << "told once, with the verdict kept";
    }
    const int slot = button->LoadProgram(program.data(), c.fragment);
    if (c.verdict == VetVerdict::kAccepted) {
      EXPECT_GE(slot, 0);
    } else {
      EXPECT_EQ(slot, -1);
    }
    SetControllerProgramVetter(nullptr);
  }
}

}  // namespace
