// The module's schema declared to the runtime's introspection reactor.
//
// kivInitVantro walks the schema tables (schema/Schema.h) in table order
// and declares each type with its attributes to the reactor.  It is called
// by the load-time registration and by every descriptor's first request;
// the runtime and tools may call it too (it has C++ linkage, and its
// mangled name is part of the library's interface).  Errors: what the
// reactor raises passes through; a table naming a type the module cannot
// find raises Kiv::InternalException (a build defect, never input).
#pragma once

namespace Inventory::Xcvr {

// Declares the module's schema to the runtime's introspection reactor, once
// per process: a call after a run that started declaring does nothing; a
// call while the reactor is not ready does nothing and leaves the next
// call to try again.
void kivInitVantro();
// Whether kivInitVantro() has started declaring (never reset).
bool kivVantroSchemaDeclared() noexcept;

}  // namespace Inventory::Xcvr
