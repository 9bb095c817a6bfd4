#pragma once
// The offline GLSL check: glslangValidator -d (a source without #version is desktop
// GLSL 1.10), so a driver that accepts more than the language allows cannot hide a
// mistake. Sources are written to a file whose extension names the stage. Callers first
// check that the validator exists (kttest::ProgramAvailable, package glslang-tools).
#include <string>

namespace kttest {

// Exit status of the validator on `text` as a `stage` ("vert" or "frag") shader; its
// report goes to `report` when given.
int ValidateGLSL(const std::string& text, const char* stage, std::string* report = nullptr);

}  // namespace kttest
