#pragma once
// Receives the progress texts of a connect (the launcher's connect pages show them).

class CKTString;

class CConnectionListener {
 public:
  virtual ~CConnectionListener() = default;
  // `replaceLast` is 1 when the text replaces the previous line (a line growing by
  // dots), 0 for a new line.
  virtual void OnProgressText(const CKTString& text, int replaceLast) = 0;
};
