// Removal of embedded HTML documents and SVG elements from a typed request before it is
// classified. Gives exactly what replacing every match of `kEmbeddedDocumentPattern` (ICU syntax)
// with one blank gives, but in time linear in the text: a regex engine retries every opening tag
// against the rest of the text, which is quadratic when no closing tag follows.
#pragma once

#include <string>
#include <string_view>

namespace kivo::surfaces {

inline constexpr std::string_view kEmbeddedDocumentPattern =
    R"((?is)(?:<!doctype\s+html\b[^>]*>\s*)?<html\b[^>]*>.*?</html\s*>|<svg\b[^>]*>.*?</svg\s*>)";

std::string removeEmbeddedDocuments(std::string_view utf8);
// Whether the pattern matches anywhere in `utf8`, that is whether removal would change it.
bool holdsEmbeddedDocument(std::string_view utf8);

}  // namespace kivo::surfaces
