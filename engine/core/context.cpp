/*
 * Supplies the default behaviour of a device context. Sharing a command queue logs an error and
 * returns a not-implemented status. The forward-entry and reshape hooks and the thread-count
 * setting succeed without doing anything.
 */
#include "engine/core/context.h"

#include "engine/core/log.h"

namespace vekliveness {

Status Context::ShareCommandQueue(Context*) {
  VEK_LOGE("Subclass of Context must implement this func SetCommandQueue\n");
  return Status(VEKERR_NOT_IMPLEMENTED, "Subclass of Context must implement this func SetCommandQueue");
}

Status Context::EnterForward() { return Status(VEK_OK, "OK"); }
Status Context::EnterReshape() { return Status(VEK_OK, "OK"); }
Status Context::LeaveReshape() { return Status(VEK_OK, "OK"); }
Status Context::ApplyThreadCount(int) { return Status(VEK_OK, "OK"); }

}  // namespace vekliveness
