#pragma once
// The session thread holds a fine system timer for its life so that its
// short waits end on time. Linux timers are already fine-grained (high
// resolution timers, and the waits use poll), so both calls do nothing; they
// stay as the marked places where a platform with a coarse tick would act.

namespace vd_session {

inline void timer_resolution_begin() {}
inline void timer_resolution_end() {}

}  // namespace vd_session
