// The module's registration with the runtime when the library is loaded
// (registry/Registration.cpp): the seven descriptors under their full
// names, the attribute log's handles (attrlog/AttrHandles.h, re-exported
// here for the registry's users) filled, the schema declared.
#pragma once

#include "attrlog/AttrHandles.h"
