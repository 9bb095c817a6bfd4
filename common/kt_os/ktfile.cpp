/*
 * Reads and writes one disk file through a memory buffer, and layers little-endian numbers, time
 * records and length-prefixed strings on top. In read mode the buffer holds file bytes fetched
 * ahead, with readPosition_ marking the next one to hand out; in write and append mode it holds
 * fillCount_ bytes of output not yet written. The operating system's offset can therefore run
 * ahead of or behind the caller's position, and LogicalPosition and MoveTo reconcile the two.
 * Typed records pass through the virtual Read and Write, so an override of those sees them too.
 * Close writes pending output before it gives up the handle and the buffer.
 */
#include "ktfile.h"

#include <algorithm>

#include <cstring>
#include <new>
#include <vector>

#include "ktfile_path.h"
#include "ktreport.h"
#include "md5.h"

namespace {

// GetByteSum reads in pieces of this size, so its memory use does not grow with the file.
constexpr int kByteSumPiece = 10000;

// Sizes and positions are 64-bit inside and 32-bit at the public interface: 5368709120 bytes are
// reported as 1073741824.
uint32_t LowWord(int64_t position) { return static_cast<uint32_t>(position & 0xFFFFFFFF); }

}  // namespace

// Construction touches neither the disk nor the heap buffer; Open allocates bufferSize_ bytes
// later. A size below 1 is reported and replaced by the default, so later code can rely on a
// positive size.
CKTFile::CKTFile(const CKTString& path, int bufferSize) : path_(path) {
  if (bufferSize < 1) {
    ReportAssertion(__FILE__, __LINE__, 1);
    bufferSize = kDefaultBufferSize;
  }
  bufferSize_ = bufferSize;
}

// Virtual dispatch no longer reaches a derived class here, so a derived class that overrides Close
// must release its own state in its own destructor.
CKTFile::~CKTFile() { CKTFile::Close(); }

bool CKTFile::HasReadOverrun() { return false; }

bool CKTFile::IsComplete() { return true; }

// Asks the open handle, or opens the file for reading just for the question and closes it again.
// The answer 0 stands for an empty file as well as for a failed open or status call. The qualified
// calls keep a derived Open or Close out of this short visit.
uint32_t CKTFile::GetSize() {
  platform::FileStatus status;
  if (HandleIsOpen()) {
    return platform::GetFileStatus(handle_, &status) ? LowWord(static_cast<int64_t>(status.size)) : 0;
  }
  if (!CKTFile::Open(kModeRead, 0, 0, 0)) return 0;
  uint32_t size = platform::GetFileStatus(handle_, &status) ? LowWord(static_cast<int64_t>(status.size)) : 0;
  CKTFile::Close();
  return size;
}

bool CKTFile::Open(int mode, int, int, int) {
  if (HandleIsOpen()) {
    ReportAssertion(__FILE__, __LINE__, 1);
    // Opening an open file ends the earlier session first, which also writes its pending output
    // and frees its buffer.
    CKTFile::Close();
  }
  platform::FileAccess access;
  switch (mode) {
    case kModeRead: access = platform::FileAccess::kReadExisting; break;
    case kModeWrite: access = platform::FileAccess::kCreateTruncate; break;
    case kModeAppend: access = platform::FileAccess::kOpenOrCreate; break;
    default:
      ReportAssertion(__FILE__, __LINE__, 1);
      return false;
  }
  handle_ = platform::OpenFile(PathToUtf8(path_), access);
  if (!HandleIsOpen()) {
    openMode_ = kModeClosed;
    return false;
  }
  // Append mode starts writing at the end of the existing content; a failed seek makes the whole
  // open fail rather than let output land at the start.
  bool ready = mode != kModeAppend || platform::SeekFile(handle_, 0, platform::SeekOrigin::kEnd) >= 0;
  // A buffer can already exist here when EnsureBuffer was called before Open; it is then kept,
  // with the size chosen there.
  if (ready && buffer_ == nullptr) {
    buffer_ = new (std::nothrow) uint8_t[static_cast<size_t>(bufferSize_)];
    ready = buffer_ != nullptr;
  }
  if (!ready) {
    platform::CloseFile(handle_);
    handle_ = platform::kInvalidFileHandle;
    openMode_ = kModeClosed;
    return false;
  }
  fillCount_ = 0;
  readPosition_ = 0;
  openMode_ = mode;
  return true;
}

