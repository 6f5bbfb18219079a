// Message-channel anchors.
#include <Kiv/MsgChannel.h>

namespace Kiv {

namespace {
// Initial-exec, as the runtime's other thread-local state (<Kiv/Exception.h>):
// the runtime is loaded with the program, so a child record's anchors cost
// no call to find the block.
[[gnu::tls_model("initial-exec")]] constinit thread_local EntityId currentId;
[[gnu::tls_model("initial-exec")]] constinit thread_local Entity* currentParentEntity = nullptr;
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
