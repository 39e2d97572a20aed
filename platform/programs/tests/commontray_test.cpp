// The common tray's command line: only "/update <code> /lang <code>" is taken, and only plain codes reach its
// balloon.
#include "../commontray/commontray.h"

#include <gtest/gtest.h>

namespace {

// Each row is a command line and whether parse takes it; the rows check upper-case switch names, a
// missing /lang pair, an extra argument, swapped pairs, and codes with a space, markup or nothing.
TEST(CommonTray, TakesOnlyAnUpdateRequestWithPlainCodes) {
  using platform::programs::commontray::parse;
  struct row {
    std::vector<std::wstring> arguments;
    bool taken;
  };
  for (const row& r : std::initializer_list<row>{
           {{L"/update", L"DNPRO", L"/lang", L"EN"}, true},
           {{L"/UPDATE", L"KSPRO", L"/Lang", L"de"}, true},
           {{L"/update", L"DNPRO"}, false},
           {{L"/update", L"DNPRO", L"/lang", L"EN", L"/quiet"}, false},
           {{L"/lang", L"EN", L"/update", L"DNPRO"}, false},
           {{L"/update", L"DN PRO", L"/lang", L"EN"}, false},
           {{L"/update", L"<b>DNPRO</b>", L"/lang", L"EN"}, false},
           {{L"/update", L"", L"/lang", L"EN"}, false},
       }) {
    platform::programs::commontray::request got;
    // Every row has a second argument, so printing it with the count tells failing rows apart.
    EXPECT_EQ(parse(r.arguments, got), r.taken) << r.arguments.size() << " " << r.arguments[1];
    if (r.taken) {
      // A taken request must carry the second argument unchanged as its product.
      EXPECT_EQ(got.product, r.arguments[1]);
    }
  }
}

}  // namespace