// Can be called repeatedly: without an open handle it just releases the buffer and resets the
// counters. openMode_ keeps its last value, which is why the read and write methods test the
// handle as well as the mode.
void CKTFile::Close() {
  if (HandleIsOpen()) {
    // The flush needs the handle, so it has to come before CloseFile. A failed flush is logged and
    // the handle is closed all the same.
    if (!FlushBuffer()) LogError("ERROR: could not write the last bytes of a file on closing");
    if (!platform::CloseFile(handle_)) ReportAssertion(__FILE__, __LINE__, 1);
    handle_ = platform::kInvalidFileHandle;
  }
  delete[] buffer_;
  buffer_ = nullptr;
  fillCount_ = 0;
  readPosition_ = 0;
}

bool CKTFile::IsOpen() { return HandleIsOpen(); }

bool CKTFile::Exists() {
  platform::FileStatus status;
  return platform::GetPathStatus(PathToUtf8(path_), true, &status);
}

// ---- reading ----

bool CKTFile::Read(void* destination, int count) {
  // Only a read handle buffers file content; in the write modes the buffer holds output.
  if (buffer_ == nullptr || !HandleIsOpen() || openMode_ != kModeRead) return false;
  if (count < 0 || (destination == nullptr && count > 0)) return false;
  if (count == 0) return true;
  auto* bytes = static_cast<uint8_t*>(destination);
  // Bytes already fetched are handed out first, because the system offset lies behind them. The
  // rest is read straight into the destination without refilling the buffer. With 30 bytes unread
  // and a count of 100, 30 are copied and 70 come from the file.
  int fromBuffer = fillCount_ - readPosition_;
  if (fromBuffer > count) fromBuffer = count;
  if (fromBuffer > 0) {
    std::memcpy(bytes, buffer_ + readPosition_, static_cast<size_t>(fromBuffer));
    readPosition_ += fromBuffer;
  }
  size_t missing = static_cast<size_t>(count - fromBuffer);
  if (missing == 0) return true;
  size_t arrived = 0;
  bool ok = platform::ReadFile(handle_, bytes + fromBuffer, missing, &arrived);
  return ok && arrived == missing;
}

// Overwrites the buffer from its start, so callers use it only once the unread bytes are used up
// or counted. At the end of the file it can return true with zero bytes, so callers test the byte
// count as well.
bool CKTFile::RefillBuffer(size_t* bytesRead) {
  fillCount_ = 0;
  readPosition_ = 0;
  size_t arrived = 0;
  bool ok = platform::ReadFile(handle_, buffer_, static_cast<size_t>(bufferSize_), &arrived);
  fillCount_ = static_cast<int>(arrived);
  *bytesRead = arrived;
  return ok;
}

// Gives the same bytes as Read but refills the buffer, which suits many small reads. Both use the
// same readPosition_, so calls to the two can be mixed. On failure part of the destination may be
// filled and the position has moved on.
bool CKTFile::ReadBuffered(void* destination, int count) {
  if (buffer_ == nullptr || !HandleIsOpen() || openMode_ != kModeRead) return false;
  if (count < 0 || (destination == nullptr && count > 0)) return false;
  auto* bytes = static_cast<uint8_t*>(destination);
  int delivered = 0;
  while (delivered < count) {
    if (readPosition_ >= fillCount_) {
      size_t missing = static_cast<size_t>(count - delivered);
      // The buffer is empty at this point, so a remainder larger than it goes directly to the
      // destination. With a 5000-byte buffer, 300 bytes unread and a count of 12000, 300 are
      // copied and the other 11700 are read in one call.
      if (missing > static_cast<size_t>(bufferSize_)) {
        fillCount_ = 0;
        readPosition_ = 0;
        size_t arrived = 0;
        bool ok = platform::ReadFile(handle_, bytes + delivered, missing, &arrived);
        // A short read at the end of the file is a failure, not a success.
        return ok && arrived == missing;
      }
      size_t arrived = 0;
      if (!RefillBuffer(&arrived) || arrived == 0) return false;
    }
    int piece = fillCount_ - readPosition_;
    if (piece > count - delivered) piece = count - delivered;
    std::memcpy(bytes + delivered, buffer_ + readPosition_, static_cast<size_t>(piece));
    readPosition_ += piece;
    delivered += piece;
  }
  return true;
}

