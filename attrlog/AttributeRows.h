// The attribute-log row of one attribute of an entity's attribute list
// (<Inventory/Xcvr/*Attributes.def>), for the adapters' kRows tables.
// Expanded inside an adapter's source, where `SA` is the adapter and
// `Flow` its flow; the names they use are the adapter's per-attribute
// members:
//   scalar       Flow::k<Name>Bit, written by the change callback SA::on<Name>;
//   string       Flow::k<Name>Bit, written in pieces by SA::kivHandle<Name>Serialize;
//   collection   entry by entry, by SA::kivHandle<Name>SerializeColl.
// The child entity of a slot is a scalar row (its entity reference).
#pragma once

#define VANTRO_FLOW_ROW_scalar(Name, Id) {Id, RowKind::scalar, Flow::k##Name##Bit, &SA::on##Name, nullptr},
#define VANTRO_FLOW_ROW_string(Name, Id) \
  {Id, RowKind::string, Flow::k##Name##Bit, nullptr, &SA::kivHandle##Name##Serialize},
#define VANTRO_FLOW_ROW_collection(Name, Id) \
  {Id, RowKind::collection, -1, nullptr, &SA::kivHandle##Name##SerializeColl},
