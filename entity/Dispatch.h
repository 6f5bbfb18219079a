// The change dispatch of the module's entities: every mutator that changed
// something tells its notifiees through notifyChange.  The scalar mutators
// compare, store and test the list inline in the entity headers and call
// their out-of-line name##Changed(), a notifyChange, only when somebody
// listens.
//
// Contract (the same for Slot, SlotDir and Xcvr):
//   - a change that nobody observes costs no call: the empty-list test is
//     inline, here, before anything else, so an unobserved mutator neither
//     calls into the runtime nor allocates;
//   - otherwise the change goes through Kiv::internal::dispatch (snapshot,
//     ordering and exception rules are the runtime's): each notifiee of
//     class N is called `(n.*callback)(args...)` (N is named by the caller,
//     which picks the overload: notifyChange<Slot::NotifieeConst>(...));
//     members of the list of another class are passed over;
//   - the arguments are copied once, before the first callback runs, so a
//     callback that changes the entity cannot change what later notifiees
//     are told.
//
// The list may be that of a base type (the transceiver's notifiees live in
// the component list): the members are then converted by
// Inventory::internal::notifieeAs (<Inventory/ComponentBase.h>).
// When N is the list's element type, or a base of it, no conversion is
// made.  Header-only and kept to this one function, so that the dispatch
// can be tuned in one place.
#pragma once

#include <Inventory/ComponentBase.h>
#include <Kiv/ListRaw.h>
#include <Kiv/Notifiee.h>
#include <Kiv/Types.h>

#include <type_traits>
#include <utility>

namespace Inventory::Xcvr::internal {

// Inline into every caller (with the runtime's dispatch), so that each
// callback is a constant there and its call a direct virtual call.
template <class N, class Member, class... Args>
[[gnu::always_inline]] inline void notifyChange(Kiv::ListRaw<Member> const& list, Kiv::AttributeId id,
                                                void (N::*callback)(std::type_identity_t<Args>...),
                                                Args const&... args) {
  if (list.empty()) return;  // tested here, inline: an unobserved change costs no call
  Kiv::internal::dispatch(list, id, [callback, ... args = args](Member& member) {
    if constexpr (std::is_base_of_v<N, Member>) {
      (static_cast<N&>(member).*callback)(args...);
    } else if (N* n = Inventory::internal::notifieeAs<N>(member)) {
      (n->*callback)(args...);
    }
  });
}

}  // namespace Inventory::Xcvr::internal
