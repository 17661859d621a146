// Strong pointer to a RefBase object. A single sp is not synchronised; distinct copies
// may be used, copied and dropped on different threads at the same time.
#ifndef VANTRIX_OS_STRONG_POINTER_H
#define VANTRIX_OS_STRONG_POINTER_H

#include <cstddef>
#include <functional>
#include <type_traits>

namespace android {

// Each non-null sp accounts for one strong reference. The count lives in the object, so several sp
// made from the same raw pointer share it.
template <typename T>
class sp {
  public:
    sp() noexcept : mPtr(nullptr) {}
    sp(std::nullptr_t) noexcept : mPtr(nullptr) {}  // NOLINT(google-explicit-constructor)
    // A new object starts with a count of zero, and the first sp brings it to one. Dropping that
    // sp deletes the object unless another reference was taken meanwhile.
    sp(T *other) : mPtr(other)                      // NOLINT(google-explicit-constructor)
    {
        if (mPtr != nullptr) {
            mPtr->incStrong(this);
        }
    }
    sp(const sp<T> &other) : sp(other.mPtr) {}
    // The reference changes hands without touching the count; the source must be emptied or both
    // destructors would drop it.
    sp(sp<T> &&other) noexcept : mPtr(other.mPtr) { other.mPtr = nullptr; }

    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U *, T *>>>
    sp(const sp<U> &other) : sp(static_cast<T *>(other.get()))  // NOLINT
    {
    }
    // release() empties the source first, so the single reference passes to the new type with no
    // change to the count.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U *, T *>>>
    sp(sp<U> &&other) noexcept : mPtr(other.release())  // NOLINT
    {
    }

    ~sp()
    {
        if (mPtr != nullptr) {
            mPtr->decStrong(this);
        }
    }

    // The temporary takes the new reference before its destructor drops the old one. In the other
    // order, assigning an sp to itself could delete the object while it is still needed.
    sp &operator=(const sp<T> &other)
    {
        sp<T>(other).swap(*this);
        return *this;
    }
    sp &operator=(sp<T> &&other) noexcept
    {
        // Moving an sp into itself keeps its pointer: the temporary takes it and the swap hands it
        // back.
        sp<T>(std::move(other)).swap(*this);
        return *this;
    }
    sp &operator=(T *other)
    {
        sp<T>(other).swap(*this);
        return *this;
    }
    sp &operator=(std::nullptr_t)
    {
        clear();
        return *this;
    }

    // mPtr is already null when the temporary drops the reference, so a destructor that comes back
    // to this sp finds it empty.
    void clear() { sp<T>().swap(*this); }
    void swap(sp<T> &other) noexcept
    {
        T *tmp = mPtr;
        mPtr = other.mPtr;
        other.mPtr = tmp;
    }
    // Gives up ownership without dropping the reference; used by converting moves.
    T *release() noexcept
    {
        T *tmp = mPtr;
        mPtr = nullptr;
        return tmp;
    }

    // Lends the pointer without a reference; it stays valid only while some sp still holds the
    // object.
    T *get() const noexcept { return mPtr; }
    T &operator*() const { return *mPtr; }
    T *operator->() const noexcept { return mPtr; }
    explicit operator bool() const noexcept { return mPtr != nullptr; }

  private:
    T *mPtr;
};

// Comparison is by object identity, so sp can key ordered sets and maps.
template <typename T, typename U>
bool operator==(const sp<T> &a, const sp<U> &b)
{
    return a.get() == b.get();
}
template <typename T, typename U>
bool operator!=(const sp<T> &a, const sp<U> &b)
{
    return a.get() != b.get();
}
template <typename T, typename U>
bool operator<(const sp<T> &a, const sp<U> &b)
{
    // std::less orders unrelated pointers consistently, which the built-in < does not promise.
    return std::less<const void *>()(a.get(), b.get());
}
template <typename T>
bool operator==(const sp<T> &a, std::nullptr_t)
{
    return a.get() == nullptr;
}
template <typename T>
bool operator!=(const sp<T> &a, std::nullptr_t)
{
    return a.get() != nullptr;
}
template <typename T>
bool operator==(std::nullptr_t, const sp<T> &a)
{
    return a.get() == nullptr;
}
template <typename T>
bool operator!=(std::nullptr_t, const sp<T> &a)
{
    return a.get() != nullptr;
}
// Compares with the raw pointer directly. Wrapping it in a temporary sp would change the count,
// and for an object nobody holds yet it would delete it.
template <typename T, typename U>
bool operator==(const sp<T> &a, const U *b)
{
    return a.get() == b;
}
template <typename T, typename U>
bool operator!=(const sp<T> &a, const U *b)
{
    return a.get() != b;
}

}  // namespace android

#endif  // VANTRIX_OS_STRONG_POINTER_H
