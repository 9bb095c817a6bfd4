/*
 * Ties a device address to a serial number, a reference count that starts at 1 and two state
 * values; state codes other than pressed and level are ignored when set and read as 0.
 */
#include "plan_binding.h"

void PlanLayoutDeviceBinding::Init(const PlanDeviceAddress& address, int32_t serial) {
  serial_ = serial;
  address_ = address;
  referenceCount_ = 1;
  statePressed_ = 0;
  stateLevel_ = 0;
}

bool PlanLayoutDeviceBinding::Matches(const PlanDeviceAddress* address) const {
  return address != nullptr && address_.SameDevice(*address);
}

void PlanLayoutDeviceBinding::GetAddress(PlanDeviceAddress* out) const {
  if (out != nullptr) *out = address_;
}

int PlanLayoutDeviceBinding::GetState(int code) const {
  if (code == kCodePressed) return statePressed_;
  if (code == kCodeLevel) return stateLevel_;
  return 0;
}

void PlanLayoutDeviceBinding::SetState(int code, int value) {
  if (code == kCodePressed) statePressed_ = value;
  if (code == kCodeLevel) stateLevel_ = value;
}

int PlanLayoutDeviceBinding::GetRedrawInterval() const {
  // Asks for repeated redraws only while the address flag is 1 and the level is not zero; 0 means
  // none.
  return address_.values[PlanDeviceAddress::kFlag] == 1 && stateLevel_ != 0 ? kAnimatedRedrawMs : 0;
}
