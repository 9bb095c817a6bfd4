#pragma once
// The offline GLSL check: glslangValidator -d (a source without #version is desktop
// GLSL 1.10), so a driver that accepts more than the language allows cannot hide a
// mistake. Sources are written to a file whose extension names the stage.
#include <string>

namespace kttest {

// The validator is on PATH (Debian package glslang-tools).
bool HaveGLSLValidator();
// Exit status of the validator on `text` as a `stage` ("vert" or "frag") shader; its
// report goes to `report` when given.
int ValidateGLSL(const std::string& text, const char* stage, std::string* report = nullptr);

}  // namespace kttest
