/*
 * Finds the description shown beside a file extension. describe tries the file type registered in
 * the registry first, then the built-in table copied into built_in_ at construction, then a
 * generic ".<ext> file" text. Descriptions found in the first two ways are remembered in cache_.
 * The instance handed out by instance() is created during static initialisation through
 * g_instance.
 */
#include "ui/html/file_types.h"

#include <windows.h>

#include "foundation/registry.h"

namespace {

// An extension in lower case without its dot, and the text describing it.
struct entry {
  const wchar_t* extension;
  const wchar_t* description;
};

// Keys are matched exactly, so only lower-case extensions find an entry. If an extension were
// listed twice, the constructor's emplace would keep its first description.
const entry kBuiltIn[] = {
    {L"386", L"Virtual Device Driver"},
    {L"vxd", L"Virtual Device Driver"},
    {L"accdb", L"Microsoft Office Access 2007 Database"},
    {L"ade", L"Microsoft Office Access Project Extension"},
    {L"adp", L"Microsoft Office Access Project"},
    {L"ans", L"Word Text and Layout (Microsoft Corporation)"},
    {L"bas", L"BASIC Source Code "},
    {L"bat", L"Windows Batch File"},
    {L"chm", L"HTML Help Compiled Help File (Microsoft Corporation)"},
    {L"cmd", L"Windows Command Script"},
    {L"com", L"MS-DOS Application"},
    {L"cpl", L"Control Panel Item"},
    {L"crt", L"Security Certificate"},
    {L"csc", L"Corel Script (Corel)"},
    {L"dll", L"Application Extension"},
    {L"doc", L"Microsoft Office Word 97 - 2003 Document"},
    {L"docm", L"Microsoft Office Word Macro-Enabled Document"},
    {L"docx", L"Microsoft Office Word Document"},
    {L"dot", L"Microsoft Office Word 97 - 2003 Template"},
    {L"dotm", L"Microsoft Office Word Macro-Enabled Template"},
    {L"dotx", L"Microsoft Office Word Template"},
    {L"drv", L"Device Driver"},
    {L"eml", L"Outlook Express Electronic Mail (Microsoft Corporation)"},
    {L"exe", L"Application"},
    {L"hlp", L"Help File"},
    {L"hta", L"HTML Application"},
    {L"inf", L"Setup Information"},
    {L"ins", L"InstallShield Script"},
    {L"isp", L"IIS Internet Service Provider Settings (Microsoft Corporation)"},
    {L"js", L"JScript Script File"},
    {L"jse", L"JScript Encoded File"},
    {L"mdb", L"Microsoft Office Access Database"},
    {L"mde", L"Microsoft Office Access MDE Database"},
    {L"mpp", L"Microsoft Project Project File (Microsoft Corporation)"},
    {L"mpt", L"Project Template File (Microsoft Corporation)"},
    {L"msc", L"Microsoft Common Console Document"},
    {L"msi", L"Windows Installer Package"},
    {L"msp", L"Windows Installer Patch"},
    {L"nt", L"Windows NT Command Script (Microsoft Corporation)"},
    {L"ocx", L"ActiveX control"},
    {L"pcd", L"Visual Test (Microsoft Corporation)"},
    {L"php", L"PHP Script"},
    {L"pif", L"Shortcut to MS-DOS Program"},
    {L"pot", L"Microsoft Office PowerPoint 97-2003 Template"},
    {L"potm", L"Microsoft Office PowerPoint Macro-Enabled Design Template"},
    {L"potx", L"Microsoft Office PowerPoint Template"},
    {L"ppam", L"Microsoft Office PowerPoint Addin"},
    {L"pps", L"Microsoft Office PowerPoint 97-2003 Slide Show"},
    {L"ppsm", L"Microsoft Office PowerPoint Macro-Enabled Slide Show"},
    {L"ppsx", L"Microsoft Office PowerPoint Slide Show"},
    {L"ppt", L"Microsoft Office PowerPoint 97-2003 Presentation"},
    {L"pptm", L"Microsoft Office PowerPoint Macro-Enabled Presentation"},
    {L"pptx", L"Microsoft Office PowerPoint Presentation"},
    {L"prc", L"SQL Server Replication Snapshot Procedure Script"},
    {L"prg", L"Program File"},
    {L"reg", L"Registration Entries"},
    {L"rtf", L"Rich Text Format"},
    {L"scr", L"Screen saver"},
    {L"sct", L"Windows Script Component"},
    {L"wsc", L"Windows Script Component"},
    {L"shb", L"Corel Background File"},
    {L"shs", L"Shell Scrap Object File (Microsoft Corporation)"},
    {L"swf", L"Shockwave Flash Object"},
    {L"sys", L"System file"},
    {L"vb", L"Visual Basic Source File"},
    {L"vbe", L"VBScript Encoded File"},
    {L"vbs", L"VBScript Script File"},
    {L"wiz", L"Microsoft Word Wizard"},
    {L"wsf", L"Windows Script File"},
    {L"wsh", L"Windows Script Host Settings File"},
    {L"xla", L"Microsoft Office Excel Add-In"},
    {L"xlam", L"Microsoft Office Excel Add-In"},
    {L"xls", L"Microsoft Office Excel 97-2003 Worksheet"},
    {L"xlsb", L"Microsoft Office Excel Binary Worksheet"},
    {L"xlsm", L"Microsoft Office Excel Macro-Enabled Worksheet"},
    {L"xlsx", L"Microsoft Office Excel Worksheet"},
    {L"xlt", L"Microsoft Office Excel Template"},
    {L"xltx", L"Microsoft Office Excel Template"},
    {L"xltm", L"Microsoft Office Excel Macro-Enabled Template"},
    {L"zl", L"Easy CD Creator Drag to Disk File (Sonic Solutions)"},
};

std::wstring registered_description(const std::wstring& extension) {
  try {
    // The default value of HKEY_CLASSES_ROOT\.<ext> names a file class, and the default value of
    // HKEY_CLASSES_ROOT\<class> is the description.
    replay::registry2::key dotted(HKEY_CLASSES_ROOT, L"." + extension, false);
    const std::wstring file_class = dotted.get_string(L"");
    // An extension with no class, or with an empty one, has no registered description.
    if (file_class.empty()) return {};
    replay::registry2::key cls(HKEY_CLASSES_ROOT, file_class, false);
    return cls.get_string(L"");
  } catch (...) {
    return {};  // not registered, or not readable: the built-in table answers
  }
}

// Made at static initialisation, before any caller runs.
[[maybe_unused]] file_type_descriptions& g_instance = file_type_descriptions::instance();

}  // namespace

file_type_descriptions::file_type_descriptions() {
  // Copies the table once; later lookups use the map.
  for (const auto& e : kBuiltIn) built_in_.emplace(e.extension, e.description);
}

file_type_descriptions& file_type_descriptions::instance() {
  // Made on the first call and kept for the rest of the process.
  static file_type_descriptions descriptions;
  return descriptions;
}

std::wstring file_type_descriptions::describe(const std::wstring& extension) {
  // A cached description is returned only when non-empty, and only non-empty ones are stored.
  if (auto it = cache_.find(extension); it != cache_.end() && !it->second.empty()) return it->second;
  // The registry is asked before the table, so a type registered on the system wins over the
  // built-in text.
  std::wstring description = registered_description(extension);
  if (description.empty()) {
    auto it = built_in_.find(extension);
    if (it != built_in_.end()) description = it->second;
  }
  // The generic text is not cached. For example, an unregistered "abc" gives ".abc file", and the
  // registry is read again on the next call, so a type registered later is found.
  if (description.empty()) return L"." + extension + L" file";
  cache_[extension] = description;
  // Once cached, a description is not read again, so a later change in the registry is not seen.
  return description;
}
