#include "foundation/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The test suite of RFC 1321, appendix A.5.
TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* input;
    const char* hex;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& v : suite) EXPECT_EQ(replay::md5(v.input).hex_digest(), v.hex) << '"' << v.input << '"';
}

// Lengths around the 56-byte padding boundary and the 64-byte block, whose padding spills into a second
// block; reference digests from GNU coreutils md5sum over that many "a" bytes.
TEST(Md5, PaddingBoundaries) {
  const struct {
    std::size_t length;
    const char* hex;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},   {56, "3b0c8ac703f828b04c6c197006d17218"},
      {57, "652b906d60af96844ebd21b674f35e93"},   {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"},   {65, "c743a45e0d2e6a95cb859adae0248435"},
      {1000, "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const auto& c : cases) EXPECT_EQ(replay::md5(std::string(c.length, 'a')).hex_digest(), c.hex) << c.length;
}

TEST(Md5, PiecewiseUpdatesMatchOneString) {
  std::string input;
  for (int i = 0; i < 300; ++i) input += static_cast<char>(i * 7);
  const std::string whole = replay::md5(input).digest();
  for (std::size_t split : {0u, 1u, 55u, 63u, 64u, 65u, 128u, 299u}) {
    replay::md5 m(input.substr(0, split));
    m.update(input.substr(split, 10));
    if (split + 10 < input.size()) m.update(input.data() + split + 10, input.size() - split - 10);
    EXPECT_EQ(m.digest(), whole) << split;
  }
}

TEST(Md5, DigestIsFinalOnce) {
  replay::md5 m("abc");
  const std::string first = m.digest();
  ASSERT_EQ(first.size(), 16u);
  EXPECT_EQ(static_cast<unsigned char>(first[0]), 0x90);  // word A, least significant byte first
  m.update("more");                                       // ignored once finalized
  EXPECT_EQ(m.digest(), first);
  EXPECT_EQ(m.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace

#include <platform/testing/test_machine.h>

#include <fstream>

namespace {

class Md5File : public platform::testing::machine_test {
 protected:
  void write(const char* name, const std::string& bytes) {
    std::ofstream(drive_c() / "ProgramData" / name, std::ios::binary) << bytes;
  }
};

TEST_F(Md5File, FileDigestEqualsTheDigestOfItsBytes) {
  std::string bytes;
  for (int i = 0; i < 8192; ++i) bytes += static_cast<char>(i * 31 + 7);
  write("block.bin", bytes);  // exactly one read block
  write("more.bin", bytes + "tail");
  write("empty.bin", "");
  auto block = replay::md5::from_file(L"C:\\ProgramData\\block.bin");
  ASSERT_TRUE(block);
  EXPECT_EQ(block->hex_digest(), replay::md5(bytes).hex_digest());
  auto more = replay::md5::from_file(L"c:\\programdata\\MORE.BIN");
  ASSERT_TRUE(more);
  EXPECT_EQ(more->hex_digest(), replay::md5(bytes + "tail").hex_digest());
  auto empty = replay::md5::from_file(L"C:\\ProgramData\\empty.bin");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->hex_digest(), "d41d8cd98f00b204e9800998ecf8427e");
  // A name outside the ANSI code page (a Cyrillic one under code page 1252) is found too.
  write("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD.bin", "abc");
  auto cyrillic = replay::md5::from_file(L"C:\\ProgramData\\\x0418\x0432\x0430\x043D.bin");
  ASSERT_TRUE(cyrillic);
  EXPECT_EQ(cyrillic->hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
}

// An unreadable file is a failure, never the digest of no input (which an empty file also has).
TEST_F(Md5File, MissingFileGivesNoDigest) {
  EXPECT_FALSE(replay::md5::from_file(L"C:\\ProgramData\\missing.cfg"));
  EXPECT_FALSE(replay::md5::from_file(L"C:\\ProgramData"));  // a folder cannot be read as a file
}

}  // namespace
