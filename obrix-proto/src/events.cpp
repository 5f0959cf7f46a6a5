/*
 * Decodes one worker event from protobuf-style wire bytes into a ChildEvent. decode_child_event
 * walks the top-level fields and gives the body of fields 1 to 12 to merge_kind, which passes it
 * to the merge function for that kind. These functions write into an object that may already hold
 * values, so a message split over several fields adds up: a later scalar replaces the earlier one
 * and repeated fields append. Unknown fields are skipped. The first error leaves through the TRY
 * macros, so a failed decode returns no partial event.
 */
#include "obrix-proto/src/events.hpp"

#include "obrix-proto/src/message_helpers.hpp"

namespace obrix {

using wire::DecodeError;
using wire::DecodeResult;
using wire::FieldKey;
using wire::Reader;
using wire::WireType;

namespace {

// The reader is a copy limited to this message, so reading to its end can't run into the fields
// after it. A field that doesn't occur keeps the value it had. The other merge functions follow
// the same pattern.
DecodeResult<void> merge_print(Reader r, PrintEvent& e) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    switch (k.field) {
      case 1: e.stream = OBRIX_WIRE_TRY_AT(r.int32_field(k), "Print.stream"); break;
      case 2: e.text = OBRIX_WIRE_TRY_AT(r.string_field(k), "Print.text"); break;
      default: OBRIX_TRY(r.skip(k));
    }
  }
  return {};
}

DecodeResult<void> merge_external_call(Reader r, ExternalCallEvent& e) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    switch (k.field) {
      case 1: e.function_name = OBRIX_TRY(r.string_field(k)); break;
      // Arguments are appended, never cleared, so those of a second body for the same call come
      // after those of the first.
      case 2: e.args.push_back(OBRIX_TRY(decode_value_item(k, r))); break;
      case 3: e.kwargs.push_back(OBRIX_TRY(decode_pair(k, r))); break;
      case 4: e.call_id = OBRIX_TRY(r.uint32_field(k)); break;
      case 5: e.method_call = OBRIX_TRY(r.bool_field(k)); break;
      default: OBRIX_TRY(r.skip(k));
    }
  }
  return {};
}

DecodeResult<void> merge_time_zone(Reader r, TimeZoneMsg& tz) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    switch (k.field) {
      case 1: tz.offset_seconds = OBRIX_WIRE_TRY_AT(r.int32_field(k), "TimeZone.offset_seconds"); break;
      case 2: tz.name = std::string(OBRIX_WIRE_TRY_AT(r.string_field(k), "TimeZone.name")); break;
      default: OBRIX_TRY(r.skip(k));
    }
  }
  return {};
}