// Searches the unread bytes, then refills and goes on until the delimiter turns up. With 3 unread
// bytes that lack it and the delimiter third in the next fill, *count becomes 6. If the file ends
// first, the result is false, *count is untouched and the bytes searched stay consumed.
bool CKTFile::ReadUntil(uint8_t delimiter, int* count) {
  if (buffer_ == nullptr || !HandleIsOpen() || openMode_ != kModeRead) return false;
  int64_t passed = 0;
  while (true) {
    const uint8_t* start = buffer_ + readPosition_;
    size_t unread = static_cast<size_t>(fillCount_ - readPosition_);
    const void* found = unread > 0 ? std::memchr(start, delimiter, unread) : nullptr;
    if (found != nullptr) {
      int step = static_cast<int>(static_cast<const uint8_t*>(found) - start) + 1;
      readPosition_ += step;
      passed += step;
      if (passed > INT32_MAX) return false;
      if (count != nullptr) *count = static_cast<int>(passed);
      return true;
    }
    passed += static_cast<int64_t>(unread);
    size_t arrived = 0;
    if (!RefillBuffer(&arrived) || arrived == 0) return false;
  }
}

// Gives the position as the caller sees it. Reading: a system offset of 5000 with 4900 bytes
// unread means 100. Writing: a system offset of 5000 with 20 bytes pending means 5020. The query
// moves nothing.
int64_t CKTFile::LogicalPosition() const {
  int64_t position = platform::SeekFile(handle_, 0, platform::SeekOrigin::kCurrent);
  if (position < 0) return -1;
  if (openMode_ == kModeRead) return position - (fillCount_ - readPosition_);
  return position + fillCount_;
}

uint32_t CKTFile::GetPosition() {
  int64_t position = LogicalPosition();
  return position < 0 ? kInvalidPosition : LowWord(position);
}

int64_t CKTFile::MoveTo(int64_t distance, int method, bool* servedFromBuffer) {
  *servedFromBuffer = false;
  if (method != kSeekBegin && method != kSeekCurrent && method != kSeekEnd) return -1;
  if (openMode_ == kModeWrite || openMode_ == kModeAppend) {
    // Pending output belongs at the old position, so it must reach the file before the offset
    // moves.
    if (!FlushBuffer()) return -1;
  } else if (openMode_ == kModeRead) {
    int64_t unread = fillCount_ - readPosition_;
    if (method == kSeekCurrent) {
      // A short forward step stays in the buffer and needs no system seek. A step to exactly the
      // end of the buffered bytes is not served here, as nothing would be left to read from it.
      if (distance == 0 || (distance >= 1 && distance <= unread - 1)) {
        readPosition_ += static_cast<int>(distance);
        *servedFromBuffer = true;
        return LogicalPosition();
      }
      // The system offset is ahead of the caller by the unread bytes, so a relative move is turned
      // into an absolute one. At position 100 with a system offset of 5000, a move of -50 becomes
      // a seek to 50.
      int64_t current = LogicalPosition();
      if (current < 0) return -1;
      distance += current;
      method = kSeekBegin;
    }
    if (method == kSeekBegin && unread > 0) {
      int64_t current = LogicalPosition();
      // An absolute target among the unread bytes is also served by moving readPosition_. Targets
      // before the current position are not, even if their bytes are still in the buffer.
      if (current >= 0 && distance >= current && distance - current < unread) {
        readPosition_ += static_cast<int>(distance - current);
        *servedFromBuffer = true;
        return distance;
      }
    }
    // The buffered bytes no longer match the offset about to be set, so they are dropped before
    // the seek.
    fillCount_ = 0;
    readPosition_ = 0;
  }
  platform::SeekOrigin origin = method == kSeekBegin ? platform::SeekOrigin::kBegin
                                : method == kSeekCurrent ? platform::SeekOrigin::kCurrent
                                                         : platform::SeekOrigin::kEnd;
  return platform::SeekFile(handle_, distance, origin);
}

