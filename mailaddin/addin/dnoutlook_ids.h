// The identities of the add-in's COM server: its AppID, its class, the type library and its interface, and the
// ProgIDs the mail client finds the add-in by.
#pragma once

#include <oaidl.h>

namespace dnoutlook {

// {3702FAFB-2A9D-42CD-BF49-2E72E963A0E7}
inline constexpr GUID app_id = {0x3702FAFB, 0x2A9D, 0x42CD, {0xBF, 0x49, 0x2E, 0x72, 0xE9, 0x63, 0xA0, 0xE7}};
// {AAD5F4D1-488D-4E69-BF72-AB8D3BBD861D}
inline constexpr CLSID clsid_outlook_addin = {
    0xAAD5F4D1, 0x488D, 0x4E69, {0xBF, 0x72, 0xAB, 0x8D, 0x3B, 0xBD, 0x86, 0x1D}};
// {3B338D16-3189-478B-82F0-5C93BC877964}
inline constexpr GUID libid = {0x3B338D16, 0x3189, 0x478B, {0x82, 0xF0, 0x5C, 0x93, 0xBC, 0x87, 0x79, 0x64}};

inline constexpr wchar_t progid[] = L"DNOutlook.OutlookAddIn.1";
inline constexpr wchar_t version_independent_progid[] = L"DNOutlook.OutlookAddIn";
inline constexpr wchar_t class_description[] = L"Kestrune OutlookAddIn Class";

}  // namespace dnoutlook

// The add-in class's own dual interface; it has no methods.
class IConnect : public IDispatch {
 public:
  // {8D7B6209-A1CD-4E92-B7A8-5918B8A085F4}
  static constexpr IID iid = {0x8D7B6209, 0xA1CD, 0x4E92, {0xB7, 0xA8, 0x59, 0x18, 0xB8, 0xA0, 0x85, 0xF4}};
};
