// The message pump of long operations.
#pragma once

#include <win/types.h>

// Delivers every waiting event of the thread (posted messages, input, paints).
void PumpWaitingMessages();
// The pump of long operations: like PumpWaitingMessages, but an Esc key press
// is not delivered; it clears *keepGoing instead.
void PumpMessagesWithEsc(BOOL* keepGoing);
