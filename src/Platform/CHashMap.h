// Open-addressing hash map with Robin Hood probing and backward-shift deletion.
// Never locks: the owner of a map decides which thread may touch it.
#pragma once

#include <cstdint>
#include <cstring>

#include "Platform/MemoryManager.h"

// Maps keys to values in one flat array whose size is a power of two. The overloads of
// CHashMapCalculateHash choose a hash by key type, StoredHash trims it to the form kept in the
// slot, and its low bits name the home slot where Find and InsertSlot start probing. Insertion and
// deletion both keep the probe order that lets Find stop early, so neither can be changed alone.
// Slot indexes and element pointers hold only until the next insertion, deletion or resize.
class ZTObjectBase;

// MurmurHash3, x86 32-bit form.
inline uint32_t murmurhash(const void* key, int length, uint32_t seed)
{
    const uint8_t* data = static_cast<const uint8_t*>(key);
    const int nblocks = length / 4;
    const uint32_t c1 = 0xcc9e2d51u;
    const uint32_t c2 = 0x1b873593u;
    uint32_t h = seed;
    auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };

    for (int i = 0; i < nblocks; ++i) {
        const uint8_t* b = data + i * 4;
        // Joining the bytes by shifts gives the same hash on either byte order and asks no
        // alignment of the key.
        uint32_t k = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        h ^= k;
        h = rotl(h, 13);
        h = h * 5 + 0xe6546b64u;
    }

    const uint8_t* tail = data + nblocks * 4;
    uint32_t k = 0;
    // Length 7 is one block and a tail of three bytes, which the fallthrough gathers into k; a
    // multiple of four skips the switch.
    switch (length & 3) {
    case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        h ^= k;
    }

    h ^= uint32_t(length);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

// ---- Key hashes. Each adds 1 so that the integer 0 and the null pointer do not hash to 0.

inline uint32_t CHashMapCalculateHash(int key)
{
    return uint32_t(key) * 0x9E3779B1u + 1u;
}

inline uint32_t CHashMapCalculateHash(uint64_t key)
{
    // The upper half of the product is kept because bits from the whole key reach it.
    return uint32_t((key * 0x9E3779B97F4A7C55ull) >> 32) + 1u;
}

template <typename T>
inline uint32_t CHashMapCalculateHash(T* key)
{
    // Addresses in one 256-byte block share a hash: 0x1000 and 0x10FF both give 0x11. Only the
    // key-checking lookups tell such keys apart.
    return uint32_t(reinterpret_cast<uintptr_t>(key) >> 8) + 1u;
}

// Chosen only for a key declared as exactly ZTObjectBase*; a pointer to a derived class matches
// the template above better and hashes differently.
inline uint32_t CHashMapCalculateHash(ZTObjectBase* key)
{
    return uint32_t((reinterpret_cast<uintptr_t>(key) >> 6) * 7) + 1u;
}

inline uint32_t CHashMapCalculateHash(unsigned char* key)
{
    return uint32_t(reinterpret_cast<uintptr_t>(key)) + 1u;
}

inline uint32_t CHashMapCalculateHash(const unsigned char* key)
{
    return uint32_t(reinterpret_cast<uintptr_t>(key)) + 1u;
}

// Hashes the text, so equal strings in different buffers find each other. The map keeps just the
// pointer: the text must be non-null and stay alive and unchanged while it is a key.
inline uint32_t CHashMapCalculateHash(const char* key)
{
    return murmurhash(key, int(strlen(key)), 0);
}

// Without this overload a char* key would match the pointer template and be hashed by address.
inline uint32_t CHashMapCalculateHash(char* key)
{
    return CHashMapCalculateHash(static_cast<const char*>(key));
}

template <typename K>
inline bool CHashMapCompareKeys(const K& a, const K& b)
{
    return a == b;
}

inline bool CHashMapCompareKeys(const char* a, const char* b)
{
    return a == b || strcmp(a, b) == 0;
}

inline bool CHashMapCompareKeys(char* a, char* b)
{
    return CHashMapCompareKeys(static_cast<const char*>(a), static_cast<const char*>(b));
}

template <typename K, typename V>
struct CHashMapElement {
    V v;
    K k;
    int32_t hash;   // 0 = empty slot
};

template <typename K, typename V, int N>
class CHashMap {
public:
    typedef CHashMapElement<K, V> Element;
    typedef void (*DeleteCallback)(K* key, V* value);

    CHashMap() : m_curSize(1 << N) { Init(); }
    // Entries still in the map are not passed to m_DeleteValue; only the slot array is released.
    ~CHashMap() { MemoryManager::Free(m_elements); }

    CHashMap(const CHashMap&) = delete;
    CHashMap& operator=(const CHashMap&) = delete;

    // Empties the map at the current size (callers may set m_curSize beforehand).
    void Init()
    {
        m_curMask = m_curSize - 1;
        m_numUsed = 0;
        m_growThreshold = Threshold(m_curSize);
        m_elements = AllocSlots(m_curSize);
        // Init clears the callback, so set it afterwards.
        m_DeleteValue = nullptr;
    }

    // The stored form of a key's hash: 31 bits, never 0 (0 marks an empty slot, and a few
    // keys would otherwise mask to it and be lost).
    static int32_t StoredHash(const K& key)
    {
        uint32_t h = CHashMapCalculateHash(key) & 0x7FFFFFFFu;
        return int32_t(h ? h : 1);
    }

