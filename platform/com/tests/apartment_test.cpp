// COM's per-thread apartment bookkeeping.
#include <gtest/gtest.h>
#include <objbase.h>

#include <thread>

// A second entry in the same model only counts up (S_FALSE), a different model is refused while
// inside, and another thread keeps a count of its own.
TEST(apartment, each_thread_enters_once_and_cannot_change_its_model_while_inside) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  int reserved = 0;
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK) << "a thread of its own";
  }).join();
  // Two calls undo the two successful entries; the refused calls never counted.
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK) << "left, so any model again";
  CoUninitialize();
}
