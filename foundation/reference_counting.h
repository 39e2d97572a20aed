// Intrusively counted objects, shared between threads and handed from a worker thread to a window's thread.
//
// base<T> holds the count and its lock inside the object; strong_ptr<T> holds one counted reference. Every
// change of the count, and the decision to delete, happens under the object's lock; nothing guards the
// object's other data.
//
// Handing an object through a posted window message moves exactly one reference from the sender to the
// receiver:
//   sender:   T* raw = ptr.detach();                 // the reference now travels with raw; the count stays
//             if (!PostMessageW(w, MSG, 0, reinterpret_cast<LPARAM>(raw)))
//               strong_ptr<T>::adopt(raw);            // not delivered: take the reference back and drop it
//   receiver: auto ptr = strong_ptr<T>::adopt(raw);  // takes the travelling reference without adding one
// The object therefore stays alive while the message is under way, whatever other holders do meanwhile.
#pragma once

#include <foundation/exception.h>
#include <foundation/locks.h>

#include <cstdint>
#include <utility>

namespace replay::reference_counting {

// Thrown when a null strong_ptr is dereferenced: generic[null pointer in dereference].
REPLAY_EXCEPTION_CLASS(generic, ::replay::exception, "generic");

template <class T>
class base {
 public:
  base() = default;
  // A copy is a new object: it starts without references.
  base(const base&) : count_(0) {}
  base& operator=(const base&) { return *this; }
  virtual ~base() = default;

  void add_reference() {
    lock_.acquire();
    ++count_;
    lock_.release();
  }

  // Drops a reference; the last one deletes the object (after the lock is let go).
  void release_reference() {
    lock_.acquire();
    const bool last = --count_ == 0;
    lock_.release();
    if (last) delete this;
  }

  std::int32_t reference_count() const {
    lock_.acquire();
    const std::int32_t count = count_;
    lock_.release();
    return count;
  }

 private:
  mutable replay::mutex lock_;
  std::int32_t count_ = 0;
};

template <class T>
class strong_ptr {
 public:
  strong_ptr() noexcept = default;
  // Adds a reference.
  strong_ptr(T* object) : object_(object) {  // NOLINT: converting, as the callers write it
    if (object_) object_->add_reference();
  }
  strong_ptr(const strong_ptr& other) : strong_ptr(other.object_) {}
  strong_ptr(strong_ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ~strong_ptr() { release(); }

  strong_ptr& operator=(const strong_ptr& other) {
    strong_ptr copy(other);
    std::swap(object_, copy.object_);
    return *this;
  }
  strong_ptr& operator=(strong_ptr&& other) noexcept {
    if (this != &other) {
      release();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }

  // Takes over the one reference a raw pointer carries (from detach), without adding one.
  static strong_ptr adopt(T* object) {
    strong_ptr p;
    p.object_ = object;
    return p;
  }

  // Drops the reference and leaves the pointer null.
  void release() {
    if (T* object = std::exchange(object_, nullptr)) object->release_reference();
  }

  // Hands the reference over to the returned raw pointer (see above) and leaves this pointer null.
  T* detach() noexcept { return std::exchange(object_, nullptr); }

  T* operator->() const { return checked(); }
  T& operator*() const { return *checked(); }
  T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  friend bool operator==(const strong_ptr& a, const strong_ptr& b) { return a.object_ == b.object_; }

 private:
  T* checked() const {
    if (!object_) throw generic("null pointer in dereference");
    return object_;
  }

  T* object_ = nullptr;
};

}  // namespace replay::reference_counting
