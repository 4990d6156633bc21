/*
 * Checks the text classifiers from the bottom up: first how a request is cut down to prose,
 * normalised and split into clauses, then what the predicates say about whole requests. Most tests
 * are tables of input and expected result, and the failing input is printed with the failure. The
 * embedded-document tests instead compare two implementations, a linear remover and a regular
 * expression, so their expected text is computed rather than written down.
 */
#include "KivoProtocol/surfaces/request_classifiers.h"

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/surfaces/embedded_document.h"
#include "Support/text/regular_expression.h"

namespace kivo {
namespace {

namespace policy = KivoSurfaceRoutingPolicy;

// A fence closes only on a marker as long as its opening: the four-backtick case stays open at the
// three-backtick line and ends at the next four, even with blanks after them. Two backticks open
// nothing, and an opening indented by two blanks still counts. A removed document leaves one
// blank, so "see <!DOCTYPE...> now" keeps three in a row.
TEST(RequestProse, DropsFencesAndEmbeddedDocuments) {
  const std::pair<std::string, std::string> cases[] = {
      {"```swift\nlet x = 1\n```", ""},
      {"before\n```swift\nhidden\n```\nafter", "before\n\nafter"},
      {"start\n```python\nrun it", "start"},  // an unclosed fence hides the rest
      {"a\n````\nx\n```\nstill hidden\n````  \nb", "a\n\nb"},
      {"a\n  ~~~\nx\n~~~\nb", "a\n\nb"},
      {"a\n``\nb", "a\n``\nb"},
      {"see <!DOCTYPE html>\n<HTML lang=en>\n<body>x</body></html > now", "see   now"},
      {"an <svg width=1>\n<circle/></SVG> icon", "an   icon"},
      {"no closing <html> here", "no closing <html> here"},
      {"<htmlx>a</html>", "<htmlx>a</html>"},
      {"  \n padded \t\n", "padded"},
  };
  for (const auto& [request, prose] : cases) EXPECT_EQ(policy::requestProseForRouting(request), prose) << request;
}

// The curly apostrophe has to become a straight one, because the phrase tables spell "don't" that
// way. The last check requires that normalising twice changes nothing.
TEST(RequestProse, NormalisedTextIsOneLowerCaseLine) {
  EXPECT_EQ(policy::normalizedRoutingText("Don\u2019t  RUN\n\tit"), "don't run it");
  const std::string n = policy::normalizedRoutingText("A\u00A0B\u2028C");
  EXPECT_EQ(n, "a b c");
  EXPECT_EQ(policy::normalizedRoutingText(n), n);
}

// A negated sentence is dropped with its end sign, but one holding a contrast word stays whole:
// "don't stop, but then run it" still asks for something.
TEST(RequestProse, ActionableClausesDropNegatedSentences) {
  EXPECT_EQ(policy::actionableClauses("don't touch my files. write a snake game"), "write a snake game");
  EXPECT_EQ(policy::actionableClauses("don't stop, but then run it"), "don't stop, but then run it");
  EXPECT_EQ(policy::actionableClauses("make a demo. do not save any files."), "make a demo.");
  EXPECT_EQ(policy::actionableClauses("no tools! hi"), "hi");
}

// Rows are filled by position, so the flags must keep this order.
struct PredicateCase {
  const char* request;
  bool noAction, runnable, project, inlinePreview, fileEditing, readOnlyStatus, prose;
};

// Neighbouring rows differ in one detail that flips the answer. "build a calculator" is no project
// until "in ruby" is added, and the playable snake game stops being an inline preview once "and
// deploy it" follows. Words inside a code fence count for nothing.
TEST(RequestClassifiers, PredicatesOverRequests) {
  const PredicateCase cases[] = {
      {"explain how you would fix it, but do not run anything", true, false, false, false, false, false, false},
      {"Don\u2019t run it, just explain", true, false, false, false, false, false, false},
      {"write a ruby script and run it", false, true, false, false, false, false, false},
      {"Can you write a ruby script and run it?", false, false, false, false, false, false, false},
      {"build a calculator", false, false, false, false, false, false, false},
      {"build a calculator in ruby", false, false, true, false, false, false, false},
      {"please create an app", false, false, true, false, false, false, false},
      {"make a playable snake game", false, false, false, true, false, false, false},
      {"make a snake game in ruby", false, false, true, false, false, false, false},
      {"write index.html for my project", false, false, false, false, false, false, false},
      {"make a demo of a snake game. do not save any files.", false, false, false, true, false, false, false},
      {"write an html page in chat", false, false, false, true, false, false, false},
      {"make a playable snake game and deploy it", false, false, false, false, false, false, false},
      {"can you edit files?", false, false, false, false, true, false, false},
      {"can you edit files and then run the tests?", false, false, false, false, false, false, false},
      {"what can you do right now? short status, read-only", false, false, false, false, false, true, false},
      {"summarize this update: we shipped the beta", false, false, false, false, false, false, true},
      {"summarize this file: notes.md", false, false, false, false, false, false, false},
      {"rewrite the following text and save it: hello", false, false, false, false, false, false, false},
      {"summarize this update:   ", false, false, false, false, false, false, false},
      {"```\nwrite a ruby script and run it\n```", false, false, false, false, false, false, false},
      {"```ruby\nputs 1\n```\nrun it", false, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // A plain C string converts to string_view but not to NormalizedRoutingRequest, whose
    // constructor is explicit and private, so these calls take the text overloads and normalise
    // each time.
    EXPECT_EQ(policy::isExplicitNoActionRequest(c.request), c.noAction);
    EXPECT_EQ(policy::isRunnableCodeRequest(c.request), c.runnable);
    EXPECT_EQ(policy::isCodeProjectCreationRequest(c.request), c.project);
    EXPECT_EQ(policy::isInlineRunnableCodePreviewRequest(c.request), c.inlinePreview);
    EXPECT_EQ(policy::isGeneralFileEditingAvailabilityQuestion(c.request), c.fileEditing);
    EXPECT_EQ(policy::isExplicitReadOnlyStatusQuestion(c.request), c.readOnlyStatus);
    EXPECT_EQ(policy::isSuppliedProseTransformation(c.request), c.prose);
  }
}

// A prefix counts only as a whole word: "maybe later" is soft, "maybelater" is not.
TEST(RequestClassifiers, AdviceAndSoftPrefixes) {
  EXPECT_TRUE(policy::isAdviceOrHypotheticalQuestion("ideally we would"));
  EXPECT_TRUE(policy::isAdviceOrHypotheticalQuestion("why not"));
  EXPECT_FALSE(policy::isAdviceOrHypotheticalQuestion("whyever"));
  EXPECT_TRUE(policy::isSoftRequest("maybe later"));
  EXPECT_FALSE(policy::isSoftRequest("maybelater"));
}

// The linear document removal gives what the pattern gives.
TEST(EmbeddedDocuments, AgreesWithThePattern) {
  // The expression is the reference; the remover has to give the same text even for ill-formed
  // bytes, combining marks after the tag name and the long s that folds to "s".
  const support::text::RegularExpression pattern(surfaces::kEmbeddedDocumentPattern);
  const std::string cases[] = {
      "<html>a</html>",
      "<html <html </html>",
      "<!doctype html><html>x</html>",
      "<!DOCTYPE  html x>\n \n<html>y</html  >tail",
      "<!doctype html><p><html>x</html>",
      "<!doctypehtml><html>x</html>",
      "<svg>a</svg><html>b</html><svg>",
      "<html\u0301>x</html>",
      "<html\u200D>x</html>",
      "<\u017Fvg>x</\u017FVG>",
      "<htm>x</html>",
      "<html-x>y</html>z</html>",
      "<html>a</html\n>b<html>c</html>",
      "<svg>x</svg >>",
      "\xFF<svg>\xFE</svg>\xFF",
      "<html>a</html",
  };
  for (const auto& text : cases) {
    EXPECT_EQ(surfaces::removeEmbeddedDocuments(text), pattern.replaceAll(text, " ")) << text;
  }
}

// The loop appends nine bytes 11112 times, giving 100008 bytes of openings without one closing
// tag. Looking for the end afresh from each opening would take time quadratic in that length.
TEST(EmbeddedDocuments, ManyUnclosedOpeningsStayFast) {
  std::string text;
  while (text.size() < 100'000) text += "<html> x ";
  EXPECT_EQ(surfaces::removeEmbeddedDocuments(text), text);
  EXPECT_FALSE(policy::isRunnableCodeRequest(text));
}

}  // namespace
}  // namespace kivo