    void Insert(K key, V value)
    {
        // With 8 slots the threshold is 4, so the sixth insertion is the first to double the
        // array.
        if (m_numUsed > m_growThreshold) Grow();
        // A map whose growth failed stays full; nothing more fits.
        if (m_numUsed >= m_curSize) return;
        // Counted before placement; InsertSlot takes the count back when it replaces an equal key.
        ++m_numUsed;
        InsertSlot(key, value, StoredHash(key), true);
    }

    // Slot index of the key, matching on the stored hash alone; -1 when absent.
    int FindPosition(const K& key) const { return Find<false>(key); }
    // Slot index of the key, matching on hash and key; -1 when absent.
    int FindPositionCheckKey(const K& key) const { return Find<true>(key); }

    void Delete(const K& key)
    {
        int i = FindPosition(key);
        if (i >= 0) CommonDelete(i);
    }

    void DeleteCheckKey(const K& key)
    {
        int i = FindPositionCheckKey(key);
        if (i >= 0) CommonDelete(i);
    }

    // Index must be a filled slot. Later entries of the run move back one slot each, so no
    // deletion marker is needed. With homes 2, 2, 3 in slots 2, 3, 4, deleting slot 2 moves the
    // other two to slots 2 and 3 and empties slot 4. A walk that deletes must therefore look at
    // the same index again.
    void CommonDelete(int index)
    {
        if (m_DeleteValue) m_DeleteValue(&m_elements[index].k, &m_elements[index].v);
        int cur = index;
        for (;;) {
            int next = (cur + 1) & m_curMask;
            Element& n = m_elements[next];
            if (n.hash == 0 || Distance(next, n.hash) == 0) break;
            m_elements[cur] = n;
            cur = next;
        }
        m_elements[cur].hash = 0;
        --m_numUsed;
    }

    void Grow() { Rebuild(m_curSize * 2); }

    void Shrink()
    {
        // The factor is the inverse of the 0.6 load limit: 20 entries give 33, rounded up to 64
        // slots.
        int target = int(float(m_numUsed) * 1.6666666f);
        if (target < (1 << N)) target = 1 << N;
        int newSize = 1;
        while (newSize < target) newSize <<= 1;
        if (newSize < m_curSize) Rebuild(newSize);
    }

    int m_curSize;
    int m_numUsed;
    int m_curMask;
    int m_growThreshold;
    Element* m_elements;
    DeleteCallback m_DeleteValue;

private:
    static int Threshold(int size) { return int(float(size) * 0.6f); }

    static Element* AllocSlots(int count)
    {
        // Find and InsertSlot take hash 0 for empty, so new slots must start zeroed. No
        // constructor or destructor of K or V runs on them.
        return static_cast<Element*>(
            MemoryManager::Alloc(size_t(count) * sizeof(Element), __FILE__, __LINE__, true));
    }

    int Distance(int index, int32_t storedHash) const
    {
        // Steps from the home slot, counted across the wrap: with 8 slots, home 6 and index 1 give
        // (1 + 8 - 6) & 7 = 3.
        return (index + m_curSize - (storedHash & m_curMask)) & m_curMask;
    }

    template <bool CHECK_KEY>
    int Find(const K& key) const
    {
        const int32_t h = StoredHash(key);
        int index = h & m_curMask;
        for (int i = 0;; ++i) {
            const Element& e = m_elements[index];
            if (e.hash == 0) return -1;
            if (e.hash == h && (!CHECK_KEY || CHashMapCompareKeys(e.k, key))) return index;
            // InsertSlot would have put the key ahead of an entry this close to its home, so it
            // cannot lie further on. This also ends the search in a full array.
            if (Distance(index, e.hash) < i) return -1;
            index = (index + 1) & m_curMask;
        }
    }

    // Robin Hood placement; the caller has counted the entry in m_numUsed.
    void InsertSlot(K key, V value, int32_t h, bool mayReplace)
    {
        int index = h & m_curMask;
        int distance = 0;
        for (;;) {
            Element& e = m_elements[index];
            if (e.hash == 0) {
                e.v = value;
                e.k = key;
                e.hash = h;
                return;
            }
            int d = Distance(index, e.hash);
            // The entry further from home takes the slot, and the one it pushes out carries on
            // probing. On a tie the resident stays.
            if (d < distance) {
                Element displaced = e;
                e.v = value;
                e.k = key;
                e.hash = h;
                value = displaced.v;
                key = displaced.k;
                h = displaced.hash;
                distance = d;
                // The displaced entry is already unique in the map.
                mayReplace = false;
            } else if (mayReplace && d == distance && e.hash == h && CHashMapCompareKeys(e.k, key)) {
                // The callback sees the old pair before it is overwritten, even when the same
                // value is inserted again.
                if (m_DeleteValue) m_DeleteValue(&e.k, &e.v);
                e.v = value;
                e.k = key;
                --m_numUsed;
                return;
            }
            index = (index + 1) & m_curMask;
            ++distance;
        }
    }

    void Rebuild(int newSize)
    {
        Element* fresh = AllocSlots(newSize);
        if (!fresh) return;   // reported by the memory manager; the map keeps its slots
        Element* old = m_elements;
        int oldSize = m_curSize;
        m_elements = fresh;
        m_curSize = newSize;
        m_curMask = newSize - 1;
        m_numUsed = 0;
        // Stored hashes are reused and the keys are known to be distinct, so nothing is hashed,
        // compared or passed to m_DeleteValue.
        for (int i = 0; i < oldSize; ++i) {
            if (old[i].hash > 0) {
                ++m_numUsed;
                InsertSlot(old[i].k, old[i].v, old[i].hash, false);
            }
        }
        MemoryManager::Free(old);
        m_growThreshold = Threshold(newSize);
    }
};