uint32_t CKTFile::Seek(int32_t distance, int method) {
  if (!HandleIsOpen()) return 0;
  bool servedFromBuffer = false;
  int64_t position = MoveTo(distance, method, &servedFromBuffer);
  return position < 0 ? kInvalidPosition : LowWord(position);
}

uint32_t CKTFile::SeekRaw(int32_t distance, int method) {
  if (!HandleIsOpen()) return 0;
  bool servedFromBuffer = false;
  int64_t position = MoveTo(distance, method, &servedFromBuffer);
  if (position < 0) return kInvalidPosition;
  return servedFromBuffer ? 1 : LowWord(position);
}

bool CKTFile::SkipReadBytes(uint64_t count) {
  if (!HandleIsOpen() || openMode_ != kModeRead) return false;
  platform::FileStatus status;
  int64_t position = LogicalPosition();
  if (position < 0 || !platform::GetFileStatus(handle_, &status)) return false;
  // The first test keeps the unsigned subtraction from wrapping when the position is beyond the
  // end. At position 90 of 100 bytes, a count of 20 exceeds the 10 left and nothing moves.
  if (static_cast<uint64_t>(position) > status.size || count > status.size - static_cast<uint64_t>(position)) {
    return false;
  }
  bool servedFromBuffer = false;
  return MoveTo(position + static_cast<int64_t>(count), kSeekBegin, &servedFromBuffer) >= 0;
}

// ---- information ----

bool CKTFile::QueryInfo() {
  if (infoRead_) return true;
  // Set before the attempt: a file that cannot be examined is not tried again.
  infoRead_ = true;
  if (HandleIsOpen()) return platform::GetFileStatus(handle_, &info_);
  if (!CKTFile::Open(kModeRead, 0, 0, 0)) return false;
  bool ok = platform::GetFileStatus(handle_, &info_);
  CKTFile::Close();
  return ok;
}

// The member pointer selects which of the three times to return. The status is fetched once and
// cached, so later changes to the file do not show in these times.
CKTTime CKTFile::TimeFromInfo(int64_t platform::FileStatus::*field) {
  QueryInfo();
  return CKTTime(info_.*field);
}

CKTTime CKTFile::GetModifyTime() { return TimeFromInfo(&platform::FileStatus::modifySeconds); }
CKTTime CKTFile::GetCreationTime() { return TimeFromInfo(&platform::FileStatus::creationSeconds); }
CKTTime CKTFile::GetAccessTime() { return TimeFromInfo(&platform::FileStatus::accessSeconds); }

bool CKTFile::GetMD5(uint8_t digest[16]) {
  if (digest == nullptr) return false;
  std::memset(digest, 0, 16);
  if (!Open(kModeRead, 0, 0, 0)) return false;
  // The digest is taken on a handle of its own, which is closed on every path.
  bool ok = false;
  uint32_t size = GetSize();
  // Read takes an int count and the file is read in one piece, so larger sizes give false and
  // leave the digest zeroed.
  if (size <= static_cast<uint32_t>(INT32_MAX)) {
    std::vector<uint8_t> content(size);
    if (size == 0 || Read(content.data(), static_cast<int>(size))) {
      CMD5 md5;
      md5.Update(content.data(), content.size());
      md5.Final();
      std::memcpy(digest, md5.GetDigest(), 16);
      ok = true;
    }
  }
  Close();
  return ok;
}