// Merges the payload message of one `OsCall.call` arm (fields 14 to 24).
DecodeResult<void> merge_os_payload(OsCallEvent& e, Reader r) {
  // merge_os_call_arm has set e.arm before this runs, and the switch depends on it. Write and
  // append share one payload type, so after decoding only e.arm tells them apart.
  switch (e.arm) {
    case OsCallArm::WriteText:
    case OsCallArm::AppendText: {
      auto& p = arm<1>(e.payload);
      while (!r.at_end()) {
        FieldKey k = OBRIX_TRY(r.key());
        if (k.field == 1) p.path = OBRIX_WIRE_TRY_AT(r.string_field(k), "TextWrite.path");
        else if (k.field == 2) p.data = OBRIX_WIRE_TRY_AT(r.string_field(k), "TextWrite.data");
        else OBRIX_TRY(r.skip(k));
      }
      return {};
    }
    case OsCallArm::WriteBytes:
    case OsCallArm::AppendBytes: {
      auto& p = arm<2>(e.payload);
      while (!r.at_end()) {
        FieldKey k = OBRIX_TRY(r.key());
        if (k.field == 1) p.path = OBRIX_WIRE_TRY_AT(r.string_field(k), "BytesWrite.path");
        else if (k.field == 2) p.data = OBRIX_WIRE_TRY_AT(r.bytes_field(k), "BytesWrite.data");
        else OBRIX_TRY(r.skip(k));
      }
      return {};
    }
    case OsCallArm::Open: {
      auto& p = arm<3>(e.payload);
      while (!r.at_end()) {
        FieldKey k = OBRIX_TRY(r.key());
        if (k.field == 1) p.path = OBRIX_WIRE_TRY_AT(r.string_field(k), "Open.path");
        else if (k.field == 2) p.mode = OBRIX_WIRE_TRY_AT(r.string_field(k), "Open.mode");
        else OBRIX_TRY(r.skip(k));
      }
      return {};
    }
    case OsCallArm::Mkdir: {
      auto& p = arm<4>(e.payload);
      while (!r.at_end()) {
        FieldKey k = OBRIX_TRY(r.key());
        if (k.field == 1) p.path = OBRIX_WIRE_TRY_AT(r.string_field(k), "Mkdir.path");
        else if (k.field == 2) p.parents = OBRIX_WIRE_TRY_AT(r.bool_field(k), "Mkdir.parents");
        else if (k.field == 3) p.exist_ok = OBRIX_WIRE_TRY_AT(r.bool_field(k), "Mkdir.exist_ok");
        else OBRIX_TRY(r.skip(k));
      }
      return {};
    }
    case OsCallArm::Rename: {
      auto& p = arm<5>(e.payload);
      while (!r.at_end()) {
        FieldKey k = OBRIX_TRY(r.key());
        if (k.field == 1) p.src = OBRIX_WIRE_TRY_AT(r.string_field(k), "Rename.src");
        else if (k.field == 2) p.dst = OBRIX_WIRE_TRY_AT(r.string_field(k), "Rename.dst");
        else OBRIX_TRY(r.skip(k));
      }
      return {};
    }
    case OsCallArm::Getenv: {
      auto& p = arm<6>(e.payload);
      while (!r.at_end()) {
        FieldKey k = OBRIX_TRY(r.key());
        if (k.field == 1) p.key = OBRIX_WIRE_TRY_AT(r.string_field(k), "Getenv.key");
        else if (k.field == 2) OBRIX_WIRE_TRY_AT(decode_value(k, p.default_value, r), "Getenv.default");
        else OBRIX_TRY(r.skip(k));
      }
      return {};
    }
    case OsCallArm::DatetimeNow: {
      auto& p = arm<7>(e.payload);
      while (!r.at_end()) {
        FieldKey k = OBRIX_TRY(r.key());
        if (k.field == 1) {
          Reader sub = OBRIX_WIRE_TRY_AT(r.message_field(k), "DateTimeNow.tz");
          // Created only when absent, so a second tz field merges into the first: one may bring
          // the offset and the next the name.
          if (!p.tz) p.tz.emplace();
          OBRIX_WIRE_TRY_AT(merge_time_zone(sub, *p.tz), "DateTimeNow.tz");
        } else {
          OBRIX_TRY(r.skip(k));
        }
      }
      return {};
    }
    default:  // `Empty` payloads: whatever they hold is skipped
      // The caller's reader has already moved past this message, so returning without reading `r`
      // loses no position.
      e.payload.emplace<0>();
      return {};
  }
}

DecodeResult<void> merge_os_call_arm(FieldKey k, Reader& r, OsCallEvent& e) {
  // The enum values are the field numbers themselves, so the cast needs a field from 2 to 24.
  // merge_os_call checks that range before calling.
  auto new_arm = static_cast<OsCallArm>(k.field);
  // A different arm replaces the earlier one completely. The reset is needed because two arms can
  // share a payload type: a WriteText followed by an AppendText without a path would otherwise
  // keep the first one's path. The same arm again is merged.
  if (e.arm != new_arm) {
    e.arm = new_arm;
    e.path.clear();
    e.payload.emplace<0>();
  }
  // Fields 2 to 13 carry a bare path string; 14 to 24 carry a message of their own.
  if (k.field <= 13) {
    e.path = OBRIX_TRY(r.string_field(k));
    return {};
  }
  Reader sub = OBRIX_TRY(r.message_field(k));
  return merge_os_payload(e, sub);
}

// The call id is separate from the arm and survives a change of arm. If a ReadText and then a
// Rename arrive, the Rename is what remains.
DecodeResult<void> merge_os_call(Reader r, OsCallEvent& e) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) {
      e.call_id = OBRIX_WIRE_TRY_AT(r.uint32_field(k), "OsCall.call_id");
    } else if (k.field >= 2 && k.field <= 24) {
      OBRIX_WIRE_TRY_AT(merge_os_call_arm(k, r, e), "OsCall.call");
    } else {
      OBRIX_TRY(r.skip(k));
    }
  }
  return {};
}

DecodeResult<void> merge_resolve_futures(Reader r, ResolveFuturesEvent& e) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field != 1) {
      OBRIX_TRY(r.skip(k));
      continue;
    }
    // Both encodings of a repeated number are accepted and may be mixed in one message. The packed
    // bytes 01 02 AC 02 give 1, 2 and 300; an empty run adds nothing.
    if (k.wire_type == WireType::Len) {
      // Packed: one length-delimited run of varints.
      std::string_view packed = OBRIX_WIRE_TRY_AT(r.bytes(), "ResolveFutures.pending_call_ids");
      Reader p(packed);
      while (!p.at_end()) {
        std::uint64_t v = OBRIX_WIRE_TRY_AT(p.varint(), "ResolveFutures.pending_call_ids");
        // Keeps the low 32 bits, so 2^32 + 5 is stored as 5.
        e.pending_call_ids.push_back(static_cast<std::uint32_t>(v));
      }
    } else {
      std::uint32_t v = OBRIX_WIRE_TRY_AT(r.uint32_field(k), "ResolveFutures.pending_call_ids");
      e.pending_call_ids.push_back(v);
    }
  }
  return {};
}

