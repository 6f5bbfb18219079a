// Message channels of the attribute log: the entry an adapter may be given
// at attachment (Kiv::MsgChannel::Constrainer::KivEntry) and the record of
// which entity is being deserialised (DeserializingEidAnchor).
//
// This runtime gives modes no meaning of its own: an entry records the mode
// it was last given and how often it changed, for the applications (and
// tests) that read it.
//
// Threads: entries are used by the thread that owns their adapter; the
// anchors' state is per thread.
#pragma once

#include <Kiv/Ptr.h>
#include <Kiv/Types.h>

#include <cstdint>

namespace Kiv {

class Entity;

class MsgChannel {
 public:
  using Mode = unsigned int;

  class Constrainer {
   public:
    // A counted entry; adapters hold it as a plain PtrInterface*.
    class KivEntry : public VFPtrInterface {
     public:
      KivEntry() = default;
      explicit KivEntry(Mode mode) noexcept : mode_(mode) {}
      Mode mode() const noexcept { return mode_; }
      void modeIs(Mode m) noexcept {
        mode_ = m;
        ++modeChanges_;
      }
      std::uint64_t modeChanges() const noexcept { return modeChanges_; }

     private:
      Mode mode_ = 0;
      std::uint64_t modeChanges_ = 0;
    };
  };

  // While it lives, `id` and `parent` are this thread's entity and parent
  // being deserialised; the previous values come back afterwards.
  class DeserializingEidAnchor {
   public:
    DeserializingEidAnchor(EntityId id, Entity* parent) noexcept;
    ~DeserializingEidAnchor();
    DeserializingEidAnchor(DeserializingEidAnchor const&) = delete;
    DeserializingEidAnchor& operator=(DeserializingEidAnchor const&) = delete;

    // The current values (EntityId(), null outside every anchor).
    static EntityId currentEntityId() noexcept;
    static Entity* currentParent() noexcept;

   private:
    EntityId previousId_;
    Entity* previousParent_;
  };
};

}  // namespace Kiv
