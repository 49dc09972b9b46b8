/**
 * @file containers.h
 * Generic containers of the firmware: the C++ standard containers with their
 * memory on the firmware heap.
 *
 * The allocator calls out-of-line firmware entries, so a container's blocks
 * come from the firmware heap whoever instantiates the template, and its
 * instantiations never share code with host containers of the same element
 * type. Like every firmware allocation, running out of memory stops the system.
 */
#pragma once

#ifdef __cplusplus

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <unordered_map>
#include <vector>

extern "C" {
/** A block of `size` zeroed bytes from the firmware heap; never null. */
void* vexa_container_block_alloc(size_t size);
void vexa_container_block_free(void* block);
}

template <class T>
struct VexaAllocator {
    using value_type = T;

    VexaAllocator() noexcept = default;
    template <class U>
    VexaAllocator(const VexaAllocator<U>&) noexcept {
    }

    T* allocate(size_t count) {
        return static_cast<T*>(vexa_container_block_alloc(count * sizeof(T)));
    }
    void deallocate(T* block, size_t) noexcept {
        vexa_container_block_free(block);
    }

    template <class U>
    bool operator==(const VexaAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using VexaVector = std::vector<T, VexaAllocator<T>>;

template <class T>
using VexaDeque = std::deque<T, VexaAllocator<T>>;

template <class T>
using VexaList = std::list<T, VexaAllocator<T>>;

/** Ordered map (the firmware's tree container). */
template <class K, class V, class Compare = std::less<K>>
using VexaMap = std::map<K, V, Compare, VexaAllocator<std::pair<const K, V>>>;

/** Hash dictionary. */
template <class K, class V, class Hash = std::hash<K>, class Equal = std::equal_to<K>>
using VexaDict = std::unordered_map<K, V, Hash, Equal, VexaAllocator<std::pair<const K, V>>>;

#endif
