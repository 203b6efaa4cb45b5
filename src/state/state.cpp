/*
 * Draws ids from atomic counters, so concurrent callers need no lock.
 */
#include "state/state.h"

namespace tb::state {

uint32_t AppState::new_result_id() { return next_result_id.fetch_add(1) + 1; }

uint32_t AppState::new_view_id() { return next_view_id.fetch_add(1); }

}  // namespace tb::state
