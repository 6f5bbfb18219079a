#include <Kiv/EntityText.h>

#include <Kiv/Exception.h>

#include <string>

namespace Kiv {

String8 valueToStrepOfRawPtr(Entity const* e) {
  if (!e) return "None";
  return valueToStrep(e->uriPath());
}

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
    String8 attr(comp);
    String8 key;
    if (comp.back() == ']') {
      std::size_t open = comp.find('[');
      if (open == std::string_view::npos || open == 0) return nullptr;
      attr = String8(comp.substr(0, open));
      key = String8(comp.substr(open + 1, comp.size() - open - 2));
    }
    cur = cur->kivChildEntity(attr, key);
  }
  return cur;
}

Ptr<Entity> sequenceToValueOfPtr(String8::IteratorConst& it, String8::IteratorConst const& end,
                                 Entity const* context) {
  skipWhitespace(it, end);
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
