#pragma once
// CGLSLProg: a GLSL program record the controller sends (21143): a 16-byte id, named
// parameters and the program text. The store keeps them in a list by arrival and hands out
// shared references: a record replaced or cleared on the pump thread lives on while a draw
// on the UI thread still reads it.
#include <cstdint>
#include <memory>

class CKTMSG;

class CGLSLProg {
 public:
  static constexpr int kMaxParams = 256;
  static constexpr int kMaxTextLength = 256000;
  // Names and values keep at most 31 characters.
  static constexpr int kFieldBytes = 32;

  CGLSLProg() = default;
  virtual ~CGLSLProg();
  CGLSLProg(const CGLSLProg&) = delete;
  CGLSLProg& operator=(const CGLSLProg&) = delete;

  // Reads the record from the read position; false for a bad count or length, or a body
  // that ends before what it announces (nothing beyond the body is allocated).
  bool Load(CKTMSG* msg);

  // The value of the first parameter of that name (compared on 32 characters), or null.
  const char* FindParam(const char* name) const;
  // The value read as a decimal integer; 0 when missing.
  int GetParamInt(const char* name) const;
  void AddParam(const char* name, const char* value);

  const uint8_t* GetId() const { return m_id; }
  const char* GetText() const { return m_text ? m_text.get() : ""; }
  int GetTextLength() const { return m_textLength; }
  int GetParamCount() const { return m_paramCount; }
  const char* GetParamName(int index) const;
  const char* GetParamValue(int index) const;


 private:
  struct Param {
    char name[kFieldBytes];
    char value[kFieldBytes];
  };

  uint8_t m_id[16] = {};
  std::unique_ptr<Param[]> m_params;
  int m_paramCount = 0;
  int m_paramCapacity = 0;
  std::unique_ptr<char[]> m_text;
  int m_textLength = 0;
};

using CGLSLProgRef = std::shared_ptr<const CGLSLProg>;
