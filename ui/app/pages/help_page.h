// The help page (the behaviour "help-page" of framework.html): opens the own edition's tab, leads to the other
// pages, restores the default settings, and opens the maker's help and download pages.
//
// User-interface thread only.
#pragma once

#include <string>

#include "htmlayout_behavior.hpp"
#include "ui/app/pages.h"
#include "ui/html/htmlaux.h"

class help_page : public help_page_controller, public htmlayout::behavior {
 public:
  explicit help_page(const page_context& context);
  ~help_page() override;

  void attached(HELEMENT he) override;
  bool on_click(HELEMENT element) override;

 private:
  HWND window_;
  av::engine* engine_;
  htmlaux::element page_;
};

// The download page of a product of the suite (by its code) in the product's language.
std::wstring download_url(const std::wstring& product_code);
