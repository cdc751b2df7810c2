// Growable arrays of pointer-sized elements, with and without ownership of the elements,
// and the pointer array that reuses free slots. Never lock.
#pragma once

#include <cstdint>
#include <cstring>

#include "Platform/MemoryManager.h"

template <typename T>
class cArray {
public:
    cArray() = default;
    cArray(const cArray&) = delete;
    cArray& operator=(const cArray&) = delete;

    virtual ~cArray()
    {
        // ClearElement is called through the derived class's own destructor first.
        Release();
    }

    // True when the index was inside the array and the array exists.
    virtual bool ClearElement(uint64_t index)
    {
        if (!Elements || index >= Length) return false;
        Elements[index] = T();
        return true;
    }

    // 0 clears every element and frees the array; otherwise new elements are null.
    void setLength(uint64_t n)
    {
        if (n == 0) {
            Release();
            return;
        }
        if (n > (MM_MAX_ALLOCATION - 1) / sizeof(T)) {
            MMAssertFail("length fits in one allocation", __FILE__, __LINE__);
        }
        T* grown = static_cast<T*>(MemoryManager::ReAlloc(Elements, size_t(n) * sizeof(T), __FILE__, __LINE__));
        if (!grown) return;
        Elements = grown;
        for (uint64_t i = Length; i < n; ++i) Elements[i] = T();
        Length = n;
    }

    void Insert(uint64_t index, T item)
    {
        MM_ASSERT(index <= Length);
        uint64_t old = Length;
        setLength(Length + 1);
        MM_ASSERT(Length == old + 1);
        memmove(static_cast<void*>(Elements + index + 1), static_cast<const void*>(Elements + index),
                size_t(old - index) * sizeof(T));
        Elements[index] = item;
    }

    T& operator[](uint64_t i)
    {
        MM_ASSERT(i < Length);
        return Elements[i];
    }
    const T& operator[](uint64_t i) const
    {
        MM_ASSERT(i < Length);
        return Elements[i];
    }

    uint64_t Length = 0;
    T* Elements = nullptr;

protected:
    // Clears every element in ascending order, then frees the array.
    void Release()
    {
        if (Length > 0 && Elements) {
            for (uint64_t i = 0; i < Length; ++i) ClearElement(i);
        }
        MemoryManager::Free(Elements);
        Elements = nullptr;
        Length = 0;
    }
};

// Owns its elements: clearing one deletes it.
template <typename T>
class cOwningArrayDelete : public cArray<T> {
public:
    ~cOwningArrayDelete() override { this->Release(); }

    bool ClearElement(uint64_t index) override
    {
        if (!this->Elements || index >= this->Length) return false;
        delete this->Elements[index];
        this->Elements[index] = nullptr;
        return true;
    }
};

// Owns its elements as memory-manager blocks: clearing one frees it.
template <typename T>
class cOwningArrayFree : public cArray<T> {
public:
    ~cOwningArrayFree() override { this->Release(); }

    bool ClearElement(uint64_t index) override
    {
        if (!this->Elements || index >= this->Length) return false;
        MemoryManager::Free(this->Elements[index]);
        this->Elements[index] = nullptr;
        return true;
    }
};

// Pointer array that hands out the lowest free slot first.
template <typename T>
class cARRAY_OF_POINTERS {
public:
    explicit cARRAY_OF_POINTERS(int growBy = 0) : m_GrowBy(growBy) {}
    ~cARRAY_OF_POINTERS() { MemoryManager::Free(m_pItems); }

    cARRAY_OF_POINTERS(const cARRAY_OF_POINTERS&) = delete;
    cARRAY_OF_POINTERS& operator=(const cARRAY_OF_POINTERS&) = delete;

    int AddPointer(T* p)
    {
        int slot = 0;
        while (slot < m_Count && m_pItems[slot]) ++slot;
        if (slot == m_Count && m_Count == m_Length && m_GrowBy > 0) setLength(m_Length + m_GrowBy);
        if (slot >= m_Length) MMAssertFail("i < Length", __FILE__, __LINE__);
        m_pItems[slot] = p;
        if (m_Count < slot + 1) m_Count = slot + 1;
        return slot;
    }

    void setLength(int n)
    {
        if (n <= 0) {
            MemoryManager::Free(m_pItems);
            m_pItems = nullptr;
            m_Length = m_Count = 0;
            return;
        }
        T** grown = static_cast<T**>(MemoryManager::ReAlloc(m_pItems, size_t(n) * sizeof(T*), __FILE__, __LINE__));
        if (!grown) return;
        m_pItems = grown;
        for (int i = m_Length; i < n; ++i) m_pItems[i] = nullptr;
        m_Length = n;
        if (m_Count > n) m_Count = n;
    }

    T*& operator[](int i)
    {
        MM_ASSERT(i >= 0 && i < m_Length);
        return m_pItems[i];
    }

    int m_Length = 0;
    int m_Count = 0;
    int m_GrowBy;
    T** m_pItems = nullptr;
};
