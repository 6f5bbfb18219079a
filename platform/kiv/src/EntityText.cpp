/*
 * Turns entity pointers into path text and path text back into entities. Writing gives the
 * entity's path, or None for null. Reading takes None or a path string from an iterator and
 * resolves it with entityAtPath, one component at a time, starting at the root directory or at a
 * context entity. A component is an attribute name with an optional [key].
 */
#include <Kiv/EntityText.h>
#include <Kiv/Exception.h>

#include <string>

namespace Kiv {

String8 valueToStrepOfRawPtr(Entity const* e) {
  if (!e) return "None";
  return valueToStrep(e->uriPath());
}

namespace {

int hexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A path component with its %XX escapes decoded; false when an escape is
// malformed (such a path names nothing).
bool unescaped(std::string_view comp, String8& out) {
  if (comp.find('%') == std::string_view::npos) {
    out = String8(comp);
    return true;
  }
  std::string s;
  s.reserve(comp.size());
  for (std::size_t i = 0; i < comp.size(); ++i) {
    if (comp[i] != '%') {
      s += comp[i];
      continue;
    }
    // Two characters must follow the %. In "%41" the size is 3 and i + 2 is 2, so the digits are
    // read and give 4 * 16 + 1 = 65; "%4" alone is refused.
    if (i + 2 >= comp.size()) return false;
    int const hi = hexDigit(comp[i + 1]);
    int const lo = hexDigit(comp[i + 2]);
    if (hi < 0 || lo < 0) return false;
    s += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  out = String8(s);
  return true;
}

}  // namespace

// An empty path gives the context itself and "/" gives the root. A trailing slash changes nothing,
// as no text is left after it, but an empty component, as in "a//b", gives null.
Ptr<Entity> entityAtPath(String8 const& path, Entity const* context) {
  std::string_view rest = path.view();
  Ptr<Entity> cur;
  if (!rest.empty() && rest.front() == '/') {
    cur = Ptr<Entity>(Dir::root());
    rest.remove_prefix(1);
  } else if (context) {
    cur = Ptr<Entity>(const_cast<Entity*>(context));
  } else {
    return nullptr;
  }
  while (cur && !rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view comp = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (comp.empty()) return nullptr;
    std::string_view attrText = comp;
    std::string_view keyText;
    if (comp.back() == ']') {
      std::size_t open = comp.find('[');
      if (open == std::string_view::npos || open == 0) return nullptr;
      attrText = comp.substr(0, open);
      keyText = comp.substr(open + 1, comp.size() - open - 2);
    }
    String8 attr;
    String8 key;
    // Decoding comes after the split, so an escaped slash or bracket (%2F, %5B) is part of a name
    // or key and never a separator.
    if (!unescaped(attrText, attr) || !unescaped(keyText, key)) return nullptr;
    cur = cur->kivChildEntity(attr, key);
  }
  return cur;
}

Ptr<Entity> sequenceToValueOfPtr(String8::IteratorConst& it, String8::IteratorConst const& end,
                                 Entity const* context) {
  skipWhitespace(it, end);
  // Kept because reading the path advances it, while the error reports the column where the path
  // began.
  String8::IteratorConst start = it;
  if (it.remaining() >= 4 && it.offset() + 4 <= end.offset() && std::string_view(it.ptr(), 4) == "None") {
    it += 4;
    return nullptr;
  }
  String8 path = sequenceToValue(it, end, static_cast<String8*>(nullptr));
  Ptr<Entity> e = entityAtPath(path, context);
  if (!e) {
    throwRangeException(format("no entity at path %s (column %lld)", valueToStrep(path).c_str(),
                               static_cast<long long>(start.offset())));
  }
  return e;
}

}  // namespace Kiv
