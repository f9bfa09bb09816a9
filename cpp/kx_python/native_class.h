#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "kx_python/arguments.h"
#include "kx_python/boundary.h"

namespace kx_python {

// What a class shows Python. The type object is made once per process from it.
struct ClassDefinition {
  const char* name;  // bare class name, also the type's name
  const char* doc;   // may carry a text signature; nullptr for none
  PyGetSetDef* properties = nullptr;
  PyMethodDef* methods = nullptr;
  newfunc constructor = nullptr;  // nullptr: calling the class raises TypeError
  reprfunc repr = nullptr;
};

// Makes the type object: base `object`, not subclassable, no __dict__, no weak references.
// Panics with "failed to create type object for {name}" when that fails.
PyTypeObject* create_class_type(const ClassDefinition& definition, Py_ssize_t basic_size,
                                destructor dealloc);

// The Python objects of one class own exactly one T, moved in at creation and never moved out.
// Every member only reads it, so it is borrowed shared; the borrow counter refuses a shared
// borrow only while an exclusive one is held, which no member takes.
template <class T>
class NativeClass {
  struct Instance {
    PyObject_HEAD
    int64_t borrow_state;  // shared borrows held; -1 while exclusively borrowed
    alignas(T) unsigned char storage[sizeof(T)];
    T& value() { return *std::launder(reinterpret_cast<T*>(storage)); }
  };

 public:
  // What the class shows Python; specialised in the class's own file.
  static const ClassDefinition& definition();

  // The type object, made on first use and kept for the life of the process.
  static PyTypeObject* type() {
    static PyTypeObject* const cached = create_class_type(definition(), basic_size(), &dealloc);
    return cached;
  }

  // A new object of the class (or of `type`, for a constructor) owning `value`; on failure
  // the value is dropped and nullptr returned with the Python error set.
  static PyObject* wrap(T&& value) { return wrap_of_type(std::move(value), type()); }
  static PyObject* wrap_of_type(T&& value, PyTypeObject* requested) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(requested, Py_tp_alloc));
    PyObject* object = alloc(requested, 0);
    if (object == nullptr) return nullptr;
    Instance* instance = reinterpret_cast<Instance*>(object);
    instance->borrow_state = 0;
    new (instance->storage) T(std::move(value));
    return object;
  }

  // A shared borrow of an object's value, released when it goes out of scope.
  class Borrow {
   public:
    explicit Borrow(PyObject* object) : instance_(reinterpret_cast<Instance*>(object)) {
      ++instance_->borrow_state;
    }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    Borrow(Borrow&& other) noexcept : instance_(std::exchange(other.instance_, nullptr)) {}
    ~Borrow() {
      if (instance_ != nullptr) --instance_->borrow_state;
    }
    const T& operator*() const { return instance_->value(); }
    const T* operator->() const { return &instance_->value(); }

   private:
    Instance* instance_;
  };

  // The object's value, or nullopt with TypeError "'{type}' object cannot be converted to
  // '{class}'" when it is not an instance of the class.
  static std::optional<Borrow> extract(PyObject* object) {
    PyTypeObject* class_type = type();
    if (!PyObject_TypeCheck(object, class_type)) {
      raise_cannot_convert(object, definition().name);
      return std::nullopt;
    }
    if (reinterpret_cast<Instance*>(object)->borrow_state < 0) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      return std::nullopt;
    }
    return Borrow(object);
  }

  // extract() for an entry point's argument: the TypeError names the parameter.
  static std::optional<Borrow> extract_argument(PyObject* object, std::string_view parameter) {
    std::optional<Borrow> borrow = extract(object);
    if (!borrow) wrap_argument_error(parameter);
    return borrow;
  }

  // For members: `self` is always of the class.
  static Borrow borrow_self(PyObject* self) { return Borrow(self); }

  static constexpr Py_ssize_t basic_size() { return sizeof(Instance); }

  static void dealloc(PyObject* object) {
    PyTypeObject* object_type = Py_TYPE(object);
    reinterpret_cast<Instance*>(object)->value().~T();
    auto release = reinterpret_cast<freefunc>(PyType_GetSlot(object_type, Py_tp_free));
    release(object);
    Py_DECREF(object_type);
  }
};

}  // namespace kx_python
