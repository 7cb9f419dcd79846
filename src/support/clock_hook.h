// A hook between the per-thread timer and the time a run reads: the driver's
// journal records every reading of a run and gives a resumed run the recorded
// ones back, so that decisions taken on the clock replay as they were taken.
// Private to the library.
#ifndef ZEFRA_SUPPORT_CLOCK_HOOK_H
#define ZEFRA_SUPPORT_CLOCK_HOOK_H

namespace zefra_internal {

class ClockHook {
public:
    // The time zefra_seconds returns, given the timer's own reading.
    virtual double seconds(double timer) = 0;

protected:
    ~ClockHook() = default;
};

// Installs hook (null: none) on the calling thread; returns the previous one.
ClockHook *exchange_clock_hook(ClockHook *hook);

// No hook for the lifetime of the object (while a caller's callback runs: the
// caller's own readings of the clock are not the run's).
class ClockHookPause {
public:
    ClockHookPause() : saved_(exchange_clock_hook(nullptr)) {}
    ~ClockHookPause() { exchange_clock_hook(saved_); }
    ClockHookPause(const ClockHookPause &) = delete;
    ClockHookPause &operator=(const ClockHookPause &) = delete;

private:
    ClockHook *saved_;
};

}  // namespace zefra_internal

#endif
