/*
 * Builds a list of usable serial ports, each with a display name and a COM number derived from its
 * tty name. Refresh first enumerates, which empties the list and appends a new entry per port that
 * passes the probe, then sorts. The number travels through text: enumeration writes it into the
 * friendly name as "(COMn)", and the sort parses it back into comNumber before ordering. The list
 * owns its entries and deletes them when it is refilled or destroyed.
 */
#include "comportlist.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "serial_device.h"

namespace {

// Returns -1 when the prefix is missing, nothing follows it, or a non-digit follows; 0 is a valid
// result, so callers test for >= 0. "ttyUSB0" with "ttyUSB" gives 0, "ttyUSB" alone gives -1.
int NumberAfterPrefix(const char* name, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (std::strncmp(name, prefix, length) != 0 || name[length] == '\0') return -1;
  long value = 0;
  for (const char* p = name + length; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    // Checked after each digit, so value is at most 100000 before the next multiplication and
    // cannot overflow, however long the name.
    if (value > 100000) return -1;
  }
  return static_cast<int>(value);
}

}  // namespace

int ParseComNumber(const char* text) {
  if (text == nullptr) return 0;
  const char* start = std::strstr(text, "(COM");
  if (start == nullptr) return 0;
  // Skips the four characters of "(COM", so "Adapter (COM101)" leaves "101" for atoi. Text without
  // leading digits gives 0.
  start += 4;
  const char* end = std::strchr(start, ')');
  if (end == nullptr) return 0;
  const std::string digits(start, end);
  return std::atoi(digits.c_str());
}

int ComNumberOfTtyName(const char* name) {
  int k = NumberAfterPrefix(name, "ttyUSB");
  if (k >= 0) return 101 + k;
  k = NumberAfterPrefix(name, "ttyACM");
  if (k >= 0) return 201 + k;
  k = NumberAfterPrefix(name, "ttyS");
  if (k >= 0) return k + 1;
  return 0;
}

CComPortList::~CComPortList() { RemoveAllEntries(); }

void CComPortList::RemoveAllEntries() {
  while (!IsEmpty()) {
    auto* entry = static_cast<CComPortEntry*>(GetHead());
    // Unlinked before the delete, so the list never holds a pointer to a freed entry. The base
    // stores plain void pointers, hence the cast back to the real type for the destructor.
    Remove(entry);
    delete entry;
  }
}

// Null when no position is found for the index. The entry stays owned by the list, so the pointer
// dies with the next Refresh.
CComPortEntry* CComPortList::EntryAt(int index) const {
  const KTPosition position = FindIndex(index);
  return position ? static_cast<CComPortEntry*>(GetAt(position)) : nullptr;
}

int CComPortList::Refresh() {
  Enumerate();
  SortByComNumber();
  return 1;
}

void CComPortList::Enumerate() {
  RemoveAllEntries();
  for (const platform::TtyPortInfo& port : platform::ListTtyPorts()) {
    const std::string& shown = !port.product.empty() ? port.product : port.driver;
    // A device that names neither its product nor its driver is not listed.
    if (shown.empty()) continue;
    if (!platform::ProbeSerialDevice(port.devicePath)) continue;
    auto* entry = new CComPortEntry();
    entry->devicePath = CKTString(port.devicePath.c_str());
    entry->devicePath.DecodeUTF8();
    std::string friendly = shown;
    const int number = ComNumberOfTtyName(port.name.c_str());
    // Product "Adapter" on ttyUSB0 becomes "Adapter (COM101)". A tty name without a number gets no
    // suffix.
    if (number > 0) friendly += " (COM" + std::to_string(number) + ")";
    entry->friendlyName = CKTString(friendly.c_str());
    entry->friendlyName.DecodeUTF8();
    entry->description = CKTString(shown.c_str());
    entry->description.DecodeUTF8();
    entry->usb = port.usb ? 1 : 0;
    AddTail(entry);
  }
}

void CComPortList::SortByComNumber() {
  const int count = GetCount();
  std::vector<CComPortEntry*> pending;
  pending.reserve(static_cast<size_t>(count));
  while (!IsEmpty()) {
    auto* entry = static_cast<CComPortEntry*>(GetHead());
    Remove(entry);
    // Encoding is done on a copy, so the entry's own friendlyName stays in its decoded form.
    CKTString friendly(entry->friendlyName);
    friendly.EncodeUTF8();
    entry->comNumber = ParseComNumber(friendly.GetNarrow());
    pending.push_back(entry);
  }
  // Smallest first, the earlier one among equals: a selection that keeps the order stable.
  while (!pending.empty()) {
    size_t best = 0;
    for (size_t i = 1; i < pending.size(); ++i) {
      if (pending[i]->comNumber < pending[best]->comNumber) best = i;
    }
    AddTail(pending[best]);
    // Erasing shifts the rest down without reordering them, which the tie rule relies on. Numbers
    // 101, 1, 0 are appended as 0, 1, 101.
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(best));
  }
}
