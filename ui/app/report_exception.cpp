#include "ui/app/report_exception.h"

#include <comdef.h>

#include <exception>

#include "foundation/exception.h"
#include "foundation/format.h"
#include "foundation/log/dispatcher.h"

void report_exception(const std::string& context) {
  try {
    report_exception(replay::log::widen_for_log(context));
  } catch (...) {
  }
}

void report_exception(const std::wstring& context) {
  try {
    std::wstring text = L"unhandled exception";
    if (std::current_exception()) try {
        throw;
      } catch (const replay::exception_w& e) {
        text = replay::format_w(L"exception: %s", e.what_w());
      } catch (const _com_error& e) {
        std::wstring message = e.ErrorMessage();  // system texts end with a line break the log line does not want
        while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.pop_back();
        text = replay::format_w(L"_com_error: %s (0x%08X)", message.c_str(), static_cast<unsigned>(e.Error()));
      } catch (const std::exception& e) {
        text = replay::format_w(L"exception: %s", replay::log::widen_for_log(e.what()).c_str());
      } catch (...) {
        text = L"unhandled exception";
      }
    replay::log::module_dispatcher().write_w(context + L": " + text, 3);
  } catch (...) {
    // Reporting must never add a failure of its own to the one being handled.
  }
}
