#pragma once
// The picture buttons' JPEG content decoded to RGB on the calling thread, through an RGB
// decoder of this module; the program installs it with SetPictureJPEGDecoder.
#include <cstddef>
#include <cstdint>

class CRGBBuf;

CRGBBuf* DecodeJPEGPicture(const uint8_t* bytes, size_t length);
