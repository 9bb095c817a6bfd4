/*
 * Holds the bytes of one RTP packet in a heap buffer of its own or as a view of the caller's, with
 * one flag deciding whether the destructor frees them. A refused size or failed allocation is
 * logged, not thrown, and leaves length 0, so callers must look at length and capacity before
 * writing.
 */
#include "ertppacket.h"

#include <cstring>
#include <new>

#include "ktreport.h"

CERTPPacket::CERTPPacket(const unsigned char* bytes, int length) : owns_(true) {
  if (length < 0 || (bytes == nullptr && length > 0)) {
    LogError("ERROR: RTP packet copy of %d bytes refused", length);
    length = 0;
  }
  // Asks for at least one byte, so an empty owned packet still has a non-null pointer and null
  // means the allocation failed.
  data_ = new (std::nothrow) unsigned char[length > 0 ? length : 1];
  if (data_ == nullptr) {
    LogError("ERROR: no memory for an RTP packet of %d bytes", length);
    return;
  }
  if (length > 0) {
    std::memcpy(data_, bytes, static_cast<size_t>(length));
  }
  length_ = length;
  capacity_ = length;
}

CERTPPacket::CERTPPacket(int capacity) : owns_(true) {
  if (capacity < 0) {
    LogError("ERROR: RTP packet of capacity %d refused", capacity);
    capacity = 0;
  }
  data_ = new (std::nothrow) unsigned char[capacity > 0 ? capacity : 1]();
  if (data_ == nullptr) {
    LogError("ERROR: no memory for an RTP packet of %d bytes", capacity);
    return;
  }
  capacity_ = capacity;
}

CERTPPacket::CERTPPacket(Borrowed, unsigned char* bytes, int length) : owns_(false) {
  if (length < 0 || (bytes == nullptr && length > 0)) {
    LogError("ERROR: RTP packet view of %d bytes refused", length);
    return;
  }
  data_ = bytes;
  length_ = length;
  capacity_ = length;
}

CERTPPacket::~CERTPPacket() {
  if (owns_) {
    delete[] data_;
  }
}

bool CERTPPacket::SetLength(int length) {
  if (length < 0 || length > capacity_) {
    return false;
  }
  length_ = length;
  return true;
}
