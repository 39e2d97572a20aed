/*
 * Wraps pugixml node queries, attribute reads, file loading and XPath selection. Wide names are
 * converted to UTF-8 before each query, and UTF-8 results are converted back to wide text.
 * children is the base of single_child. load_file reads the file's bytes itself through Win32 with
 * a wide path and only then hands them to pugixml.
 */
#include "foundation/xml.h"

#include <windows.h>

#include <exception>

namespace xml {

std::wstring node_name(const pugi::xml_node& node) { return pugi::as_wide(node.name()); }

std::wstring child_value(const pugi::xml_node& node) { return pugi::as_wide(node.first_child().value()); }

std::vector<pugi::xml_node> children(const pugi::xml_node& node, const std::wstring& name) {
  std::vector<pugi::xml_node> found;
  const std::string wanted = pugi::as_utf8(name);
  for (const pugi::xml_node& child : node.children())
    if (wanted.empty() || wanted == child.name()) found.push_back(child);
  return found;
}

pugi::xml_node single_child(const pugi::xml_node& node, const std::wstring& name) {
  const std::vector<pugi::xml_node> found = children(node, name);
  // Both zero and several matches throw.
  if (found.size() != 1) throw BadXml(L"Couldn't select node");
  return found.front();
}

std::vector<std::pair<std::wstring, std::wstring>> attributes(const pugi::xml_node& node) {
  std::vector<std::pair<std::wstring, std::wstring>> found;
  for (const pugi::xml_attribute& a : node.attributes())
    found.emplace_back(pugi::as_wide(a.name()), pugi::as_wide(a.value()));
  return found;
}

std::wstring attribute(const pugi::xml_node& node, const std::wstring& name) {
  return pugi::as_wide(node.attribute(pugi::as_utf8(name).c_str()).value());
}

bool load_file(const std::wstring& path, pugi::xml_document& document) {
  document.reset();
  // Write sharing lets a file that another process holds open for writing still be read.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string content;
  char block[8192];
  DWORD read = 0;
  bool ok = true;
  while ((ok = ReadFile(file, block, sizeof block, &read, nullptr) != FALSE) && read > 0) content.append(block, read);
  CloseHandle(file);
  if (!ok) return false;
  const pugi::xml_parse_result result = document.load_buffer(content.data(), content.size());
  // Resetting here leaves the document empty after a failed parse.
  if (!result) document.reset();
  return static_cast<bool>(result);
}

bool select_single_node(const pugi::xml_node& node, const std::wstring& expression, pugi::xml_node& result) {
  try {
    const pugi::xpath_node selected = node.select_node(pugi::as_utf8(expression).c_str());
    result = selected.node();
    // An expression that selects an attribute or a value gives a null node, so it also answers
    // false.
    return static_cast<bool>(result);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace xml
