// Fuzz target: the text readers.
//
// Input: one selector byte, then the text.  A selector below 128 picks one
// of the typed whole-string readers (Kiv::strepToValue) in kReaders, by
// its value modulo 32 (so '`' is the first reader, 'a' the second, ...: the
// seeds stay readable); a selector of 128 or more picks a registered type
// descriptor (Kiv::KivType::typeNodes(), two selectors per type: modifiable
// and const) and reads the text with its genericIf(text, isConst).
//
// Properties: a refusal is a runtime exception and nothing else; a text that
// is accepted writes back (valueToStrep, or the wrapper's strRep) to a text
// that reads back to an equal value with the same text; a typed reader
// given an end before the end of its string reads as if the string ended
// there.
#include <Inventory/SlotId.h>
#include <Inventory/Xcvr/ChannelDesc.h>
#include <Inventory/Xcvr/LaneId.h>
#include <Inventory/Xcvr/MboDevice.h>
#include <Inventory/Xcvr/Slot.h>
#include <Inventory/Xcvr/SlotDir.h>
#include <Inventory/Xcvr/Xcvr.h>
#include <Inventory/Xcvr/XcvrSlotCapabilities.h>
#include <Kiv/Entity.h>
#include <Kiv/EntityText.h>
#include <Kiv/GenericIf.h>
#include <Kiv/KivType.h>
#include <Kiv/Text.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "FuzzSupport.h"

namespace {

using Kiv::String8;
using namespace Inventory::Xcvr;

// Entities that reference texts may name: /fuzzText with slots 1 and 2, a
// transceiver in slot 2.
void buildEntities() {
  Kiv::Ptr<SlotDir> dir = slotDirFactory(Kiv::Name("fuzzText"));
  Kiv::Dir::root()->entryIs(dir);
  dir->xcvrSlotIs(Inventory::SlotId(1), "qsfp");
  dir->xcvrSlotIs(Inventory::SlotId(2), "osfp")->xcvrIs(Inventory::SlotId(2));
}

template <class T>
bool same(T const& a, T const& b) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(a) || std::isnan(b))
      return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  } else {
    return a == b;
  }
}

template <class T>
String8 textOf(T const& v) {
  using Kiv::valueToStrep;
  return valueToStrep(v);
}

template <class T>
T read(String8 const& text) {
  return Kiv::strepToValue(text, static_cast<T*>(nullptr));
}

// What one read did: the value and where the reader stopped, or the
// message of its refusal (and where the iterator was left).
template <class T>
struct Outcome {
  bool read = false;
  T value{};
  std::size_t stop = 0;
  String8 message;
};

template <class T>
Outcome<T> readUpTo(String8 const& s, std::size_t endAt) {
  Outcome<T> o;
  String8::IteratorConst it = s.begin();
  String8::IteratorConst const end(s, endAt);
  fuzz::Guard guard;
  try {
    o.value = Kiv::readValue<T>(it, end);
    o.read = true;
  } catch (Kiv::Exception const& e) {
    o.message = e.message();
  }
  o.stop = it.offset();
  return o;
}

// A reader never looks at or beyond `end`: reading `text` with its end
// placed at `cut` must come out exactly as reading the text cut there, and
// leave the iterator no further than `cut`, whether it succeeds or not.
template <class T>
void boundedReadCase(String8 const& text, std::size_t cut) {
  Outcome<T> const bounded = readUpTo<T>(text, cut);
  Outcome<T> const prefix = readUpTo<T>(String8(text.view().substr(0, cut)), cut);
  String8 const type = Kiv::typeName(typeid(T));
  if (bounded.stop > cut) {
    fuzz::fail("%s: reading '%s' up to %zu stopped at %zu", type.c_str(), text.c_str(), cut, bounded.stop);
  }
  if (bounded.read != prefix.read || bounded.stop != prefix.stop || !(bounded.message == prefix.message) ||
      (bounded.read && !same(bounded.value, prefix.value))) {
    fuzz::fail(
        "%s: reading '%s' up to %zu (%s, stop %zu) differs from reading its first %zu bytes (%s, stop %zu)",
        type.c_str(), text.c_str(), cut, bounded.read ? "read" : bounded.message.c_str(), bounded.stop, cut,
        prefix.read ? "read" : prefix.message.c_str(), prefix.stop);
  }
}

