// Storage for a global object that is never destroyed. Other globals' destructors may still
// reach it while the process exits, whatever order the translation units' destructors run in.
#pragma once

#include <utility>

template <class T>
class NoDestructor {
public:
    template <class... Args>
    constexpr explicit NoDestructor(Args&&... args) : fValue(std::forward<Args>(args)...) {}
    ~NoDestructor() {}
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    constexpr T& operator*() { return fValue; }
    constexpr T* operator->() { return &fValue; }

private:
    union {
        T fValue;
    };
};
