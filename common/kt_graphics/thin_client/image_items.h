#pragma once
// Graphic-store items from GIF, PNG and JPEG data: the decoded surface wrapped into a
// new CDIBDC32 (count 1), or null when the decoder refuses the data.
#include <cstddef>
#include <cstdint>

class CDIBDC32;

// The last frame, transparent index as alpha 0.
CDIBDC32* LoadGIFToDIBDC32(const uint8_t* data, size_t length);
// `flags` are the options of LoadPNGFromMemory.
CDIBDC32* LoadPNGToDIBDC32(const uint8_t* data, size_t length, uint32_t flags = 0);
CDIBDC32* LoadJPEGToDIBDC32(const uint8_t* data, size_t length);
