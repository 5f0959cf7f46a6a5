// Text forms of range and slice.
#include "obrix/src/types/repr_body.hpp"

namespace obrix::repr_detail {

void repr_range(const RangeData& r, TextOut& out) {
  out.put("range(");
  out.put_i64(r.start);
  out.put(", ");
  out.put_i64(r.stop);
  // A step of 1 is left out: 0, 5, 1 prints as range(0, 5), but 0, 5, 2 as range(0, 5, 2).
  if (r.step != 1) {
    out.put(", ");
    out.put_i64(r.step);
  }
  out.put(')');
}

// All three parts are always written: a slice with only stop 5 prints as slice(None, 5, None).
void repr_slice(const SliceData& s, TextOut& out) {
  out.put("slice(");
  bool first = true;
  for (const auto* part : {&s.start, &s.stop, &s.step}) {
    if (!first) out.put(", ");
    first = false;
    if (*part)
      out.put_i64(**part);
    else
      out.put("None");
  }
  out.put(')');
}

}  // namespace obrix::repr_detail
