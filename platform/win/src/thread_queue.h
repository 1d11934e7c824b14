// Between the thread and the thread-message parts of the layer.
#pragma once

// Called on a thread of ours as its body returns, before the thread is
// reported finished: its message queue goes, so that a post after the end
// fails, and no queue outlives the program's statics at exit.
void ZtDropThreadMessageQueue();
