/*
 * Interprets a drawing script line by line on a CKTDibDC and collects a hex dump of the target at
 * each emit. RunOnOracle feeds the same script to a Python model and reads back the same kind of
 * map, and FirstDifference turns two unequal dumps into a readable pixel position. A script has to
 * create its target with a surface line before it draws or emits, and its source before it copies
 * from it.
 */
#include "raster_script.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "dibdc.h"
#include "shadepoly.h"
#include "test_support.h"

namespace rastertest {
namespace {

// Computed in 64 bits and cut to the low 32, so seed 0 and index 1 give 2654435761.
uint32_t PatternValue(int64_t seed, int64_t index) {
  return static_cast<uint32_t>(
      (static_cast<uint64_t>(seed * 1000003 + index) * 2654435761ull) & 0xFFFFFFFFull);
}

void FillPattern(CKTDibDC& surface, int64_t seed) {
  for (int32_t y = 0; y < surface.GetHeight(); ++y) {
    uint32_t* row = surface.GetPixelPtr(0, y);
    for (int32_t x = 0; x < surface.GetWidth(); ++x) {
      // The index counts visible pixels, so the pattern does not depend on the stride.
      row[x] = PatternValue(seed, int64_t{y} * surface.GetWidth() + x);
    }
  }
}

void FillAll(CKTDibDC& surface, uint32_t value) {
  for (int32_t y = 0; y < surface.GetHeight(); ++y) {
    uint32_t* row = surface.GetPixelPtr(0, y);
    // Runs to the stride and not to the width, so the padding has a known value as well.
    for (int32_t x = 0; x < surface.GetStride(); ++x) {
      row[x] = value;
    }
  }
}

std::string HexOf(CKTDibDC& surface) {
  std::string hex;
  for (int32_t y = 0; y < surface.GetHeight(); ++y) {
    // Only the visible width is dumped; FirstDifference relies on there being no padding when it
    // turns an offset into x and y.
    hex += kttest::ToHex(surface.GetPixelPtr(0, y), size_t(surface.GetWidth()) * 4);
  }
  return hex;
}

// Reads x, y, length triples from position `from`; an incomplete triple at the end is dropped. Ten
// numbers read from position 4 give two spans.
CEdgeList SpansOf(const std::vector<int64_t>& n, size_t from) {
  CEdgeList spans;
  for (size_t i = from; i + 2 < n.size(); i += 3) {
    spans.Push(int32_t(n[i]), int32_t(n[i + 1]), int32_t(n[i + 2]));
  }
  return spans;
}

}  // namespace

Emits RunOnSurface(const std::string& script) {
  Emits emits;
  std::unique_ptr<CKTDibDC> target;
  std::unique_ptr<CKTDibDC> source;
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string op;
    if (!(words >> op) || op[0] == '#') {
      continue;
    }
    // Handled before the operands are parsed, because its operand is a name and not a number. A
    // repeated name overwrites the earlier dump.
    if (op == "emit") {
      std::string name;
      words >> name;
      emits[name] = HexOf(*target);
      continue;
    }
    bool self = false;
    std::vector<int64_t> n;
    std::string word;
    while (words >> word) {
      // These words select the blit source and take no place among the numbers, so operand
      // positions stay the same with or without them.
      if (word == "self" || word == "src") {
        self = word == "self";
      } else {
        // Base 0 accepts decimal and 0x numbers, and 64 bits hold a colour such as 0xFF000000
        // before u32 narrows it.
        n.push_back(std::strtoll(word.c_str(), nullptr, 0));
      }
    }
    // There is no bounds check: a line must supply each operand that its op reads.
    auto i32 = [&](size_t i) { return static_cast<int32_t>(n[i]); };
    auto u32 = [&](size_t i) { return static_cast<uint32_t>(n[i]); };
    CKTDibDC* from = self ? target.get() : source.get();
    if (op == "surface") {
      target = std::make_unique<CKTDibDC>(i32(0), i32(1));
      FillAll(*target, u32(2));
    } else if (op == "source") {
      source = std::make_unique<CKTDibDC>(i32(0), i32(1));
      FillPattern(*source, n[2]);
    } else if (op == "pattern") {
      FillPattern(*target, n[0]);
    } else if (op == "origin") {
      target->SetScreenOrigin(i32(0), i32(1));
    } else if (op == "clip") {
      // The clip is given in device coordinates: push it with the origin at 0.
      int32_t ox = 0;
      int32_t oy = 0;
      target->GetOrigin(&ox, &oy);
      target->SetScreenOrigin(0, 0);
      // Emptying the stack first makes the new clip replace the old one instead of adding to it.
      // The script's origin is put back afterwards.
      while (target->GetClipDepth() > 0) {
        target->PopClipRect();
      }
      target->PushClipXYWH(i32(0), i32(1), i32(2), i32(3));
      target->SetScreenOrigin(ox, oy);
    } else if (op == "fill") {
      target->FillRect(u32(0), i32(1), i32(2), i32(3), i32(4));
    } else if (op == "line") {
      target->DrawLine(u32(0), i32(1), i32(2), i32(3), i32(4), i32(5));
    } else if (op == "blit") {
      target->BitBlt(i32(0), i32(1), from, i32(2), i32(3), i32(4), i32(5), 0);
    } else if (op == "spanblit") {
      target->BlitSpans(from, i32(0), i32(1), i32(2), i32(3), SpansOf(n, 4));
    } else if (op == "spanfill") {
      target->FillSpans(u32(0), i32(1), i32(2), SpansOf(n, 3));
    } else if (op == "roundex") {
      target->FillRoundRectEx(u32(0), i32(1), i32(2), i32(3), i32(4), i32(5), i32(6), i32(7));
    } else if (op == "smooth") {
      target->FillRoundRectSmooth(u32(0), i32(1), i32(2), i32(3), i32(4), i32(5));
    } else if (op == "corners") {
      target->FillRoundCorners(u32(0), i32(1), i32(2), i32(3), i32(4), i32(5), i32(6));
    } else if (op == "frame") {
      target->FrameRoundRect(u32(0), i32(1), i32(2), i32(3), i32(4), i32(5));
    } else {
      // The run goes on; the extra "error" entry tells the caller.
      emits["error"] = "unknown op " + op;
    }
  }
  return emits;
}

