#include "platform/spatialreference/ProjSupport.h"

#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::Foundation::ProjSupport {

ContextPtr makeContext() {
  ContextPtr context(proj_context_create());
  if (context) {
    proj_log_level(context.get(), PJ_LOG_NONE);
    proj_context_set_enable_network(context.get(), 0);
  }
  return context;
}

PJ_CONTEXT* threadContext() {
  // A context that could not be made (memory ran out) is made again at the
  // next use instead of leaving the thread without one for good.
  thread_local ContextPtr context;
  if (!context) context = makeContext();
  return context.get();
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// "+proj=..." or "proj=...": the PROJ string syntax.
bool isProjString(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return s.substr(0, 5) == "proj=" || s.substr(0, 5) == "init=";
}

bool hasTypeCrs(std::string_view s) {
  for (size_t at = s.find("type=crs"); at != std::string_view::npos; at = s.find("type=crs", at + 1)) {
    const bool startsToken = at == 0 || s[at - 1] == '+' || isSpace(s[at - 1]);
    const size_t end = at + 8;
    const bool endsToken = end == s.size() || isSpace(s[end]);
    if (startsToken && endsToken) return true;
  }
  return false;
}

bool isIdentifierChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The forms of definition accepted: a PROJ string, PROJJSON, WKT (a keyword
// and a bracket), or an authority code ("EPSG:4326", "urn:ogc:def:crs:...").
// Bare names are not: PROJ matches them loosely against its database, so a
// word such as "bad" would name some unrelated system.
bool hasDefinitionForm(std::string_view s) {
  if (isProjString(s) || s.front() == '{') return true;
  size_t i = 0;
  while (i < s.size() && isIdentifierChar(s[i])) ++i;
  size_t bracket = i;
  while (bracket < s.size() && isSpace(s[bracket])) ++bracket;
  if (i > 0 && bracket < s.size() && (s[bracket] == '[' || s[bracket] == '(')) return true;
  if (i == 0 || i == s.size() || s[i] != ':') return false;
  for (char c : s)
    if (isSpace(c)) return false;
  return true;
}

}  // namespace

std::optional<std::string> definitionOf(std::wstring_view text) {
  std::string utf8 = toUtf8(text);
  if (utf8.find('\0') != std::string::npos) return std::nullopt;
  size_t first = 0, last = utf8.size();
  while (first < last && isSpace(utf8[first])) ++first;
  while (last > first && isSpace(utf8[last - 1])) --last;
  utf8 = utf8.substr(first, last - first);
  if (utf8.empty() || !hasDefinitionForm(utf8)) return std::nullopt;
  if (isProjString(utf8) && !hasTypeCrs(utf8)) utf8 += " +type=crs";
  return utf8;
}

PjPtr createCrs(PJ_CONTEXT* context, std::wstring_view text) {
  if (context == nullptr) return nullptr;
  const auto definition = definitionOf(text);
  if (!definition) return nullptr;
  PjPtr object(proj_create(context, definition->c_str()));
  if (!object || !proj_is_crs(object.get())) return nullptr;
  return object;
}

}  // namespace Korveth::Nexmora::Foundation::ProjSupport
