/*
 * Holds each hand-built pattern against the regular expression it stands for: both run over the
 * same probing texts and must agree. Agreement alone would let a wrong expression pass, so a
 * second group pins answers written out by hand. The two white-space replacements are checked in
 * both of these ways, and the repair of ill-formed UTF-8 against fixed strings.
 */
#include "KivoProtocol/surfaces/routing_patterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/text/regular_expression.h"

namespace kivo::surfaces {
namespace {

// Texts that probe the corners of each pattern: boundaries next to marks and format characters,
// optional groups, runs of several kinds of white space, anchors, line terminators.
const std::vector<std::string> kTexts = {
    "",
    "please write a python script and run it",
    "do not run it, but then build",
    "don't execute; never   run",
    "without running the code",
    "no files",
    "no\u00a0external \t dependencies please",
    "noted: make it",
    "no please make an app",
    "help me code:   please turn the list into a page",
    "help me code:turn x\ninto y",
    "convert\u0085 it into html",
    "we can run it in javascript",
    "i can run in html",
    "a single complete css code fence",
    "one svg fence",
    "runnable\u0301 demo",
    "x\u200bbut",
    "but\u200b then",
    "\u0301but",
    "caf\u00e9but instead\u00e9",
    "c++ and c# and xc++ and c++y and c#_",
    "python3 node golang tsx",
    "let me play the snake game; for me  to play",
    "game to play",
    "main.cpp",
    "src/app.tsx and ./a.b.py",
    "/x.html? index.htm\u0301 .py a.swift_",
    "file-name.rs",
    "go program in go",
    "and then review; then verify it",
    "please summarize the following team update",
    "translate this  work message",
    "review the provided status report",
    "edit the files in my workspace repos",
    "email, send, upload, publish, deploy, install",
    "director directory directories",
    "\u2028\u2029\u3000\u1680\u202f\u205f\u2000\u200a\u200b",
};

// A pattern is covered only if `all()` returns it; the failure message names the expression and
// the text on which the two disagree.
TEST(RoutingPatterns, EachAnswersAsItsExpressionDoes) {
  for (const RoutingPattern* pattern : routingPatterns().all()) {
    const support::text::RegularExpression expression(pattern->expression());
    for (const std::string& text : kTexts) {
      EXPECT_EQ(pattern->search(text), expression.search(text)) << pattern->expression() << " on \"" << text << "\"";
    }
  }
}

TEST(RoutingPatterns, KnownAnswers) {
  const RoutingPatterns& p = routingPatterns();
  EXPECT_TRUE(p.contrast.search("ok but no"));
  EXPECT_FALSE(p.contrast.search("butter"));
  EXPECT_FALSE(p.contrast.search("\u00e9but"));  // a letter before the word
  EXPECT_TRUE(p.negatedClause.search("no external \u00a0dependencies"));
  EXPECT_FALSE(p.negatedClause.search("x no files"));
  EXPECT_TRUE(p.webCreation.search("turn it into a page"));
  // The line feed stops `.`, so a match cannot reach from one line into the next.
  EXPECT_FALSE(p.webCreation.search("turn it\ninto a page"));
  EXPECT_TRUE(p.sourceFileName.search("open src/main.go now"));
  EXPECT_FALSE(p.sourceFileName.search("main.gone"));
  EXPECT_TRUE(p.codeWord.search("in c++"));
  EXPECT_FALSE(p.codeWord.search("abc++"));
}

TEST(RoutingPatterns, ReplacementsGiveWhatTheExpressionsGive) {
  const support::text::RegularExpression whiteSpace(kWhiteSpaceRunPattern);
  const support::text::RegularExpression sentences(kSentenceBreakPattern);
  // The copy keeps the ill-formed text below out of `kTexts`, which the first test hands to
  // `search`, and that takes well-formed text only.
  std::vector<std::string> texts = kTexts;
  texts.push_back("a\xff b.\xc3 \xe2\x80");  // ill-formed bytes read as U+FFFD
  texts.push_back("one. two!  three?\tfour;\u2028five.six");
  for (const std::string& text : texts) {
    EXPECT_EQ(collapseWhiteSpaceRuns(text), whiteSpace.replaceAll(text, " ")) << text;
    EXPECT_EQ(breakSentences(text), sentences.replaceAll(text, "\n")) << text;
  }
  // Nothing is trimmed: the leading blank stays and the final line feed becomes a blank, while the
  // three characters between "a" and "b" become one.
  EXPECT_EQ(collapseWhiteSpaceRuns(" a \t\u00a0b\n"), " a b ");
  // White space is replaced but never inserted: ";c" stays as it is, and the blank, line feed and
  // blank after "?" become one line feed.
  EXPECT_EQ(breakSentences("a. b;c? \n d"), "a.\nb;c?\nd");
}

TEST(RoutingPatterns, WellFormedReplacesIllFormedBytes) {
  EXPECT_EQ(wellFormed("caf\u00e9"), "caf\u00e9");
  EXPECT_EQ(wellFormed("a\xffz"), "a\uFFFDz");
  // This byte opens a two-byte sequence whose second byte is absent.
  EXPECT_FALSE(isWellFormed("\xc3"));
  EXPECT_TRUE(isWellFormed("\u2028"));
}

}  // namespace
}  // namespace kivo::surfaces