Emits RunOnOracle(const std::string& oracle, const std::string& script) {
  bool ok = false;
  std::vector<std::string> args;
  if (oracle.find("roundrect") != std::string::npos) {
    // Scripts with "roundrect" in their path expect this word as their argument.
    args.push_back("render");
  }
  const std::string out = kttest::RunPythonWithInput(oracle, args, script, &ok);
  Emits emits;
  if (!ok) {
    return emits;
  }
  std::istringstream lines(out);
  std::string name;
  std::string hex;
  while (lines >> name >> hex) {
    emits[name] = hex;
  }
  return emits;
}

std::string FirstDifference(const std::string& ours, const std::string& theirs, int width) {
  if (ours == theirs) {
    return "";
  }
  if (ours.size() != theirs.size()) {
    return "sizes differ";
  }
  for (size_t i = 0; i < ours.size(); i += 8) {
    if (ours.compare(i, 8, theirs, i, 8) != 0) {
      // Eight hex digits make one pixel. Offset 80 is pixel 10, which at width 4 is (2, 2).
      const size_t pixel = i / 8;
      std::ostringstream text;
      text << "pixel (" << pixel % size_t(width) << ", " << pixel / size_t(width) << "): ours "
           << ours.substr(i, 8) << ", oracle " << theirs.substr(i, 8) << " (bytes R G B A)";
      return text.str();
    }
  }
  return "";
}

int FirstSurfaceWidth(const std::string& script) {
  const size_t at = script.find("surface ");
  // Without a surface line the result is 1, which keeps the division by the width in
  // FirstDifference valid.
  return at == std::string::npos ? 1 : std::atoi(script.c_str() + at + 8);
}

}  // namespace rastertest
