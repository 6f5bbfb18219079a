// Inventory::Xcvr::internal::checkLogged: the check a mutator makes on a
// value before storing it, by the form in which the attribute log sends
// the attribute (the `Log` column of the attribute lists).
//
// A string sent in pieces is at most as long as every reader takes
// (Kiv::ByteConnection::In::kDefaultMaxStringSize, 16 MiB): a longer value
// would be stored and served but refused by every peer, so the mutator
// refuses it where it is set, with Kiv::RangeException and the mutator's
// fixed message, and the entity keeps its value.  Values sent whole need
// no check.
#pragma once

#include <Kiv/ByteConnection.h>
#include <Kiv/Exception.h>
#include <Kiv/String8.h>

namespace Inventory::Xcvr::internal {

// The forms, named as in the attribute lists.
struct LogFormscalar {};
struct LogFormstring {};

static_assert(Kiv::ByteConnection::In::kDefaultMaxStringSize == 16777216,
              "the mutators' messages name the cap on strings sent in pieces");

template <class T>
inline void checkLogged(LogFormscalar, T const&, char const*) noexcept {}

inline void checkLogged(LogFormstring, Kiv::String8 const& v, char const* message) {
  if (v.size() > Kiv::ByteConnection::In::kDefaultMaxStringSize) [[unlikely]]
    Kiv::throwRangeException(message);
}

}  // namespace Inventory::Xcvr::internal

// The check of a mutator of `Entity`'s attribute `name` sent in form `Log`.
#define VANTRO_CHECK_LOGGED(Entity, name, Log, v)                                          \
  ::Inventory::Xcvr::internal::checkLogged(::Inventory::Xcvr::internal::LogForm##Log{}, v, \
                                           #Entity "::" #name " longer than 16777216 bytes not allowed")
