#include <Kiv/Exception.h>
#include <Kiv/Ptr.h>

#include <new>

namespace Kiv {

PtrInterface::~PtrInterface() = default;

void PtrInterface::hasNotificationActiveIs(bool active) { notificationActiveBitIs(active); }
unsigned int PtrInterface::kivAuditErrors(unsigned int) const { return 0; }
unsigned int PtrInterface::auditErrors(unsigned int level) const { return kivAuditErrors(level); }
void PtrInterface::isNondestructingIs(bool nondestructing) { bitIs(kNondestructingBit, nondestructing); }
void PtrInterface::zeroReferencesIs(bool) {}
KivType const* PtrInterface::fwkType() const { return nullptr; }

void PtrInterface::handleZeroRef() {
  // Hold a temporary reference while the object hears about it, so that
  // references taken and dropped by observers cannot re-enter here.
  internal::addToWord(refWord_, 1);
  try {
    zeroReferencesIs(true);
  } catch (...) {
    // Nowhere to go: the last release happens in counted pointers'
    // destructors, where an exception would end the process, and an
    // object left behind at zero references could never be freed.  The
    // observers have had their chance (onNotificationException); the
    // object goes as it would have.
  }
  std::uint32_t left = internal::subFromWord(refWord_, 1) & kCountMask;
  if (left == 0 && !isNondestructing()) {
    // The destructor runs with one reference held on the object's behalf,
    // so that counted pointers taken and dropped while it tears down
    // (observers told of the last changes, for example) never bring the
    // count back to zero and destroy it a second time.
    internal::addToWord(refWord_, 1);
    delete this;
  }
}

void* VFPtrInterface::operator new(std::size_t size) { return ::operator new(size); }
void VFPtrInterface::operator delete(void* p, std::size_t size) noexcept {
#if defined(__cpp_sized_deallocation)
  ::operator delete(p, size);
#else
  (void)size;  // compilers without sized deallocation (clang by default)
  ::operator delete(p);
#endif
}

void throwNullValidPtr() { throwRangeException("null ValidPtr"); }

}  // namespace Kiv