// Adds up the bytes as unsigned values, wrapping at 32 bits. It works from the start of the file
// whatever the position was, and on success leaves the file open and rewound. A failure gives 0,
// as an empty file does.
uint32_t CKTFile::GetByteSum() {
  if (!HandleIsOpen() && !Open(kModeRead, 0, 0, 0)) return 0;
  if (Seek(0, kSeekBegin) != 0) return 0;
  uint32_t remaining = GetSize();
  std::vector<uint8_t> piece(kByteSumPiece);
  uint32_t sum = 0;
  while (remaining > 0) {
    uint32_t length = remaining < kByteSumPiece ? remaining : kByteSumPiece;
    if (!Read(piece.data(), static_cast<int>(length))) return 0;
    for (uint32_t index = 0; index < length; ++index) sum += piece[index];
    remaining -= length;
  }
  Seek(0, kSeekBegin);
  return sum;
}

int CKTFile::GetTypeFromExtension() const {
  std::string path = PathToUtf8(path_);
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return kTypeUnknown;
  // At most three characters are compared, so "html" matches HTM, while "jpeg" becomes JPE and
  // stays unknown. AU matches only when nothing follows those two letters.
  std::string extension = path.substr(dot + 1, 3);
  for (char& c : extension) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static const struct { const char* text; int type; } kTypes[] = {
      {"JPG", kTypeJpg}, {"HTM", kTypeHtm}, {"AU", kTypeAu},   {"EXE", kTypeExe},
      {"GIF", kTypeGif}, {"APK", kTypeApk}, {"BIN", kTypeBin}};
  for (const auto& entry : kTypes) {
    if (extension == entry.text) return entry.type;
  }
  return kTypeUnknown;
}

// ---- writing ----

bool CKTFile::Write(const void* source, int count) {
  if (buffer_ == nullptr || !HandleIsOpen()) return false;
  // A read handle cannot write, and its buffer holds file content, not output.
  if (openMode_ != kModeWrite && openMode_ != kModeAppend) return false;
  if (count < 0 || (source == nullptr && count > 0)) return false;
  // The sum is taken in 64 bits so that a large count cannot overflow. With a 5000-byte buffer and
  // 4990 pending, a write of 10 flushes first and then buffers the 10. Larger blocks than the
  // buffer bypass it, after the flush, so the byte order in the file is kept.
  if (static_cast<int64_t>(count) + fillCount_ >= bufferSize_) {
    if (!FlushBuffer()) return false;
    if (count > bufferSize_) return platform::WriteFile(handle_, source, static_cast<size_t>(count));
  }
  if (count > 0) std::memcpy(buffer_ + fillCount_, source, static_cast<size_t>(count));
  fillCount_ += count;
  return true;
}

bool CKTFile::FlushBuffer() {
  if (fillCount_ == 0) return true;
  if (buffer_ == nullptr) return false;
  // Reading leaves nothing to write, so the fetched bytes are simply dropped.
  if (openMode_ == kModeRead) {
    fillCount_ = 0;
    readPosition_ = 0;
    return true;
  }
  size_t pending = static_cast<size_t>(fillCount_);
  // Cleared before the write, so output that failed to go out is not sent again by a later flush
  // or by Close.
  fillCount_ = 0;
  return platform::WriteFile(handle_, buffer_, pending);
}

bool CKTFile::Truncate(uint32_t size) {
  if (!HandleIsOpen() || (openMode_ != kModeWrite && openMode_ != kModeAppend)) return false;
  // Pending output counts as part of the file being cut: with 300 bytes written and 50 pending, a
  // cut to 320 keeps the first 20 of the pending bytes.
  if (!FlushBuffer()) return false;
  if (!platform::TruncateFile(handle_, size)) return false;
  // Cutting does not move the offset, so without this seek the next write would land beyond the
  // new end and leave a gap.
  return platform::SeekFile(handle_, size, platform::SeekOrigin::kBegin) == static_cast<int64_t>(size);
}