// Messages with a single string or bytes field 1.
template <bool Utf8>
DecodeResult<void> merge_single_text(Reader r, std::string& out, const char* entry) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) {
      // Text goes through string_field and raw data through bytes_field. The choice is made at
      // compile time; DumpResult.state is the one caller here that takes raw bytes.
      if constexpr (Utf8) out = OBRIX_WIRE_TRY_AT(r.string_field(k), entry);
      else out = OBRIX_WIRE_TRY_AT(r.bytes_field(k), entry);
    } else {
      OBRIX_TRY(r.skip(k));
    }
  }
  return {};
}

// The field number is also the index of the alternative in ev.kind, so a new kind needs the same
// number in both places. The variant holds one kind at a time, so a later field of another kind
// displaces the earlier one.
DecodeResult<void> merge_kind(FieldKey k, Reader sub, ChildEvent& ev) {
  switch (k.field) {
    case 1: return merge_print(sub, arm<1>(ev.kind));
    case 2: return merge_external_call(sub, arm<2>(ev.kind));
    case 3: return merge_os_call(sub, arm<3>(ev.kind));
    case 4: return merge_single_text<true>(sub, arm<4>(ev.kind).name, "NameLookup.name");
    case 5: return merge_resolve_futures(sub, arm<5>(ev.kind));
    case 6: {
      auto& c = arm<6>(ev.kind);
      while (!sub.at_end()) {
        FieldKey f = OBRIX_TRY(sub.key());
        if (f.field == 1) OBRIX_WIRE_TRY_AT(decode_value(f, c.value, sub), "Complete.value");
        else OBRIX_TRY(sub.skip(f));
      }
      return {};
    }
    case 7: {
      auto& e = arm<7>(ev.kind);
      while (!sub.at_end()) {
        FieldKey f = OBRIX_TRY(sub.key());
        if (f.field == 1) {
          Reader x = OBRIX_WIRE_TRY_AT(sub.message_field(f), "Error.exception");
          // As with the time zone, an exception already started is kept and merged into.
          if (!e.exception) e.exception.emplace();
          OBRIX_WIRE_TRY_AT(merge_raised_exception(x, *e.exception), "Error.exception");
        } else if (f.field == 2) {
          e.compile_failure = OBRIX_WIRE_TRY_AT(sub.bool_field(f), "Error.compile_failure");
        } else {
          OBRIX_TRY(sub.skip(f));
        }
      }
      return {};
    }
    case 8: return merge_single_text<true>(sub, arm<8>(ev.kind).diagnostics, "TypingError.diagnostics");
    case 9: return merge_single_text<false>(sub, arm<9>(ev.kind).state, "DumpResult.state");
    case 10: arm<10>(ev.kind); return {};  // `Ack` has no fields; anything inside is skipped
    case 11: return merge_single_text<true>(sub, arm<11>(ev.kind).message, "FatalError.message");
    case 12: {
      auto& d = arm<12>(ev.kind);
      while (!sub.at_end()) {
        FieldKey f = OBRIX_TRY(sub.key());
        if (f.field == 1) d.dump = std::string(OBRIX_WIRE_TRY_AT(sub.bytes_field(f), "ShutdownDump.dump"));
        else OBRIX_TRY(sub.skip(f));
      }
      return {};
    }
  }
  return {};
}

}  // namespace

// An empty body is not an error: the loop never runs and a default ChildEvent comes back. Callers
// that need a kind have to test for it.
DecodeResult<ChildEvent> decode_child_event(std::string_view body) {
  Reader r(body);
  ChildEvent ev;
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field >= 1 && k.field <= 12) {
      Reader sub = OBRIX_WIRE_TRY_AT(r.message_field(k), "ChildEvent.kind");
      OBRIX_WIRE_TRY_AT(merge_kind(k, sub, ev), "ChildEvent.kind");
    } else if (k.field == 20) {
      // Fields 20 to 22 sit beside the kind, so they may come before or after it in any order, and
      // a change of kind leaves them alone.
      ev.total_execution_micros = OBRIX_WIRE_TRY_AT(r.varint_field(k), "ChildEvent.total_execution_micros");
    } else if (k.field == 21) {
      ev.max_duration_micros = OBRIX_WIRE_TRY_AT(r.varint_field(k), "ChildEvent.max_duration_micros");
    } else if (k.field == 22) {
      ev.restored_script_name =
          std::string(OBRIX_WIRE_TRY_AT(r.string_field(k), "ChildEvent.restored_script_name"));
    } else {
      OBRIX_TRY(r.skip(k));
    }
  }
  return ev;
}

}  // namespace obrix
