// A bounded FIFO that host input and the UART models share between the thread that fills it
// and the one that drains it. Every operation holds the queue's mutex for its whole run.
//
// Producers never enqueue into a full queue: they drop the oldest element first. Consumers
// test Count() before Dequeue(). A single producer per queue then always finds room.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "common/Diagnostics.h"

template <typename T>
class EmThreadSafeQueue {
public:
    // maxSize 0: unbounded.
    explicit EmThreadSafeQueue(int32_t maxSize = 0) : fMaxSize(maxSize) {}

    void Enqueue(const T& element) {
        std::lock_guard lock(fMutex);
        EmAssert(fMaxSize == 0 || (long)fContainer.size() < fMaxSize);
        fContainer.push_back(element);
    }

    T Dequeue() {
        std::lock_guard lock(fMutex);
        EmAssert(fContainer.size() > 0);
        T element = fContainer.front();
        fContainer.pop_front();
        return element;
    }

    // The first element without taking it; false when the queue is empty.
    bool PeekFirst(T& element) {
        std::lock_guard lock(fMutex);
        if (fContainer.empty()) return false;
        element = fContainer.front();
        return true;
    }

    int32_t Count() {
        std::lock_guard lock(fMutex);
        return int32_t(fContainer.size());
    }

    int32_t FreeSlots() {
        std::lock_guard lock(fMutex);
        return fMaxSize - int32_t(fContainer.size());
    }

    int32_t GetMaxSize() const { return fMaxSize; }

    void Clear() {
        std::lock_guard lock(fMutex);
        fContainer.clear();
    }

    // The producers' pattern: make room by dropping the oldest element, then append.
    void EnqueueDroppingOldest(const T& element) {
        if (fMaxSize != 0 && FreeSlots() <= 0) Dequeue();
        Enqueue(element);
    }

private:
    std::deque<T> fContainer;
    int32_t fMaxSize;
    std::mutex fMutex;
};
