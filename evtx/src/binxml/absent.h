// Absent values: the one rule every reader of an event's content follows
// (the tree, the XML sink, the compiled XML program and the Data items), as
// Windows renders events.  An optional substitution whose value is Null
// (empty binary XML in content is reported as Null) is absent; an attribute
// or an element whose only content is absent values is left out.  Anything
// else in it (text, a value, a child element) keeps it.
#pragma once

#include "evtx/values.h"

namespace evtx::detail {

inline bool IsAbsent(const Value& v, bool optional) { return optional && v.IsNull(); }

// An attribute or element that held an absent value and nothing else.
inline bool LeftOut(bool heldAbsent, bool heldReal) { return heldAbsent && !heldReal; }

}  // namespace evtx::detail
