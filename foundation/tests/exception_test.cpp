/*
 * Checks the exception families. A family's tag is its parent's tag, a dot, then its own; an empty
 * parent tag adds no dot. what() wraps the message as tag[message]. The tests also show a single
 * string taken as the message rather than a format, what() stable across calls and copies, and the
 * wide root keeping its wide text while giving narrow text through the ANSI code page without
 * throwing.
 */
#include "foundation/exception.h"

#include <gtest/gtest.h>

#include <utility>

#include "foundation/coding.h"
#include "foundation/unicode/unicode.h"

namespace {

// A family declared the way every module declares its own, to check the tag rule beyond this module's families.
namespace registry_like {
REPLAY_EXCEPTION_CLASS(generic, ::replay::exception, "registry2");
// Its tag is registry2.key_error: the parent's tag, a dot, then its own.
REPLAY_EXCEPTION_CLASS(key_error, generic, "key_error");
}  // namespace registry_like
// An empty tag adds nothing, so what() is just the bracketed message, as for the root.
REPLAY_EXCEPTION_CLASS(untagged, ::replay::exception, "");
// Families nested in a class template, as each queue instance has its own.
template <class T>
struct queue_like {
  REPLAY_EXCEPTION_CLASS(generic, ::replay::exception, "generic");
  // Inside a template the tag still comes only from the macro arguments, so
  // queue_like<int>::closed gives generic.closed.
  REPLAY_EXCEPTION_CLASS(closed, generic, "closed");
};
// Built on exception_w and caught below as replay::exception, so the wide root must derive from
// the narrow one.
REPLAY_EXCEPTION_W_CLASS(wide_kind, ::replay::exception_w);

template <class E>
std::pair<std::string, std::string> tag_and_what(const std::string& message) {
  E e(message);
  return {e.tag(), e.what()};
}

TEST(Exception, TagsAndWhatOfTheFamilies) {
  struct row {
    std::pair<std::string, std::string> got;
    const char* tag;
    const char* what;
  };
  const row rows[] = {
      {tag_and_what<replay::exception>("x"), "", "[x]"},
      {tag_and_what<replay::unicode::generic>("x"), "unicode", "unicode[x]"},
      {tag_and_what<replay::unicode::out_of_memory>(""), "unicode.out_of_memory", "unicode.out_of_memory[]"},
      {tag_and_what<replay::unicode::invalid_codepage>("m"), "unicode.invalid_codepage", "unicode.invalid_codepage[m]"},
      {tag_and_what<replay::unicode::unmappable_character>("m"), "unicode.unmappable_character",
       "unicode.unmappable_character[m]"},
      {tag_and_what<replay::coding::translate::generic>("x"), "translate", "translate[x]"},
      {tag_and_what<replay::coding::translate::invalid_codeword>("x"), "translate.invalid_codeword",
       "translate.invalid_codeword[x]"},
      {tag_and_what<registry_like::key_error>("x"), "registry2.key_error", "registry2.key_error[x]"},
      {tag_and_what<untagged>("a b"), "", "[a b]"},
      {tag_and_what<queue_like<int>::closed>(""), "generic.closed", "generic.closed[]"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.got.first, r.tag);
    EXPECT_EQ(r.got.second, r.what);
  }
}

TEST(Exception, FamilyIsCaughtThroughItsBasesAndCopiesKeepTheTag) {
  try {
    // Thrown as the derived class and caught through the family's generic. The copy made through
    // that base must still report the full derived tag in what().
    throw replay::unicode::invalid_codepage("cp %d", 99999);
  } catch (const replay::unicode::generic& e) {
    replay::unicode::generic copy(e);
    EXPECT_STREQ(copy.what(), "unicode.invalid_codepage[cp 99999]");
    EXPECT_STREQ(e.message(), "cp 99999");
  }
}

TEST(Exception, SingleStringIsTheMessageNotAFormat) {
  // One argument is never scanned for %, so 100%d is kept as written; with more arguments the
  // first is a format.
  replay::exception e("100%d %s");
  EXPECT_STREQ(e.what(), "[100%d %s]");
  replay::exception f("%s=%d", "n", 5);
  EXPECT_STREQ(f.what(), "[n=5]");
}

TEST(Exception, WhatTwiceGivesTheSameText) {
  replay::unicode::unmappable_character e("q");
  // Copied before the second call, so the two results are compared as text, not as one pointer.
  std::string first = e.what();
  EXPECT_EQ(first, e.what());
  replay::exception_w w(L"wide");
  std::string wfirst = w.what();
  EXPECT_EQ(wfirst, "[wide]");
  EXPECT_EQ(wfirst, w.what());
}

// what() of a wide exception converts its text; a conversion failure there must not escape (std::terminate).
static_assert(noexcept(std::declval<const replay::exception_w&>().what()));
static_assert(noexcept(std::declval<const replay::exception_w&>().message()));
static_assert(noexcept(std::declval<const replay::exception_w&>().tag()));

TEST(ExceptionW, NarrowTextUsesTheAnsiDefaultCharacter) {
  // U+0100 has no place in the machine's ANSI code page 1252.
  replay::exception_w e(L"A\x0100z");
  // message() and what() give the text converted to the ANSI page, with '?' for characters it
  // lacks; message_w and what_w keep the original.
  EXPECT_STREQ(e.message(), "A?z");
  EXPECT_STREQ(e.what(), "[A?z]");
  EXPECT_STREQ(e.tag(), "");
  EXPECT_EQ(std::wstring(e.message_w()), L"A\x0100z");
  EXPECT_EQ(std::wstring(e.what_w()), L"[A\x0100z]");
  // Characters 1252 holds survive.
  replay::exception_w latin(L"caf\xe9 \x20ac");
  // é keeps its byte E9, and the euro sign becomes 80, its place in 1252.
  EXPECT_EQ(std::string(latin.message()), "caf\xe9 \x80");
}

TEST(ExceptionW, FormattedAndCaughtAsTheNarrowRoot) {
  try {
    throw wide_kind(L"%s #%d", L"file", 3);
  } catch (const replay::exception& e) {
    EXPECT_STREQ(e.what(), "[file #3]");
  }
}

TEST(ExceptionW, CopyKeepsWideAndNarrowTexts) {
  replay::exception_w e(L"x\x0100");
  (void)e.what();
  replay::exception_w copy(e);
  EXPECT_STREQ(copy.message(), "x?");
  EXPECT_EQ(std::wstring(copy.message_w()), L"x\x0100");
}

}  // namespace
