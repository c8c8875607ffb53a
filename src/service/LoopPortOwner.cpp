#include "service/LoopPortOwner.h"

namespace ambrevo::service {

LoopPortOwner::LoopPortOwner(EventLoop& loop, PortEvents& target)
    : delivery_(target, [this] { wakeup_.Signal(); }),
      // Everything parked is handled in one wake-up; a report parked after the wake-up's flag was
      // cleared signals a new one, so none is left waiting.
      wakeup_(loop, [this] {
          while (delivery_.DispatchPending()) {
          }
      }) {}

} // namespace ambrevo::service
