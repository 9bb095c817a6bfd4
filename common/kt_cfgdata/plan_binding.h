#pragma once
// PlanLayoutDeviceBinding: one device's shared states within a level. Several entities of
// a level may show the same device; the controller sends each state once per level.
#include <cstdint>

#include "plan_geometry.h"

class PlanLayoutDeviceBinding {
 public:
  static constexpr int kCodePressed = 0;
  static constexpr int kCodeLevel = 90;
  // The redraw interval while a flagged device's level is not 0.
  static constexpr int kAnimatedRedrawMs = 20;

  void Init(const PlanDeviceAddress& address, int32_t serial);
  int AddRef() { return ++referenceCount_; }
  int Release() { return --referenceCount_; }
  // Only the first three values of the address are the key.
  bool Matches(const PlanDeviceAddress* address) const;
  void GetAddress(PlanDeviceAddress* out) const;
  int GetState(int code) const;
  void SetState(int code, int value);
  int GetRedrawInterval() const;

  int32_t serial() const { return serial_; }
  int32_t referenceCount() const { return referenceCount_; }
  const PlanDeviceAddress& address() const { return address_; }

 private:
  int32_t serial_ = 0;
  PlanDeviceAddress address_;
  int32_t referenceCount_ = 0;
  int32_t statePressed_ = 0;
  int32_t stateLevel_ = 0;
};
