/*
 * Reads and writes the two undrawn kinds: the common header first, then the fields in one fixed
 * order that reader and writer share. Body values are collected in locals and stored only once the
 * last one has arrived, so a file that ends early leaves the members of the body as they were.
 */
#include "plan_marks.h"

#include <algorithm>

#include "ktfile.h"
#include "plan_layout.h"

CPlanLayoutPoint::CPlanLayoutPoint(CPlanLayout* owner) : CPlanLayoutEntity(kPlanKindPoint, owner) {}

bool CPlanLayoutPoint::ReadFile(CKTFile& file, int version, int mode) {
  if (!ReadHeader(file, version, mode)) return false;
  uint8_t bytes[8];
  int32_t read[4];
  if (!file.Read(bytes, 8)) return false;
  for (int32_t& value : read) {
    if (!file.Read32(&value)) return false;
  }
  std::copy(bytes, bytes + 8, position);
  std::copy(read, read + 4, values);
  return true;
}

// The eight position bytes go out as a raw block, the values word by word, just as ReadFile takes
// them.
bool CPlanLayoutPoint::WriteFile(CKTFile& file, int version, int mode) {
  if (!WriteHeader(file, version, mode) || !file.Write(position, 8)) return false;
  for (int32_t value : values) {
    if (!file.Write32(value)) return false;
  }
  return true;
}

CPlanLayoutText::CPlanLayoutText(CPlanLayout* owner) : CPlanLayoutEntity(kPlanKindText, owner) {}

bool CPlanLayoutText::ReadFile(CKTFile& file, int version, int mode) {
  if (!ReadHeader(file, version, mode)) return false;
  CKTString read;
  int32_t v[4];
  if (!file.ReadString(&read)) return false;
  for (int32_t& value : v) {
    if (!file.Read32(&value)) return false;
  }
  text = read;
  // File order is x, y, then the two numbers.
  x = v[0], y = v[1], values[0] = v[2], values[1] = v[3];
  return true;
}

bool CPlanLayoutText::WriteFile(CKTFile& file, int version, int mode) {
  return WriteHeader(file, version, mode) && file.WriteString(text) && file.Write32(x) &&
         file.Write32(y) && file.Write32(values[0]) && file.Write32(values[1]);
}
