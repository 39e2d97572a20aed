// The notice to the virus edition's tray program that infected attachments were deleted from a mail.
//
// The tray program is started with "/attach_deleted <r><file>F</file><infection>I</infection></r>"; a running
// tray receives that command line from the new instance and shows a balloon. One notice covers one mail: with
// several attachments the pairs follow each other in the mail's order ("<r><file>F1</file><infection>I1
// </infection><file>F2</file>...</r>"), so that one tray process is started per mail, not one per attachment;
// a tray that reads only the first pair still shows a true balloon. The text stays within max_text characters
// (a command line has a bound): pairs past it are left out and logged, and a first pair too long for it has its
// names cut (a cut name ends in "...") so that the tray still gets a notice. F and I come from the mail's
// sender and the engine, so they are XML-escaped (& < > " '), and characters XML cannot carry become U+FFFD: a
// name can then neither break the tray's parse nor forge a field of its own. The program's path is quoted in the
// command line, so a path with blanks names the program and nothing else.
//
// exec reports nothing to its caller: a missing tray program is logged, a failed start is logged by
// util::run_command. Any thread.
#pragma once

#include <string>
#include <vector>

namespace tray {

class TrayMsg {
 public:
  virtual ~TrayMsg() = default;
  virtual std::wstring text() const = 0;  // the program's arguments
};

class MsgAttachDeleted : public TrayMsg {
 public:
  struct entry {
    std::wstring file;
    std::wstring infection;
  };
  static constexpr std::size_t max_text = 16000;

  MsgAttachDeleted(std::wstring file, std::wstring infection)
      : entries_{{std::move(file), std::move(infection)}} {}
  explicit MsgAttachDeleted(std::vector<entry> entries) : entries_(std::move(entries)) {}
  std::wstring text() const override;
  // How many of the entries the text names.
  std::size_t named() const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<entry> entries_;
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
