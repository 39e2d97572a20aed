// Message boxes: recorded in the machine's journal and answered with their default button.
#include <gtest/gtest.h>
#include <platform/message_box_journal.h>
#include <platform/testing/test_machine.h>
#include <windows.h>
#include <winuser.h>

namespace {

class message_box : public platform::testing::machine_test {};

}  // namespace

// Each style is answered with its default button: MB_DEFBUTTON2 or MB_DEFBUTTON3 picks the second
// or third button. When the style has no such button, the first is used.
TEST_F(message_box, answers_the_default_button_of_each_group) {
  const struct {
    UINT style;
    int answer;
  } cases[] = {
      {MB_OK | MB_ICONERROR, IDOK},
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_ABORTRETRYIGNORE, IDABORT},
      {MB_RETRYCANCEL | MB_DEFBUTTON3, IDRETRY},  // no third button: the first
  };
  // std::hex prints the style of a failing case in hexadecimal.
  for (const auto& c : cases) EXPECT_EQ(MessageBoxW(nullptr, L"?", L"t", c.style), c.answer) << std::hex << c.style;
}

TEST_F(message_box, every_box_is_journaled_with_its_texts_style_and_owner) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"owner";
  // A plain window class gives the second box a real owner window.
  RegisterClassExW(&wc);
  HWND owner = CreateWindowExW(0, L"owner", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  // The CR LF, tab and backslash in the text check that the journal keeps the text exactly as
  // given.
  MessageBoxW(nullptr, L"Line one\r\nline\ttwo \\ end", L"Corvanel", MB_ICONERROR);
  MessageBoxW(owner, L"owned", nullptr, MB_OKCANCEL);
  const auto boxes = platform::message_boxes::read_journal();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0],
            (platform::message_boxes::record{L"Corvanel", L"Line one\r\nline\ttwo \\ end", MB_ICONERROR, false}));
  // The box with a null caption is journaled with the caption "Error".
  EXPECT_EQ(boxes[1].caption, L"Error");
  EXPECT_TRUE(boxes[1].owned);
  // clear_journal empties the journal, so a later read finds no records.
  platform::message_boxes::clear_journal();
  EXPECT_TRUE(platform::message_boxes::read_journal().empty());
}
