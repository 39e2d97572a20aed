/*
 * Implements UTF-8 conversion for all texts on the wire, the quoting of texts in journal
 * descriptions, and message framing on a stream socket. Each frame starts with a 10-byte header: a
 * 32-bit length that counts the 6 bytes of type and id plus the payload, followed by the type and
 * the id, all little-endian. read_frame and write_frame move one frame at a time and block.
 * frame_reader instead buffers received bytes across calls, keeps start_ as the offset of the next
 * unread frame, and uses fill to enforce the idle and per-frame deadlines.
 */
#include "wire.h"

#include <platform/deadline.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace gravik::wire {

std::string to_utf8(std::wstring_view w) {
  std::string out;
  out.reserve(w.size());
  for (wchar_t wc : w) {
    auto c = static_cast<std::uint32_t>(wc);
    // Values beyond Unicode or in the surrogate range become U+FFFD before encoding, so the output
    // is always valid UTF-8.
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
    // The lead byte sets n, the number of continuation bytes, and min, the smallest value that
    // length may encode. Overlong forms fall below min and are rejected.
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
      // A sequence cut off by the end of the input fails.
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
    // On failure only the lead byte is consumed, so the bytes after it are read again. Example: C3
    // 41 decodes to U+FFFD followed by 'A'.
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
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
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
    // A return of zero means the peer closed before all n bytes arrived.
    if (r == 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

void append_frame(std::string& out, const frame& f) {
  writer w;
  // Example: a 10-byte payload gives a length of 16, and 20 bytes go on the wire.
  w.put(static_cast<std::uint32_t>(f.payload.size() + 6));
  w.put(f.type);
  w.put(f.id);
  out += w.bytes();
  out += f.payload;
}

bool write_bytes(int fd, std::string_view bytes) { return write_all(fd, bytes.data(), bytes.size()); }

bool write_frame(int fd, const frame& f) {
  // The size is checked before anything is sent, so an oversized payload never leaves a partial
  // frame on the socket.
  if (f.payload.size() > max_frame - 6) return false;
  std::string bytes;
  append_frame(bytes, f);
  return write_all(fd, bytes.data(), bytes.size());
}

bool frame_reader::fill(std::size_t need, std::chrono::steady_clock::time_point& deadline) {
  using clock = std::chrono::steady_clock;
  constexpr std::size_t chunk = 65536;  // room for what may arrive, never more
  while (buffer_.size() - start_ < need) {
    // The buffer is compacted only once the consumed prefix is at least half of it, so erasing
    // never moves more bytes than it discards.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    // Without a deadline the poll is skipped and recv blocks until bytes arrive.
    if (deadline != clock::time_point::max()) {
      const int left = platform::deadline::ms_left(deadline, 1 << 30);
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, left);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
    }
    // True when no unread bytes came before this recv, meaning these are the first bytes of a new
    // frame.
    const bool begins = buffer_.size() == start_;
    const std::size_t old = buffer_.size();
    // The buffer grows by one chunk and then shrinks to what recv delivered, so it follows the
    // bytes that arrived, not the length a frame claims.
    buffer_.resize(old + chunk);
    ssize_t r;
    do {
      r = ::recv(fd_, buffer_.data() + old, chunk, 0);
    } while (r < 0 && errno == EINTR);
    buffer_.resize(old + (r > 0 ? static_cast<std::size_t>(r) : 0));
    if (r <= 0) return false;
    // A frame's first bytes switch the shared deadline from the idle wait to the frame limit.
    // next's second fill sees this change because the deadline is passed by reference.
    if (begins)
      deadline =
          frame_limit_ms_ > 0 ? clock::now() + std::chrono::milliseconds(frame_limit_ms_) : clock::time_point::max();
  }
  return true;
}

bool frame_reader::next(frame& f, int idle_ms) {
  using clock = std::chrono::steady_clock;
  // Until the frame's first byte: idle_ms; from then on, the frame limit.
  clock::time_point deadline = clock::time_point::max();
  // Leftover bytes have already begun a frame, so the frame limit applies from now.
  if (buffer_.size() > start_) {
    if (frame_limit_ms_ > 0) deadline = clock::now() + std::chrono::milliseconds(frame_limit_ms_);
  } else if (idle_ms >= 0) {
    deadline = clock::now() + std::chrono::milliseconds(idle_ms);
  }
  if (!fill(10, deadline)) return false;
  reader r(std::string_view(buffer_).substr(start_, 10));
  const auto length = r.take<std::uint32_t>();
  f.type = r.take<std::uint16_t>();
  f.id = r.take<std::uint32_t>();
  // The length is checked before waiting for the body, so an oversized claim is refused without
  // buffering it.
  if (length < 6 || length > max_frame) return false;
  // The extra 4 bytes count the length field itself; a length of 16 needs 20 bytes.
  if (!fill(length + 4, deadline)) return false;
  f.payload.assign(buffer_, start_ + 10, length - 6);
  start_ += length + 4;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  // Once the buffer's capacity exceeds 256 KiB and less than 64 KiB is unread, the unread bytes
  // are compacted and the spare room is released.
  if (buffer_.capacity() > 4 * 65536 && buffer_.size() - start_ < 65536) {
    // A large frame has gone: give its room back.
    buffer_.erase(0, start_);
    start_ = 0;
    buffer_.shrink_to_fit();
  }
  return true;
}

// Reads exactly the header and then the payload, so nothing beyond this frame is taken from the
// socket. No timeout applies.
bool read_frame(int fd, frame& f) {
  char head[10];
  if (!read_all(fd, head, sizeof head)) return false;
  reader r(std::string_view(head, sizeof head));
  const auto length = r.take<std::uint32_t>();
  f.type = r.take<std::uint16_t>();
  f.id = r.take<std::uint32_t>();
  if (length < 6 || length > max_frame) return false;
  f.payload.resize(length - 6);
  // A frame with length 6 carries no payload and needs no second read.
  return f.payload.empty() || read_all(fd, f.payload.data(), f.payload.size());
}

}  // namespace gravik::wire
