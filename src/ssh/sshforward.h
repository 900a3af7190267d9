#pragma once

// The SSH worker's loop; internal to the forward.

#include <memory>

struct ForwardState;

/// The worker thread's loop: carries the forward until it is stopped, then marks the state
/// finished.
void runForward(std::shared_ptr<ForwardState> state);
