// Inventory::Xcvr::internal::KeyedNode: the node shape shared by the keyed
// collections of the module's entities (key, value, chain link, in order).
#pragma once

#include <Kiv/Ptr.h>

#include <utility>

namespace Inventory::Xcvr::internal {

// `Self` is the concrete node class (so the link has its type); `Stored` is
// what the node keeps (a value, or a Kiv::Ptr for entity references).  The
// node holds its successor strongly; its destructor releases it.
template <class Self, class Key, class Stored>
class KeyedNode : public Kiv::VFPtrInterface {
 public:
  using KeyType = Key;
  using StoredType = Stored;

  KeyedNode(Key key, Stored value) : key_(key), value_(std::move(value)) {}

  Key const& key() const noexcept { return key_; }
  Stored const& value() const noexcept { return value_; }
  void valueIs(Stored v) { value_ = std::move(v); }

  Kiv::Ptr<Self> const& fwkHmNext() const noexcept { return fwkHmNext_; }
  void fwkHmNextIs(Kiv::Ptr<Self> const& n) { fwkHmNext_ = n; }
  void fwkHmNextIs(Kiv::Ptr<Self>&& n) noexcept { fwkHmNext_ = std::move(n); }
  Kiv::Ptr<Self> fwkHmNextTake() noexcept { return std::move(fwkHmNext_); }

 private:
  Key key_;
  Stored value_;
  Kiv::Ptr<Self> fwkHmNext_;
};

// One notifiee's remembered change of a keyed collection: the last key and
// a flag (0 none, 1 one key, above 1 several keys).
template <class Key>
struct KivKeyState {
  Key key{};
  unsigned char flag = 0;
};

}  // namespace Inventory::Xcvr::internal
