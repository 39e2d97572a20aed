// The notice to the virus edition's tray program that an infected attachment is being deleted.
//
// The tray program is started with "/attach_deleted <r><file>F</file><infection>I</infection></r>"; a running
// tray receives that command line from the new instance and shows a balloon. F and I come from the mail's
// sender and the engine, so they are XML-escaped (& < > " '), and characters XML cannot carry become U+FFFD: a
// name can then neither break the tray's parse nor forge a field of its own. The program's path is quoted in the
// command line, so a path with blanks names the program and nothing else.
//
// exec reports nothing to its caller: a missing tray program is logged, a failed start is logged by
// util::run_command. Any thread.
#pragma once

#include <string>

namespace tray {

class TrayMsg {
 public:
  virtual ~TrayMsg() = default;
  virtual std::wstring text() const = 0;  // the program's arguments
};

class MsgAttachDeleted : public TrayMsg {
 public:
  MsgAttachDeleted(std::wstring file, std::wstring infection)
      : file_(std::move(file)), infection_(std::move(infection)) {}
  std::wstring text() const override;

 private:
  std::wstring file_;
  std::wstring infection_;
};

// The virus edition's tray program where setup installs it: in the product's folder, which holds the add-in's
// "Clients" folder (the add-in finds its language files the same way), so the notice reaches the tray of the
// product the add-in belongs to wherever that is installed. Empty when the module folder is not known.
std::wstring tray_path_for(const std::wstring& module_folder);
std::wstring tray_path();  // for the add-in's own folder
void exec(const TrayMsg& message, const std::wstring& path = tray_path());

// The text escaped for an XML element's content.
std::wstring xml_escape(const std::wstring& text);

}  // namespace tray