bool CKTFile::Flush() {
  bool written = FlushBuffer();
  // SyncFile stands first in the expression so that it runs even when the flush failed.
  return platform::SyncFile(handle_) && written;
}

bool CKTFile::WriteBytes(const void* source, int count) {
  if (!IsOpen()) {
    // This is the one place that sets lastError_, and later successes do not clear it.
    lastError_ = kErrorNotOpen;
    return false;
  }
  return Write(source, count);
}

bool CKTFile::EnsureBuffer(int size) {
  if (size < 1) return false;
  // A buffer is not replaced by one too small for its contents; the call succeeds and the present
  // buffer stays. Otherwise the first fillCount_ bytes move to the new buffer, so the counters
  // remain valid.
  if (buffer_ != nullptr && size < fillCount_) return true;
  auto* replacement = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
  if (replacement == nullptr) return false;
  if (buffer_ != nullptr && fillCount_ > 0) std::memcpy(replacement, buffer_, static_cast<size_t>(fillCount_));
  delete[] buffer_;
  buffer_ = replacement;
  bufferSize_ = size;
  return true;
}

// ---- typed records ----

bool CKTFile::WriteLittleEndian(uint64_t value, int byteCount) {
  // Eight bytes are the limit for byteCount. Shifting fixes the order on any processor: 0x1234 in
  // two bytes is stored as 34 12.
  uint8_t bytes[8];
  for (int index = 0; index < byteCount; ++index) bytes[index] = static_cast<uint8_t>(value >> (8 * index));
  return WriteBytes(bytes, byteCount);
}

bool CKTFile::ReadLittleEndian(uint64_t* value, int byteCount) {
  uint8_t bytes[8];
  if (!Read(bytes, byteCount)) return false;
  uint64_t result = 0;
  for (int index = 0; index < byteCount; ++index) result |= static_cast<uint64_t>(bytes[index]) << (8 * index);
  *value = result;
  return true;
}

bool CKTFile::Write8(uint8_t value) { return WriteLittleEndian(value, 1); }
bool CKTFile::Write8(int8_t value) { return WriteLittleEndian(static_cast<uint8_t>(value), 1); }
bool CKTFile::Write8(char value) { return WriteLittleEndian(static_cast<uint8_t>(value), 1); }
bool CKTFile::Write16(uint16_t value) { return WriteLittleEndian(value, 2); }
bool CKTFile::Write16(int16_t value) { return WriteLittleEndian(static_cast<uint16_t>(value), 2); }
bool CKTFile::Write16(char16_t value) { return WriteLittleEndian(value, 2); }
bool CKTFile::Write32(uint32_t value) { return WriteLittleEndian(value, 4); }
bool CKTFile::Write32(int32_t value) { return WriteLittleEndian(static_cast<uint32_t>(value), 4); }
bool CKTFile::Write32(float value) {
  uint32_t bits;
  // Copies the bit pattern instead of converting the number: 1.0f is 0x3F800000 and is stored as
  // 00 00 80 3F.
  std::memcpy(&bits, &value, sizeof bits);
  return WriteLittleEndian(bits, 4);
}
bool CKTFile::Write64(uint64_t value) { return WriteLittleEndian(value, 8); }
bool CKTFile::Write64(int64_t value) { return WriteLittleEndian(static_cast<uint64_t>(value), 8); }

bool CKTFile::Write16x4(uint16_t first, uint16_t second, uint16_t third, uint16_t fourth) {
  // The first value takes the lowest bits, so the file holds the four in argument order: 1, 2, 3,
  // 4 gives 01 00 02 00 03 00 04 00.
  uint64_t packed = first | (static_cast<uint64_t>(second) << 16) | (static_cast<uint64_t>(third) << 32) |
                    (static_cast<uint64_t>(fourth) << 48);
  return WriteLittleEndian(packed, 8);
}

