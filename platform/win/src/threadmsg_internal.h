// Between the thread and thread-message units of this layer.
#pragma once

namespace zt::win {
// Ends the calling thread's message queue, so posts to it fail from the moment
// its thread is seen to have ended (not only once thread-locals are torn down).
void EndThreadMessageQueue();
}  // namespace zt::win
