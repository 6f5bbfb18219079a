// The generic interface of counted objects and entities, and the machinery
// that the entity wrappers of the platform libraries and of the modules
// share, one header per concern:
//
//   <Kiv/GenericIfWrappers.h>    the wrappers: GenericIfPtrInterface,
//                                GenericIfEntity, Entity_GenericIf_, and the
//                                deferred-notification steps they share
//   <Kiv/GenericMapIteration.h>  attribute iterators over a keyed collection
//   <Kiv/GenericEntityType.h>    the descriptor class of an entity type with
//                                a generic wrapper; entity views for voidPtrIs
//   <Kiv/GenericValue.h>         the value wrapper and descriptor class of
//                                the platform libraries' small value types
//
// This header includes them all, for code that uses several.
#pragma once

#include <Kiv/GenericEntityType.h>
#include <Kiv/GenericIfWrappers.h>
#include <Kiv/GenericMapIteration.h>
#include <Kiv/GenericValue.h>
