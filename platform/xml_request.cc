#include "platform/xml_request.h"

#include <algorithm>
#include <cctype>

#include <pugixml.hpp>

#include "platform/cp1251.h"

namespace gate {
namespace {

enum class TextEncoding { kCp1251, kUtf8, kUnknown };

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The encoding that the declaration names; UTF-8 when there is no declaration
// or it names none.
TextEncoding DeclaredEncoding(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return TextEncoding::kUtf8;
  if (!text.starts_with("<?xml")) return TextEncoding::kUtf8;
  const size_t end = text.find("?>");
  if (end == std::string_view::npos) return TextEncoding::kUnknown;
  const std::string_view decl = text.substr(0, end);
  const size_t key = decl.find("encoding");
  if (key == std::string_view::npos) return TextEncoding::kUtf8;
  size_t p = key + 8;
  while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' || decl[p] == '\n')) ++p;
  if (p >= decl.size() || decl[p] != '=') return TextEncoding::kUnknown;
  ++p;
  while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' || decl[p] == '\n')) ++p;
  if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return TextEncoding::kUnknown;
  const char quote = decl[p++];
  const size_t close = decl.find(quote, p);
  if (close == std::string_view::npos) return TextEncoding::kUnknown;
  const std::string_view name = decl.substr(p, close - p);
  if (EqualsIgnoreCase(name, "windows-1251") || EqualsIgnoreCase(name, "cp1251")) {
    return TextEncoding::kCp1251;
  }
  if (EqualsIgnoreCase(name, "utf-8")) return TextEncoding::kUtf8;
  return TextEncoding::kUnknown;
}

// Depth of the deepest element below `root` (the root itself is depth 1),
// walked without recursion; stops early once `limit` is passed.
int DepthOf(pugi::xml_node root, int limit) {
  int depth = 1;
  int deepest = 1;
  pugi::xml_node node = root;
  for (;;) {
    if (pugi::xml_node child = node.first_child()) {
      node = child;
      ++depth;
      deepest = std::max(deepest, depth);
      if (deepest > limit) return deepest;
      continue;
    }
    while (node != root && !node.next_sibling()) {
      node = node.parent();
      --depth;
    }
    if (node == root) return deepest;
    node = node.next_sibling();
  }
}

}  // namespace

std::string_view XmlRequest::ChildText(std::string_view name) const {
  for (const auto& [child, text] : children) {
    if (child == name) return text;
  }
  return {};
}

XmlStatus ParseXmlRequest(std::string_view text, const XmlLimits& limits, XmlRequest* out) {
  *out = XmlRequest{};
  if (text.size() > limits.max_bytes) return XmlStatus::kTooLarge;
  // XML has no NUL character; the parser would stop at one.
  if (text.find('\0') != std::string_view::npos) return XmlStatus::kMalformed;

  const TextEncoding encoding = DeclaredEncoding(text);
  if (encoding == TextEncoding::kUnknown) return XmlStatus::kUnknownEncoding;
  std::string utf8 = encoding == TextEncoding::kCp1251 ? Cp1251ToUtf8(text) : std::string(text);

  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer_inplace(
      utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return XmlStatus::kMalformed;

  pugi::xml_node root;
  for (pugi::xml_node n : doc.children()) {
    if (n.type() != pugi::node_element) continue;
    if (root) return XmlStatus::kMalformed;  // a second document element
    root = n;
  }
  if (!root) return XmlStatus::kMalformed;
  if (DepthOf(root, limits.max_depth) > limits.max_depth) return XmlStatus::kTooDeep;

  out->root = Utf8ToCp1251(root.name());
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    out->children.emplace_back(Utf8ToCp1251(child.name()), Utf8ToCp1251(child.text().get()));
  }
  return XmlStatus::kOk;
}

const char* XmlStatusText(XmlStatus status) {
  switch (status) {
    case XmlStatus::kOk: return "ok";
    case XmlStatus::kTooLarge: return "document too large";
    case XmlStatus::kUnknownEncoding: return "unknown encoding";
    case XmlStatus::kMalformed: return "malformed document";
    case XmlStatus::kTooDeep: return "nesting too deep";
  }
  return "unknown";
}

}  // namespace gate