// The target's type sets how many bytes are read, so changing a parameter type changes the file
// format. A null target still consumes the bytes. The reader arrives as a member pointer because
// ReadLittleEndian is private and this function is not a member.
template <typename Target>
static bool ReadInto(CKTFile* file, bool (CKTFile::*reader)(uint64_t*, int), Target* target) {
  uint64_t raw = 0;
  if (!(file->*reader)(&raw, static_cast<int>(sizeof(Target)))) return false;
  if (target != nullptr) *target = static_cast<Target>(raw);
  return true;
}

bool CKTFile::Read8(uint8_t* value) { return ReadInto(this, &CKTFile::ReadLittleEndian, value); }
bool CKTFile::Read8(int8_t* value) { return ReadInto(this, &CKTFile::ReadLittleEndian, value); }
bool CKTFile::Read8(char* value) { return ReadInto(this, &CKTFile::ReadLittleEndian, value); }
bool CKTFile::Read16(uint16_t* value) { return ReadInto(this, &CKTFile::ReadLittleEndian, value); }
bool CKTFile::Read16(int16_t* value) { return ReadInto(this, &CKTFile::ReadLittleEndian, value); }
bool CKTFile::Read16(char16_t* value) { return ReadInto(this, &CKTFile::ReadLittleEndian, value); }
bool CKTFile::Read32(uint32_t* value) { return ReadInto(this, &CKTFile::ReadLittleEndian, value); }
bool CKTFile::Read32(int32_t* value) { return ReadInto(this, &CKTFile::ReadLittleEndian, value); }
bool CKTFile::Read32(float* value) {
  uint64_t raw = 0;
  if (!ReadLittleEndian(&raw, 4)) return false;
  uint32_t bits = static_cast<uint32_t>(raw);
  if (value != nullptr) std::memcpy(value, &bits, sizeof bits);
  return true;
}
bool CKTFile::Read64(uint64_t* value) { return ReadInto(this, &CKTFile::ReadLittleEndian, value); }
bool CKTFile::Read64(int64_t* value) { return ReadInto(this, &CKTFile::ReadLittleEndian, value); }

bool CKTFile::Read16x4(uint16_t* first, uint16_t* second, uint16_t* third, uint16_t* fourth) {
  uint64_t raw = 0;
  if (!ReadLittleEndian(&raw, 8)) return false;
  if (first != nullptr) *first = static_cast<uint16_t>(raw);
  if (second != nullptr) *second = static_cast<uint16_t>(raw >> 16);
  if (third != nullptr) *third = static_cast<uint16_t>(raw >> 32);
  if (fourth != nullptr) *fourth = static_cast<uint16_t>(raw >> 48);
  return true;
}

bool CKTFile::WriteTime(const CKTTime& time) {
  uint8_t record[kTimeRecordSize];
  time.WriteFileRecord(record);
  return WriteBytes(record, kTimeRecordSize);
}

bool CKTFile::ReadTime(CKTTime* target, int local) {
  uint8_t record[kTimeRecordSize];
  if (!Read(record, kTimeRecordSize)) return false;
  if (target == nullptr) return true;
  // Decoding works on a copy, so *target keeps its old value when the date is refused. The
  // record's bytes are consumed in either case.
  CKTTime decoded(*target);
  if (!decoded.ReadFileRecord(record, local)) {
    LogError("ERROR: file time record holds a date that cannot be represented");
    return false;
  }
  *target = decoded;
  return true;
}

// Stores a 32-bit word, then the text without a terminator. The word holds the length in bytes,
// not characters, and its top bit marks wide text: a wide "Hi" gives 0x80000004 followed by 48 00
// 69 00.
bool CKTFile::WriteStringRaw(const CKTString& text) {
  int length = text.GetLength();
  if (length < 0) length = 0;
  uint64_t byteCount = static_cast<uint64_t>(length) * (text.IsWide() ? 2 : 1);
  // Never write a record that the reader refuses.
  if (byteCount > kMaxStringRecordBytes) {
    LogError("ERROR: string of %u bytes is too long for a file record", static_cast<unsigned>(byteCount));
    return false;
  }
  // Empty text is a bare zero word, without the wide flag even when the string is wide.
  if (byteCount == 0) return Write32(uint32_t{0});
  uint32_t word = static_cast<uint32_t>(byteCount) | (text.IsWide() ? kWideStringFlag : 0);
  if (!Write32(word)) return false;
  if (!text.IsWide()) return WriteBytes(text.GetData(), static_cast<int>(byteCount));
  const auto* units = static_cast<const char16_t*>(text.GetData());
  std::vector<uint8_t> bytes(static_cast<size_t>(byteCount));
  for (int index = 0; index < length; ++index) {
    bytes[2 * index] = static_cast<uint8_t>(units[index] & 0xFF);
    bytes[2 * index + 1] = static_cast<uint8_t>(units[index] >> 8);
  }
  return WriteBytes(bytes.data(), static_cast<int>(byteCount));
}

