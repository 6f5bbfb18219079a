// Message-channel anchors.
#include <Kiv/MsgChannel.h>

namespace Kiv {

namespace {
thread_local EntityId currentId;
thread_local Entity* currentParentEntity = nullptr;
}  // namespace

MsgChannel::DeserializingEidAnchor::DeserializingEidAnchor(EntityId id, Entity* parent) noexcept
    : previousId_(currentId), previousParent_(currentParentEntity) {
  currentId = id;
  currentParentEntity = parent;
}

MsgChannel::DeserializingEidAnchor::~DeserializingEidAnchor() {
  currentId = previousId_;
  currentParentEntity = previousParent_;
}

EntityId MsgChannel::DeserializingEidAnchor::currentEntityId() noexcept { return currentId; }
Entity* MsgChannel::DeserializingEidAnchor::currentParent() noexcept { return currentParentEntity; }

}  // namespace Kiv
