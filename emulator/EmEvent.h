// Publish and subscribe on the main thread: an ordered list of callbacks called together.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

template <typename... Args>
class EmEvent {
public:
    using Callback = std::function<void(Args...)>;

    // Appends a copy of the callback; the handle identifies this one addition.
    int32_t AddHandler(Callback callback) {
        int32_t handle = fNextHandle++;
        fHandlers.push_back({handle, std::move(callback)});
        return handle;
    }

    // Removes every entry with that handle; the others keep their order.
    void RemoveHandler(int32_t handle) {
        std::erase_if(fHandlers, [handle](const Entry& entry) { return entry.handle == handle; });
    }

    // Calls every callback in the order added.
    void Dispatch(Args... args) {
        // Indexed over a copy of each callback, so that a callback which adds or removes
        // handlers of this event cannot pull the list out from under the call.
        for (size_t i = 0; i < fHandlers.size(); ++i) {
            Callback callback = fHandlers[i].callback;
            callback(args...);
        }
    }

    size_t HandlerCount() const { return fHandlers.size(); }

private:
    struct Entry {
        int32_t handle;
        Callback callback;
    };
    std::vector<Entry> fHandlers;
    int32_t fNextHandle = 1;  // only grows: handles are never reused
};

// The processor clock changed (PLLCR or PLLFSR written); the session recomputes its rate.
extern EmEvent<>& gSystemClockChangeEvent;
// The host's calendar date changed; the register blocks raise their RTC day interrupt.
extern EmEvent<>& gDayChangeEvent;
// The PWM tone: frequency in Hz and duty cycle; (-1, -1) is silence.
extern EmEvent<double, double>& gPwmSoundEvent;
