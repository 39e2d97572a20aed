// The two roots of every failure the system raises: replay::exception (narrow text) and replay::exception_w
// (wide text, which can also answer in narrow text).
//
// Each module declares its own family with REPLAY_EXCEPTION_CLASS; the classes of a family differ only by their
// dotted tag, which what() puts before the message: tag + "[" + message + "]". A family class appends its name to
// the tag its base left ("." first unless that tag is empty); an empty name appends nothing:
//
//   namespace replay::registry2 {
//   REPLAY_EXCEPTION_CLASS(generic, ::replay::exception, "registry2");  // tag "registry2"
//   REPLAY_EXCEPTION_CLASS(key_error, generic, "key_error");            // tag "registry2.key_error"
//   }
//   namespace service {
//   REPLAY_EXCEPTION_CLASS(rpc_error, ::replay::exception, "");         // tag "" -> what() is "[message]"
//   }
//   namespace xml {
//   REPLAY_EXCEPTION_W_CLASS(BadXml, ::replay::exception_w);            // wide, no tag of its own
//   }
//
// Each declared class has a constructor from its message (narrow, or wide for the _W form) and a printf-style
// constructor (Windows conventions, see foundation/format.h) taking a format and at least one argument. A single
// string argument is always the message itself, never a format, so a "%" in it is kept.
//
// Contracts: thrown by value, caught by reference. what(), message() and tag() never throw: when the text
// cannot be built (no memory, or a wide exception whose text cannot be converted) they answer a fixed text.
// An exception object is used by one thread at a time (what() fills a buffer inside the object).
#pragma once

#include <exception>
#include <string>
#include <type_traits>

#include "foundation/format.h"

namespace replay {

namespace detail {
// printf arguments are scalars or pointers only: a std::string passed through "..." is undefined behaviour.
template <class... Args>
inline constexpr bool printf_arguments = (std::is_scalar_v<std::decay_t<Args>> && ...);
}  // namespace detail

class exception : public std::exception {
 public:
  explicit exception(std::string message) : message_(std::move(message)) {}
  explicit exception(const char* message) : message_(message != nullptr ? message : "") {}

  template <class... Args>
    requires(sizeof...(Args) > 0)
  exception(const char* format_text, Args... args) : message_(::replay::format(format_text, args...)) {
    static_assert(detail::printf_arguments<Args...>, "printf-style arguments must be scalars or pointers");
  }

  exception(const exception&) = default;
  exception& operator=(const exception&) = default;
  ~exception() override = default;

  // tag + "[" + message + "]"; the text lives as long as the object (until the next call).
  const char* what() const noexcept override;
  virtual const char* message() const noexcept;
  virtual const char* tag() const noexcept;

 protected:
  // Used by family constructors: appends "." (unless the tag is empty) and name; an empty name appends nothing.
  void append_tag(const char* name);

  // For exception_w, which fills the narrow texts itself.
  void set_narrow(std::string message, std::string tag) const {
    message_ = std::move(message);
    tag_ = std::move(tag);
  }

 private:
  mutable std::string what_;
  // Mutable only so that exception_w can fill them from its wide texts on first use.
  mutable std::string message_;
  mutable std::string tag_;
};

class exception_w : public exception {
 public:
  explicit exception_w(std::wstring message) : exception(std::string()), message_w_(std::move(message)) {}
  explicit exception_w(const wchar_t* message) : exception(std::string()), message_w_(message != nullptr ? message : L"") {}

  template <class... Args>
    requires(sizeof...(Args) > 0)
  exception_w(const wchar_t* format_text, Args... args)
      : exception(std::string()), message_w_(::replay::format_w(format_text, args...)) {
    static_assert(detail::printf_arguments<Args...>, "printf-style arguments must be scalars or pointers");
  }

  exception_w(const exception_w&) = default;
  exception_w& operator=(const exception_w&) = default;
  ~exception_w() override = default;

  // The narrow forms are made once, on the first call, from the wide ones through the ANSI code page (characters
  // the page cannot hold become its default character).
  const char* what() const noexcept override;
  const char* message() const noexcept override;
  const char* tag() const noexcept override;

  virtual const wchar_t* what_w() const noexcept;
  virtual const wchar_t* message_w() const noexcept;
  virtual const wchar_t* tag_w() const noexcept;

 private:
  void make_narrow() const noexcept;

  mutable std::wstring what_w_;
  std::wstring message_w_;
  std::wstring tag_w_;
  mutable bool narrow_made_ = false;
};

}  // namespace replay

// Declares a narrow family class `name` deriving from `base` that appends `appends` to the tag.
#define REPLAY_EXCEPTION_CLASS(name, base, appends)                                                        \
  class name : public base {                                                                               \
   public:                                                                                                 \
    explicit name(std::string message) : base(std::move(message)) { this->append_tag(appends); }          \
    explicit name(const char* message) : base(std::string(message != nullptr ? message : "")) {           \
      this->append_tag(appends);                                                                           \
    }                                                                                                      \
    template <class... Args>                                                                               \
      requires(sizeof...(Args) > 0)                                                                        \
    name(const char* format_text, Args... args) : base(::replay::format(format_text, args...)) {           \
      static_assert(::replay::detail::printf_arguments<Args...>, "printf-style arguments must be scalars"); \
      this->append_tag(appends);                                                                           \
    }                                                                                                      \
    name(const name&) = default;                                                                           \
    name& operator=(const name&) = default;                                                                \
  }

// Declares a wide class `name` deriving from `base` (replay::exception_w or one of its classes); no tag of its own.
#define REPLAY_EXCEPTION_W_CLASS(name, base)                                                               \
  class name : public base {                                                                               \
   public:                                                                                                 \
    explicit name(std::wstring message) : base(std::move(message)) {}                                      \
    explicit name(const wchar_t* message) : base(std::wstring(message != nullptr ? message : L"")) {}      \
    template <class... Args>                                                                               \
      requires(sizeof...(Args) > 0)                                                                        \
    name(const wchar_t* format_text, Args... args) : base(::replay::format_w(format_text, args...)) {      \
      static_assert(::replay::detail::printf_arguments<Args...>, "printf-style arguments must be scalars"); \
    }                                                                                                      \
    name(const name&) = default;                                                                           \
    name& operator=(const name&) = default;                                                                \
  }
