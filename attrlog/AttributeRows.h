// What each kind of attribute of an entity's attribute list
// (<Inventory/Xcvr/*Attributes.def>) expands to in an attribute-log
// adapter, chosen by the attribute's log form (`scalar` or `string`) or
// kind.  Expanded inside an adapter's declaration or source, where `SA` is
// the adapter and `Flow` its flow; the names used are the adapter's
// per-attribute members, all themselves expanded from the list, so an
// attribute added to a list reaches every one of them or fails to compile.
//
//   VANTRO_ATTRLOG_SERIALIZER_<log>(Name)
//       the declaration of the attribute's serialiser: a string has
//       kivHandle<Name>Serialize(), a scalar none (its change callback
//       writes it).
//   VANTRO_FLOW_ROW_<log>(Name, Id), VANTRO_FLOW_ROW_collection(Name, Id)
//       the attribute's row of the flow-out walk (attrlog/AdapterCore.h):
//       scalar      Flow::k<Name>Bit, written by the change callback SA::on<Name>;
//       string      Flow::k<Name>Bit, written in pieces by SA::kivHandle<Name>Serialize;
//       collection  Flow::k<Name>SyncedBit (clear: a full pass is owed),
//                   entry by entry by SA::kivHandle<Name>SerializeColl.
//       The child entity of a slot is a scalar row (its child record).
//   VANTRO_TRANSACTION_<log>(Id)
//       the attribute's case of handleAttrTransaction: a scalar's goes to
//       the runtime base; a string's frees a partly received value first
//       (and nothing reaches the base when the entity's inbound flow is
//       not carrying this string).  `in`, `demux`, `attr`, `type` are the
//       operation's.
//   VANTRO_ATTRLOG_STRING_CALLBACK(Name, name, Id, entity)
//       a string's change callback SA::on<Name> and its serialiser
//       SA::kivHandle<Name>Serialize, the value read through SA::entity()
//       when the record is written (nothing owed without the entity).
#pragma once

#define VANTRO_ATTRLOG_SERIALIZER_scalar(Name)
#define VANTRO_ATTRLOG_SERIALIZER_string(Name) bool kivHandle##Name##Serialize();

#define VANTRO_FLOW_ROW_scalar(Name, Id) {Id, RowKind::scalar, Flow::k##Name##Bit, &SA::on##Name, nullptr},
#define VANTRO_FLOW_ROW_string(Name, Id) \
  {Id, RowKind::string, Flow::k##Name##Bit, nullptr, &SA::kivHandle##Name##Serialize},
#define VANTRO_FLOW_ROW_collection(Name, Id) \
  {Id, RowKind::collection, Flow::k##Name##SyncedBit, nullptr, &SA::kivHandle##Name##SerializeColl},

#define VANTRO_TRANSACTION_scalar(Id) \
  case Id:                            \
    break;
#define VANTRO_TRANSACTION_string(Id)                                                \
  case Id:                                                                           \
    if (!internal::attrlog::stringTransaction(*this, demux, in, attr, type)) return; \
    break;

#define VANTRO_ATTRLOG_STRING_CALLBACK(Name, name, Id, entity)                    \
  void SA::on##Name() { kivHandle##Name##Serialize(); }                           \
  bool SA::kivHandle##Name##Serialize() {                                         \
    if (!entity()) return true;                                                   \
    return serializeString<Flow>(                                                 \
        *this, StringRow{Id, gHandles.name}, [this] { return entity()->name(); }, \
        [](Flow& f, bool owed) { f.dirtyBitIs(Flow::k##Name##Bit, owed); });      \
  }
