// The memory stream's position semantics (callers that forget to seek must see what Windows gives them) and
// byte SAFEARRAY bounds and locking.
#include <gtest/gtest.h>
#include <objidl.h>
#include <safearray.h>

#include <string>

namespace {

// Builds the signed move argument that Seek takes.
LARGE_INTEGER at(long long v) {
  LARGE_INTEGER l;
  l.QuadPart = v;
  return l;
}

}  // namespace

TEST(memory_stream, keeps_a_real_position_so_reading_after_writing_needs_a_seek) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  const std::string text = "Subject: hi\r\n\r\nbody";
  ULONG written = 0;
  ASSERT_EQ(stream->Write(text.data(), static_cast<ULONG>(text.size()), &written), S_OK);
  EXPECT_EQ(written, text.size());

  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, text.size());

  char buffer[64] = {};
  ULONG read = 99;
  EXPECT_EQ(stream->Read(buffer, 10, &read), S_FALSE) << "position is at the end after writing";
  EXPECT_EQ(read, 0u);

  ULARGE_INTEGER position{};
  ASSERT_EQ(stream->Seek(at(0), STREAM_SEEK_SET, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 0u);
  ASSERT_EQ(stream->Read(buffer, static_cast<ULONG>(text.size()), &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), text);

  EXPECT_EQ(stream->Seek(at(-1), STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION);
  // 4 back from the end of the 19 bytes lands on "body".
  ASSERT_EQ(stream->Seek(at(-4), STREAM_SEEK_END, &position), S_OK);
  ASSERT_EQ(stream->Read(buffer, 4, &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "body");

  // Writing past the end grows the stream with zeros in the gap.
  ASSERT_EQ(stream->Seek(at(2), STREAM_SEEK_END, nullptr), S_OK);
  ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  // 19 bytes, a 2-byte gap of zeros, then 1 byte: 22 in all.
  EXPECT_EQ(stat.cbSize.QuadPart, text.size() + 3);

  void* other = nullptr;
  EXPECT_EQ(stream->QueryInterface(IID_IStream, &other), S_OK);
  // QueryInterface added a reference, so this Release brings the count back to 1.
  EXPECT_EQ(stream->Release(), 1u);
  IID unknown_iid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(stream->QueryInterface(unknown_iid, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // The last reference goes, and the stream deletes itself.
  EXPECT_EQ(stream->Release(), 0u);
}

TEST(safearray, byte_vector_bounds_and_locking) {
  EXPECT_EQ(SafeArrayCreateVector(8 /* VT_BSTR */, 0, 3), nullptr);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(array, nullptr);
  LONG lower = 5, upper = 5;
  ASSERT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  // Lower bound 0 and upper bound -1 give a count of 0.
  EXPECT_EQ(upper - lower + 1, 0) << "an empty vector";
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);

  array = SafeArrayCreateVector(VT_UI1, 1, 3);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  static_cast<unsigned char*>(data)[2] = 'x';
  // Destroy is refused while one access is unmatched.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  // Lower bound 1 with 3 bytes gives 1+3-1 = 3.
  EXPECT_EQ(upper, 3);
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &lower), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}