bool CKTFile::WriteString(const CKTString& text) {
  if (!text.IsWide()) return WriteStringRaw(text);
  // The conversion is tried on a copy, so the caller's string stays as it is and the original can
  // still be written when the conversion fails.
  CKTString narrow(text);
  if (narrow.ConvertTochar()) return WriteStringRaw(narrow);
  return WriteStringRaw(text);
}

bool CKTFile::ReadString(CKTString* target, std::vector<uint8_t>* heldRecord) {
  if (heldRecord != nullptr) heldRecord->clear();
  uint32_t word = 0;
  if (!Read32(&word)) return false;
  bool wide = (word & kWideStringFlag) != 0;
  uint32_t byteCount = wide ? (word & ~kWideStringFlag) : word;
  if (byteCount == 0) {
    if (target != nullptr) target->Empty();
    return true;
  }
  // Tested before anything is allocated, so a damaged length word cannot ask for a huge buffer. A
  // wide record must have an even byte count, since each unit takes two.
  if (byteCount > kMaxStringRecordBytes || (wide && (byteCount & 1) != 0)) {
    // Step over the text so that the next record is read from its own start.
    LogError("ERROR: file string record of %u bytes (%s) refused", static_cast<unsigned>(byteCount),
             wide ? "UTF-16" : "8-bit");
    SkipReadBytes(byteCount);
    return false;
  }
  // The extra zero bytes supply the terminator that the narrow AssignRaw call below includes in
  // its size.
  std::vector<uint8_t> bytes(byteCount + 2, 0);
  if (!Read(bytes.data(), static_cast<int>(byteCount))) return false;
  // Skipping ends before the string limit is tested, so heldRecord stays empty in this case.
  if (target == nullptr) return true;
  CKTString text(wide ? CKTString::kWide : CKTString::kNarrow);
  bool stored;
  if (wide) {
    uint32_t characters = byteCount / 2;
    std::vector<char16_t> units(characters + 1, 0);
    for (uint32_t index = 0; index < characters; ++index) {
      units[index] = static_cast<char16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
    }
    // The size passed is in bytes and includes the terminator: 4 bytes of text are 2 characters,
    // giving 6.
    stored = text.AssignRaw(CKTString::kWide, static_cast<int>((characters + 1) * 2), units.data());
  } else {
    stored = text.AssignRaw(CKTString::kNarrow, static_cast<int>(byteCount + 1), bytes.data());
  }
  if (!stored) {
    // A valid record this program's string limit cannot hold: its bytes are read already,
    // so the records after it stay in step.
    LogError("WARN: file string record of %u bytes is over the string limit; read as empty",
             static_cast<unsigned>(byteCount));
    target->Empty();
    if (heldRecord != nullptr) {
      heldRecord->resize(4 + static_cast<size_t>(byteCount));
      // The length word is rebuilt in file order, flag included: a wide record of 20000 bytes has
      // the word 0x80004E20 and starts with 20 4E 00 80.
      for (int shift = 0; shift < 4; ++shift) (*heldRecord)[shift] = static_cast<uint8_t>(word >> (8 * shift));
      std::copy(bytes.begin(), bytes.begin() + byteCount, heldRecord->begin() + 4);
    }
    return true;
  }
  *target = text;
  return true;
}
