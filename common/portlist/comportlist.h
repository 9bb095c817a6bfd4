#pragma once
// CComPortList: the serial ports that are present and free, built fresh for each request of
// the controller and sorted by their COM number.
#include "ktoblist.h"
#include "ktstring.h"

struct CComPortEntry {
  CKTString devicePath;    // the path that opens the port ("/dev/ttyUSB0")
  CKTString portName;      // left empty by the enumeration
  CKTString friendlyName;  // "<product, else driver> (COMn)"
  CKTString description;   // the product, else the driver
  int usb = 0;             // 1 below a USB bus
  int comNumber = 0;       // from the friendly name; 0 without one
};

// The number in "(COMn)", as a C conversion reads its leading digits; 0 without "(COM" or
// without a ")" after it.
int ParseComNumber(const char* text);
// The stable COM number of a tty name: ttyS k is k + 1, ttyUSB k is 101 + k, ttyACM k is
// 201 + k; 0 for other names.
int ComNumberOfTtyName(const char* name);

class CComPortList : public CKTObList {
 public:
  CComPortList() = default;
  ~CComPortList() override;
  // Enumerates and sorts; 1.
  int Refresh();
  // Every listed port that opens and that no one holds (our own open port included).
  void Enumerate();
  void SortByComNumber();
  void RemoveAllEntries();
  CComPortEntry* EntryAt(int index) const;
};
