// Frames read off a socket: what reading costs before the bytes are there, and how long a peer may take.
#include "../common/wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace gravik::wire {
namespace {

using namespace std::chrono_literals;

struct socket_pair {
  socket_pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~socket_pair() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  void send(std::string_view bytes) { ASSERT_EQ(::send(fd[1], bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
  int fd[2];
};

std::string frame_bytes(const frame& f) {
  std::string out;
  append_frame(out, f);
  return out;
}

// A peer that claims the largest frame and sends four bytes of it costs what it sent, not what it claimed,
// and is given up once the frame limit has run out.
TEST(frame_reader, AClaimedLengthReservesNothingAndAStalledFrameEnds) {
  socket_pair p;
  std::string head = frame_bytes({5, 7, std::string(10, 'x')}).substr(0, 10);
  writer w;
  w.put(max_frame);
  head.replace(0, 4, w.bytes());
  p.send(head + "abcd");
  frame_reader frames(p.fd[0], 200);
  frame f;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(frames.next(f));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_LT(frames.reserved(), 1u << 20);
}

// A frame that arrives in pieces within the limit is whole; a quiet peer waits as long as the caller allows.
TEST(frame_reader, FramesArriveInPiecesAndQuietPeersWaitAsAsked) {
  socket_pair p;
  frame_reader frames(p.fd[0], 5000);
  frame f;
  EXPECT_FALSE(frames.next(f, 50));  // nothing begun within 50 ms

  const std::string big = frame_bytes({3, 9, std::string(300000, 'y')});
  std::thread sender([&] {
    for (std::size_t at = 0; at < big.size(); at += 70000) {
      p.send(std::string_view(big).substr(at, 70000));
      std::this_thread::sleep_for(5ms);
    }
    p.send(frame_bytes({4, 10, "after"}));
  });
  ASSERT_TRUE(frames.next(f));
  EXPECT_EQ(f.type, 3);
  EXPECT_EQ(f.id, 9u);
  EXPECT_EQ(f.payload.size(), 300000u);
  ASSERT_TRUE(frames.next(f));
  EXPECT_EQ(f.payload, "after");
  sender.join();
  EXPECT_LT(frames.reserved(), 1u << 20);  // the large frame's room is given back
}

}  // namespace
}  // namespace gravik::wire
