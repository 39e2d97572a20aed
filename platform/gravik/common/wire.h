// Bytes between the engine library and its service: a little-endian encoding of the records, and frames on a
// stream socket.
//
// A frame is a 32-bit length (of what follows), a 16-bit type, a 32-bit request id and the payload. Requests
// carry a non-zero id that the reply repeats; events carry 0. A frame longer than max_frame is refused.
//
// writer/reader are plain values, used by one thread at a time. read_frame/write_frame block; they answer
// false when the peer has gone or the bytes are malformed, and never throw. A reader that runs past the end
// of its bytes sets failed() and yields zero values from then on.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records.h"

namespace gravik::wire {

constexpr std::uint32_t max_frame = 64u << 20;

std::string to_utf8(std::wstring_view w);
std::wstring from_utf8(std::string_view s);  // invalid bytes become U+FFFD

class writer {
 public:
  template <class T>
  requires std::is_integral_v<T>
  void put(T v) {
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(v);
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes_.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  }
  void put(bool v) { bytes_.push_back(v ? 1 : 0); }
  void put(std::string_view s) {
    put(static_cast<std::uint32_t>(s.size()));
    bytes_.append(s);
  }
  void put(const std::wstring& w) { put(std::string_view(to_utf8(w))); }
  template <class T>
  void put(const std::vector<T>& list) {
    put(static_cast<std::uint32_t>(list.size()));
    for (const T& e : list) put(e);
  }
  template <class T>
  requires requires(T& t, writer& w) { t.fields(w); }
  void put(const T& record) {
    const_cast<T&>(record).fields(*this);  // fields() only reads when visited by a writer
  }

  // The field visitor used by `fields`.
  template <class T>
  void operator()(const char*, T& v) {
    put(v);
  }
  void secret(const char* name, std::wstring& v) { (*this)(name, v); }

  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

class reader {
 public:
  explicit reader(std::string_view bytes) : rest_(bytes) {}

  template <class T>
  requires std::is_integral_v<T>
  void get(T& v) {
    using U = std::make_unsigned_t<T>;
    if (!need(sizeof(T))) {
      v = T{};
      return;
    }
    U u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) u |= static_cast<U>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(sizeof(T));
    v = static_cast<T>(u);
  }
  void get(bool& v) {
    std::uint8_t b = 0;
    get(b);
    v = b != 0;
  }
  void get(std::string& s) {
    std::uint32_t n = 0;
    get(n);
    if (!need(n)) {
      s.clear();
      return;
    }
    s.assign(rest_.substr(0, n));
    rest_.remove_prefix(n);
  }
  void get(std::wstring& w) {
    std::string s;
    get(s);
    w = from_utf8(s);
  }
  template <class T>
  void get(std::vector<T>& list) {
    std::uint32_t n = 0;
    get(n);
    list.clear();
    // Every element takes at least one byte: a count beyond the bytes left is malformed.
    if (n > rest_.size()) {
      failed_ = true;
      rest_ = {};
      return;
    }
    list.resize(n);
    for (T& e : list) get(e);
  }
  template <class T>
  requires requires(T& t, reader& r) { t.fields(r); }
  void get(T& record) { record.fields(*this); }

  template <class T>
  void operator()(const char*, T& v) {
    get(v);
  }
  void secret(const char* name, std::wstring& v) { (*this)(name, v); }

  template <class T>
  T take() {
    T v{};
    get(v);
    return v;
  }

  bool failed() const { return failed_; }
  bool at_end() const { return rest_.empty(); }

 private:
  bool need(std::size_t n) {
    if (failed_ || rest_.size() < n) {
      failed_ = true;
      rest_ = {};
      return false;
    }
    return true;
  }
  std::string_view rest_;
  bool failed_ = false;
};

template <class T>
std::string encode(const T& v) {
  writer w;
  w.put(v);
  return w.take();
}

// Decodes a whole payload; false when it is short, malformed or has bytes left over.
template <class T>
bool decode(std::string_view bytes, T& v) {
  reader r(bytes);
  r.get(v);
  return !r.failed() && r.at_end();
}

// A one-line description "name=value name=value ..." for the journal; secrets show as "<set>" or "".
class describer {
 public:
  template <class T>
  requires std::is_integral_v<T>
  void operator()(const char* name, T& v) { field(name, std::to_string(static_cast<long long>(v))); }
  void operator()(const char* name, bool& v) { field(name, v ? "1" : "0"); }
  void operator()(const char* name, std::wstring& v) { field(name, quote(v)); }
  void operator()(const char* name, std::vector<std::wstring>& list) {
    std::string s = "[";
    for (std::size_t i = 0; i < list.size(); ++i) s += (i ? "," : "") + quote(list[i]);
    field(name, s + "]");
  }
  template <class T>
  void operator()(const char* name, std::vector<T>& list) {
    std::string s = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      describer d;
      list[i].fields(d);
      s += (i ? "," : "") + std::string("{") + d.text() + "}";
    }
    field(name, s + "]");
  }
  template <class T>
  requires requires(T& t, describer& d) { t.fields(d); }
  void operator()(const char* name, T& record) {
    describer d;
    record.fields(d);
    field(name, "{" + d.text() + "}");
  }
  void secret(const char* name, std::wstring& v) { field(name, v.empty() ? "" : "<set>"); }

  const std::string& text() const { return text_; }

  static std::string quote(const std::wstring& v);

 private:
  void field(const char* name, const std::string& value) {
    if (!text_.empty()) text_ += ' ';
    text_ += name;
    text_ += '=';
    text_ += value;
  }
  std::string text_;
};

template <class T>
std::string describe(const T& v) {
  describer d;
  const_cast<T&>(v).fields(d);
  return d.text();
}

struct frame {
  std::uint16_t type = 0;
  std::uint32_t id = 0;
  std::string payload;
};

bool write_frame(int fd, const frame& f);
bool read_frame(int fd, frame& f);

// A frame's bytes, for writing several at once with write_bytes.
void append_frame(std::string& out, const frame& f);
bool write_bytes(int fd, std::string_view bytes);

// Reads frames through a buffer: one system call for many small frames. One thread at a time.
//
// The buffer grows with the bytes that arrive, never ahead of them to the length a frame claims. With a
// frame limit (ms, 0: none), a frame once begun must be complete within it, or next() answers false (the
// peer is to be dropped). next(f, idle_ms) also answers false when no frame begins within idle_ms (-1: wait
// as long as it takes).
class frame_reader {
 public:
  explicit frame_reader(int fd, int frame_limit_ms = 0) : fd_(fd), frame_limit_ms_(frame_limit_ms) {}
  bool next(frame& f, int idle_ms = -1);

  // The bytes the buffer holds room for (what reading has cost so far).
  std::size_t reserved() const { return buffer_.capacity(); }

 private:
  bool fill(std::size_t need, std::chrono::steady_clock::time_point& deadline);
  int fd_;
  int frame_limit_ms_;
  std::string buffer_;
  std::size_t start_ = 0;
};

}  // namespace gravik::wire
