#pragma once
// The PNG pictures compiled into the program, by resource id (our own artwork, written by
// tools/fixtures/builtin_images.py). The main window's GL set-up loads them into the
// graphic store's built-in slots.
#include <cstddef>
#include <cstdint>

struct BuiltinResource {
  int id;
  const uint8_t* data;
  size_t length;
};

// Null for an id the program carries no picture for (104 among them). The two programs
// carry different tables (their ids name other pictures): this answers from the running
// program's, the other two from one table each.
const BuiltinResource* FindBuiltinResource(int id);
const BuiltinResource* FindViewerResource(int id);
const BuiltinResource* FindConfiguratorResource(int id);

// Slot -> resource id as the main window loads them.
struct BuiltinSlot {
  int slot;
  int resource;
};
constexpr BuiltinSlot kBuiltinSlotResources[] = {
    {4, 128},  {5, 116},  {7, 125},  {8, 104},  {9, 108},  {10, 113}, {11, 112}, {12, 111},
    {13, 114}, {14, 115}, {15, 117}, {16, 118}, {17, 119}, {18, 120}, {19, 121}, {20, 122},
    {21, 123}, {22, 124}, {25, 126}, {26, 127}, {27, 129}, {28, 130}, {32, 131},
};
// The configurator's slots, in the order its GL set-up loads them.
constexpr BuiltinSlot kConfiguratorSlotResources[] = {
    {4, 122},  {5, 107},  {9, 106},  {10, 113}, {11, 112}, {12, 111}, {13, 108},
    {14, 109}, {15, 114}, {16, 115}, {17, 116}, {18, 117}, {23, 119}, {29, 123},
    {30, 124}, {31, 125}, {26, 126}, {33, 127}, {34, 128}, {35, 129},
};

// Registers a program's slot table with the graphic store (when it exists), in order, with
// no size limit: each program's GL set-up.
void LoadBuiltinSlotImages(const BuiltinSlot* slots, size_t count);