template <class T>
void readerCase(String8 const& text) {
  boundedReadCase<T>(text, text.hash() % (text.size() + 1));
  T value{};
  if (!fuzz::refusedOrDone([&] { value = read<T>(text); })) return;
  String8 written;
  T back{};
  bool const readBack = fuzz::refusedOrDone([&] {
    written = textOf(value);
    back = read<T>(written);
  });
  if (!readBack) {
    fuzz::fail("%s: accepted text '%s' writes '%s', which does not read back",
               Kiv::typeName(typeid(T)).c_str(), text.c_str(), written.c_str());
  }
  if (!same(back, value) || !(textOf(back) == written)) {
    fuzz::fail("%s: accepted text '%s' writes '%s', which reads back to another value ('%s')",
               Kiv::typeName(typeid(T)).c_str(), text.c_str(), written.c_str(), textOf(back).c_str());
  }
}

using Reader = void (*)(String8 const&);

constexpr Reader kReaders[] = {
    readerCase<LaneId>,                 // '`'
    readerCase<ChannelDesc>,            // 'a'
    readerCase<XcvrSlotCapabilities>,   // 'b'
    readerCase<MboDevice>,              // 'c'
    readerCase<bool>,                   // 'd'
    readerCase<long long>,              // 'e'
    readerCase<unsigned long long>,     // 'f'
    readerCase<unsigned char>,          // 'g'
    readerCase<double>,                 // 'h'
    readerCase<float>,                  // 'i'
    readerCase<String8>,                // 'j'
    readerCase<Kiv::Name>,              // 'k'
    readerCase<Kiv::Ptr<Slot>>,         // 'l'
    readerCase<Kiv::Ptr<Xcvr>>,         // 'm'
    readerCase<Kiv::Ptr<SlotDir>>,      // 'n'
    readerCase<Kiv::Ptr<Kiv::Entity>>,  // 'o'
};
constexpr std::size_t kReaderCount = sizeof kReaders / sizeof kReaders[0];
static_assert(kReaderCount <= 32);

std::vector<Kiv::KivType const*>& types() {
  static std::vector<Kiv::KivType const*> list;
  return list;
}

void genericCase(Kiv::KivType const* type, bool isConst, String8 const& text) {
  Kiv::Ptr<Kiv::GenericIf> w;
  if (!fuzz::refusedOrDone([&] { w = type->genericIf(text, isConst); })) return;
  if (!w) fuzz::fail("%s: genericIf('%s') returned null", type->name().c_str(), text.c_str());
  String8 written;
  String8 again;
  bool const readBack = fuzz::refusedOrDone([&] {
    written = w->strRep();
    again = type->genericIf(written, isConst)->strRep();
  });
  if (!readBack) {
    fuzz::fail("%s: accepted text '%s' writes '%s', which does not read back", type->name().c_str(),
               text.c_str(), written.c_str());
  }
  if (!(again == written)) {
    fuzz::fail("%s: accepted text '%s' writes '%s', which reads back as '%s'", type->name().c_str(),
               text.c_str(), written.c_str(), again.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  buildEntities();
  for (auto const& [name, type] : Kiv::KivType::typeNodes()) types().push_back(type);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  String8 const text(reinterpret_cast<char const*>(data) + 1, size - 1);
  std::uint8_t const selector = data[0];
  if (selector < 128) {
    kReaders[(selector % 32) % kReaderCount](text);
  } else {
    std::size_t const n = (selector - 128u) / 2;
    genericCase(types()[n % types().size()], (selector & 1) != 0, text);
  }
  return 0;
}
