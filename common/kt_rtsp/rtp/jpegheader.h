#pragma once
// Rebuilding the JFIF header that RTP/JPEG (RFC 2435) strips from each picture: the
// quantisation tables from Q, and SOI, APP0, DQT, DRI, SOF0, the typical Huffman tables
// and SOS in front of the scan data.

// The longest header BuildJPEGHeader writes (with a DRI segment); 623 without one.
constexpr int kMaxJPEGHeaderBytes = 629;

// Two 64-byte tables in zig-zag order from the RTP/JPEG Q (meaningful below 128).
void MakeJPEGQuantTables(int q, unsigned char* lumaTable, unsigned char* chromaTable);

// Type 0 is 4:2:2, any other 4:2:0 (restart bit removed by the caller). Width and height
// in 8-pixel units; a restart interval of 0 writes no DRI. `buffer` holds at least
// kMaxJPEGHeaderBytes. Answers the header length.
int BuildJPEGHeader(unsigned char* buffer, int type, int widthUnits, int heightUnits,
                    const unsigned char* lumaTable, const unsigned char* chromaTable,
                    int restartInterval);
