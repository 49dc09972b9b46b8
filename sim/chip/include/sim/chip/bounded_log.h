// A model's record of what happened, for tests: the latest `capacity` entries,
// the oldest dropped first, so a device that runs for days keeps its memory
// flat while a test that clears it and looks at a stretch sees all of it.
// Not locked: each model keeps it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace sim::chip {

template <typename T>
class BoundedLog {
public:
    explicit BoundedLog(size_t capacity) : capacity_(capacity) {}

    void push(T entry) {
        if(entries_.size() == capacity_) {
            entries_.pop_front();
            dropped_++;
        }
        entries_.push_back(std::move(entry));
    }
    std::vector<T> snapshot() const { return std::vector<T>(entries_.begin(), entries_.end()); }
    void clear() {
        entries_.clear();
        // A deque keeps a block or two; the rest is given back.
        entries_.shrink_to_fit();
        dropped_ = 0;
    }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    size_t capacity() const { return capacity_; }
    const T& back() const { return entries_.back(); }
    // Entries dropped for room since the last clear.
    uint64_t dropped() const { return dropped_; }

private:
    size_t capacity_;
    std::deque<T> entries_;
    uint64_t dropped_ = 0;
};

}  // namespace sim::chip
