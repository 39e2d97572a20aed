#include "wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace gravik::wire {

std::string to_utf8(std::wstring_view w) {
  std::string out;
  out.reserve(w.size());
  for (wchar_t wc : w) {
    auto c = static_cast<std::uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::wstring from_utf8(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t c = 0;
    std::size_t n = 0;
    std::uint32_t min = 0;
    if (b < 0x80) {
      c = b, n = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, n = 1, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, n = 2, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, n = 3, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    bool ok = true;
    for (std::size_t k = 1; ok && k <= n; ++k) {
      if (i + k >= s.size()) {
        ok = false;
        break;
      }
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (cb & 0x3F);
    }
    if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += n + 1;
  }
  return out;
}

std::string describer::quote(const std::wstring& v) {
  std::string s = "\"";
  for (char c : to_utf8(v)) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static const char hex[] = "0123456789abcdef";
      s += "\\x";
      s += hex[(c >> 4) & 0xF];
      s += hex[c & 0xF];
    } else {
      s += c;
    }
  }
  return s + "\"";
}

namespace {

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

void append_frame(std::string& out, const frame& f) {
  writer w;
  w.put(static_cast<std::uint32_t>(f.payload.size() + 6));
  w.put(f.type);
  w.put(f.id);
  out += w.bytes();
  out += f.payload;
}

bool write_bytes(int fd, std::string_view bytes) { return write_all(fd, bytes.data(), bytes.size()); }

bool write_frame(int fd, const frame& f) {
  if (f.payload.size() > max_frame - 6) return false;
  std::string bytes;
  append_frame(bytes, f);
  return write_all(fd, bytes.data(), bytes.size());
}

bool frame_reader::fill(std::size_t need) {
  while (buffer_.size() - start_ < need) {
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + std::max<std::size_t>(65536, need));
    ssize_t r;
    do {
      r = ::recv(fd_, buffer_.data() + old, buffer_.size() - old, 0);
    } while (r < 0 && errno == EINTR);
    buffer_.resize(old + (r > 0 ? static_cast<std::size_t>(r) : 0));
    if (r <= 0) return false;
  }
  return true;
}

bool frame_reader::next(frame& f) {
  if (!fill(10)) return false;
  reader r(std::string_view(buffer_).substr(start_, 10));
  const auto length = r.take<std::uint32_t>();
  f.type = r.take<std::uint16_t>();
  f.id = r.take<std::uint32_t>();
  if (length < 6 || length > max_frame) return false;
  if (!fill(length + 4)) return false;
  f.payload.assign(buffer_, start_ + 10, length - 6);
  start_ += length + 4;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return true;
}

bool read_frame(int fd, frame& f) {
  char head[10];
  if (!read_all(fd, head, sizeof head)) return false;
  reader r(std::string_view(head, sizeof head));
  const auto length = r.take<std::uint32_t>();
  f.type = r.take<std::uint16_t>();
  f.id = r.take<std::uint32_t>();
  if (length < 6 || length > max_frame) return false;
  f.payload.resize(length - 6);
  return f.payload.empty() || read_all(fd, f.payload.data(), f.payload.size());
}

}  // namespace gravik::wire
