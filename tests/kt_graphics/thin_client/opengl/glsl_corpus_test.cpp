// Controller-style program texts (tools/fixtures/glsl_corpus: desktop GLSL 1.10, ES-style
// texts with precision statements, deliberate errors) judged twice: by the viewer's own path
// (the text checks, then the vetting child's compile, link and first draw against the GLSL
// button's vertex program) and by glslangValidator -d, an independent front end, on the
// blanked text. The two verdicts must agree on every file.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "glsl_validator.h"
#include "program_vetter.h"
#include "shader_common.h"
#include "shader_glsl.h"
#include "test_support.h"
#include "vet_test_settings.h"

namespace {

std::vector<std::string> GLSLCorpusFileNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".frag") == 0) names.push_back(name);
    }
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string GLSLCorpusFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ControllerProgramCorpus, OurVerdictMatchesGlslangOnTheBlankedText) {
  ASSERT_TRUE(kttest::ProgramAvailable("glslangValidator", "glslang-tools"));
  const char* vertex = nullptr;
  for (const ShaderProgramSource* source : AllShaderProgramSources()) {
    if (std::strcmp(source->name, "GLSL button") == 0) vertex = source->vertex;
  }
  ASSERT_NE(vertex, nullptr);
  // Every text here is cheap: generous budgets keep a loaded machine from refusing one for
  // its time, so only the compiler's verdict counts.
  CProgramVetter vetter(vettest::Settings(16, 15000, 5000));

  const std::string dir = kttest::SourceDir() + "/tools/fixtures/glsl_corpus";
  const std::vector<std::string> files = GLSLCorpusFileNames(dir);
  ASSERT_GE(files.size(), 12u) << dir;
  int accepted = 0, refusedByText = 0, refusedByCompiler = 0, blankingMattered = 0;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const std::string raw = GLSLCorpusFileText(dir + "/" + name);
    std::string prepared, reason;
    bool ours = PrepareControllerSource(raw.data(), raw.size(), &prepared, &reason);
    if (ours) {
      ours = vetter.VetNow(vertex, prepared, &reason) == VetVerdict::kAccepted;
      ASSERT_EQ(reason.find(" took over "), std::string::npos) << reason;
      if (!ours) ++refusedByCompiler;
    } else {
      ++refusedByText;
    }
    std::string blanked = raw;
    BlankPrecisionStatements(blanked);
    std::string report;
    const int status = kttest::ValidateGLSL(blanked, "frag", &report);
    ASSERT_TRUE(status == 0 || status == 2) << "glslangValidator exit " << status << "\n" << report;
    EXPECT_EQ(ours, status == 0) << "ours: " << (ours ? "accepted" : reason) << "\nglslang:\n"
                                 << report;
    if (ours) {
      ++accepted;
      if (blanked != raw && kttest::ValidateGLSL(raw, "frag") != 0) ++blankingMattered;
    }
  }
  // The corpus holds each kind: accepted texts (some only once blanked), texts the checks
  // refuse before any compiler, and texts the compiler refuses.
  EXPECT_GE(accepted, 5);
  EXPECT_GE(blankingMattered, 2);
  EXPECT_GE(refusedByText, 2);
  EXPECT_GE(refusedByCompiler, 4);
}

}  // namespace
