// Small services the main window and its pages share: the message box inside framework.html and its answer,
// the about box, web pages by link name, the privacy statement, the tray program started with one switch, the
// flag that tells whether the other edition is installed, a lookup by narrow identifier and the conversion of
// a system time.
//
// Threads: everything that touches the document runs on the main window's thread; run_tray_program, open_url,
// open_privacy_statement and read_no_opposite_product may run on any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "ui/html/htmlaux.h"

class translator;

// The main window's translator, published once its document exists (null before); the message box takes its
// button texts from it.
void set_process_translator(translator* t);
translator* process_translator();

// The question a page asked through the message box: the box copies title and text into it, so that the page
// can later tell which of its questions was answered.
struct question_record {
  std::wstring title;
  std::wstring text;
};

// Kinds: 0 OK and Cancel, 1 OK only; any other value leaves the cancel button as it was.
inline constexpr int lightbox_ok_cancel = 0;
inline constexpr int lightbox_ok = 1;
// Answers.
inline constexpr std::int32_t lightbox_answer_ok = 0;
inline constexpr std::int32_t lightbox_answer_cancel = 1;

// Fills and opens "msg_dyn_lightbox_form" of the main window's document; returns at once (the answer arrives as
// a click on one of its buttons). Throws std::runtime_error "attempt to access non existing dom element" when
// the form is missing; a missing title, text or button is only logged.
void show_lightbox(const std::wstring& title, question_record& record, const std::wstring& text, int kind);
// Counts the questions shown: a page that asked remembers the serial of its question and acts on an answer only
// while its question is the one open (two questions may share a title).
std::uint64_t lightbox_serial();
// True when the element is the OK or the Cancel button of the message box; the answer is then stored.
bool lightbox_result(std::int32_t& answer, HELEMENT element);
// Closes the message box (its behaviour method "hide"): an answered question leaves the window.
void hide_lightbox();

// The main window's process-wide message-box answer (the last button of the box that was clicked).
std::int32_t& message_box_answer();

// The about box inside framework.html.
class about_box {
 public:
  // Shows the suite's version in "version_number".
  about_box(HWND window, HELEMENT root);
  // "help_link", "support_link", "about_link" open the web pages; "close" asks the host's window to close.
  bool on_click(HELEMENT element);

 private:
  htmlaux::element root_;
  HWND window_;
};

// Opens the maker's page of the link name ("Help", "Support", "CONTACTUS", "FACEBOOK") through the website's
// auto-login address. The address identifies the user: only the link name is logged. Throws std::exception
// "Could not open the url in the browser" when the browser cannot be started.
void open_url(const std::wstring& link_name);
// The privacy statement in the product's language (https). Throws as open_url.
void open_privacy_statement();
// The address open_privacy_statement opens for a language code.
std::wstring privacy_statement_address(const std::wstring& language);

// Starts the edition's tray program (beside the library) with one switch; its path is passed quoted and apart
// from the switch. A failure is logged, never reported.
void run_tray_program(const std::wstring& tray_switch);
void launch_update();  // "/update"
void cancel_update();  // "/cancelupdate"

// HKEY_LOCAL_MACHINE "SOFTWARE\<company>\<product id>" "NoOppositeProduct" is the DWORD 1.
bool read_no_opposite_product();

namespace htmlaux {
// The first element under root whose id is the identifier (widened in the ANSI code page); no reference is
// taken; null when there is none.
HELEMENT find_by_id(HELEMENT root, const char* id);
}  // namespace htmlaux

// The local calendar time of the system time (day of week and milliseconds unused; daylight saving as the time
// zone has it on that date) as seconds since 1970; -1, with the log line "timeTFromSystemTime is going to return
// value that might be unexpected", when it cannot be represented.
std::int64_t timeTFromSystemTime(const SYSTEMTIME& time);
