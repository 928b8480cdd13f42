// A few hooks that the engines register with the shared layer: each kept
// once and for good, in the order registered; safe from any thread.
#pragma once

#include <atomic>

template <typename T, int N>
struct hooktable_t {
    std::atomic<T> slots[N]{};

    // false when the table is full.
    bool add(T hook)
    {
        for (auto &slot : slots) {
            T held = nullptr;
            if (slot.compare_exchange_strong(held, hook) || held == hook)
                return true;
        }
        return false;
    }

    template <typename F>
    void each(F &&f) const
    {
        for (const auto &slot : slots)
            if (T hook = slot.load())
                f(hook);
    }
};
