// A counted reference to a COM object: holds one reference and releases it
// when replaced, cleared or destroyed. The same on Windows and elsewhere, so
// that neither side needs ATL.
#pragma once

#include <utility>

#include "OvaWin32.h"

template <class T>
class OvaComPtr {
public:
    OvaComPtr() noexcept = default;
    // Takes a new reference to `object`.
    explicit OvaComPtr(T* object) noexcept : m_object(object) {
        if (m_object != nullptr) m_object->AddRef();
    }
    OvaComPtr(const OvaComPtr& other) noexcept : OvaComPtr(other.m_object) {}
    OvaComPtr(OvaComPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ~OvaComPtr() { Release(); }

    OvaComPtr& operator=(const OvaComPtr& other) noexcept {
        if (this != &other) OvaComPtr(other).Swap(*this);
        return *this;
    }
    OvaComPtr& operator=(OvaComPtr&& other) noexcept {
        if (this != &other) OvaComPtr(std::move(other)).Swap(*this);
        return *this;
    }

    // Releases the reference held, if any; holds none afterwards.
    void Release() noexcept {
        if (T* object = std::exchange(m_object, nullptr)) object->Release();
    }
    // Holds `object` without taking a new reference (an out-argument's
    // reference is the caller's already).
    void Attach(T* object) noexcept {
        Release();
        m_object = object;
    }
    // Releases what is held and returns the place for an out-argument.
    [[nodiscard]] T** Put() noexcept {
        Release();
        return &m_object;
    }
    // The same place, typed for QueryInterface and CoCreateInstance.
    [[nodiscard]] void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

    [[nodiscard]] T* Get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    void Swap(OvaComPtr& other) noexcept { std::swap(m_object, other.m_object); }

private:
    T* m_object = nullptr;
};
