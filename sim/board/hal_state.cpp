// The HAL's own state (platform/hal) as devices of the simulated board: RAM
// the start-up code clears, so back at its reset values once a power cycle
// has restarted time, and compared and saved with the rest of the board.
#include "hal_reset.h"
#include "sim/core/device.h"
#include "sim/core/start_order.h"

namespace {

// The HAL's plain-typed fields into the board's field list.
class Fields final : public hal::StateFields {
 public:
  explicit Fields(sim::FieldList& list) : list_(list) {}
  void field(const char* name, volatile uint32_t& value) override { list_(name, value); }
  void field(const char* name, volatile bool& value) override { list_(name, value); }

 private:
  sim::FieldList& list_;
};

struct HalState {
  void (*describeFields)(hal::StateFields&);
  void (*resetFields)();
  void describe(sim::FieldList& list) {
    Fields f(list);
    describeFields(f);
  }
  void reset(const sim::Reset& r) {
    if (r.phase == sim::ResetPhase::start) resetFields();
  }
};

HalState halCore{hal::describeCore, hal::coreReset};
HalState bspSd{hal::describeSd, hal::sdReset};

__attribute__((init_priority(sim::kStartPowerOn))) const sim::Device halCoreDevice("HAL core", halCore);
__attribute__((init_priority(sim::kStartPowerOn))) const sim::Device bspSdDevice("BSP SD", bspSd);

}  // namespace
