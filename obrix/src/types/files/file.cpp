// File objects and their buffers. Positions count characters in text mode
// and bytes in binary mode; the loaded content is UTF-8 text or bytes, so a
// text position is turned into a byte offset by walking the characters.
#include "obrix/src/types/files/file.hpp"

#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/str/str_index.hpp"
#include "obrix/src/types/str/text_builder.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// These codes say which operation serve runs. start_read stores one in pending_read while the
// content is being loaded, so file_buffer_loaded can finish the same call.
constexpr std::uint8_t kReadAll = 0, kReadSize = 1, kReadLine = 2, kReadLines = 3, kSeek = 4;

FileMode mode_of(const OpenFile& f) { return FileMode{static_cast<FileModeKind>(f.mode_kind), f.binary}; }
bool readable(const OpenFile& f) { return mode_of(f).readable(); }
bool writable(const OpenFile& f) { return mode_of(f).writable(); }
// Covers both append modes. Writes in these modes go to the end and bypass the mirror, in write as
// well as in file_write_applied.
bool append_kind(const OpenFile& f) {
  auto k = static_cast<FileModeKind>(f.mode_kind);
  return k == FileModeKind::Append || k == FileModeKind::AppendPlus;
}
// In binary mode the plus check comes after plain Read, so only the remaining modes without a plus
// are named as writers.
std::string type_name(const OpenFile& f) {
  if (!f.binary) return "_io.TextIOWrapper";
  auto k = static_cast<FileModeKind>(f.mode_kind);
  if (k == FileModeKind::Read) return "_io.BufferedReader";
  if (mode_of(f).is_plus()) return "_io.BufferedRandom";
  return "_io.BufferedWriter";
}
ExecError closed_error() { return exc_error(ExcType::ValueError, "I/O operation on closed file."); }
ExecError unsupported(std::string m) { return exc_error(ExcType::UnsupportedOperation, std::move(m)); }
ExecError overflow() { return exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t"); }

// A bool counts as 0 or 1. An integer that big_int_of recognises gives an OverflowError, and only
// a value that is no integer at all gives a TypeError.
Result<std::int64_t, ExecError> to_index(VM& vm, const Value& v) {
  if (v.tag == ValueTag::Int) return v.i;
  if (v.tag == ValueTag::Bool) return v.as_bool() ? 1 : 0;
  if (big_int_of(v, vm.heap, vm.interner)) return unexpected(overflow());
  return unexpected(
      exc_error(ExcType::TypeError, fmt::format("'{}' object cannot be interpreted as an integer", vm.type_name_of(v))));
}

// Length of `s` in the units positions use: bytes in binary, characters in text. "é" is one unit
// in text mode and two in binary.
std::uint64_t units(const OpenFile& f, std::string_view s) { return f.binary ? s.size() : utf8::count_code_points(s); }
// Byte offset of unit `pos` within `s`. In binary a position past the end gives s.size(), so the
// result can be passed to substr.
std::size_t offset(const OpenFile& f, std::string_view s, std::uint64_t pos) {
  if (f.binary) return pos < s.size() ? static_cast<std::size_t>(pos) : s.size();
  return str_walk_forward(s, 0, pos);
}

// Turns an offset and a whence into an absolute position. With len 10, offset -3 and whence 2 give
// 7; with pos 4, offset -5 and whence 1 give -1, which is an OSError. There is no upper limit, so
// a target past the end is accepted.
Result<std::uint64_t, ExecError> seek_target(std::int64_t off, std::int64_t whence, std::uint64_t pos,
                                             std::uint64_t len) {
  // Both values are cast to signed below, so anything above INT64_MAX has to be turned away first.
  if (pos > INT64_MAX || len > INT64_MAX) return unexpected(overflow());
  std::int64_t base = 0;
  if (whence == 0) base = 0;
  else if (whence == 1) base = static_cast<std::int64_t>(pos);
  else if (whence == 2) base = static_cast<std::int64_t>(len);
  else return unexpected(exc_error(ExcType::ValueError, fmt::format("whence value {} unsupported", whence)));
  std::int64_t t;
  // Signed overflow is undefined in C++, so the sum goes through the checked builtin.
  if (__builtin_add_overflow(base, off, &t)) return unexpected(overflow());
  if (t < 0) return unexpected(exc_error(ExcType::OSError, "[Errno 22] Invalid argument"));
  return static_cast<std::uint64_t>(t);
}

Value piece(VM& vm, const OpenFile& f, std::string_view s) {
  return f.binary ? bytes_result(vm.heap, s) : str_result(vm.heap, s);
}

// Needs f.buffer to be set. The view points into the heap object, so it is usable only while the
// buffer keeps that object alive.
std::string_view content_of(VM& vm, const OpenFile& f) {
  HeapData& d = vm.heap.get(*f.buffer);
  if (heap_kind(d) == HeapKind::Str) return heap_get<HeapKind::Str>(d).text;
  return heap_get<HeapKind::Bytes>(d).bytes;
}

// Fills the buffer's metadata, or brings its cursor to the current
// position when something else (a write, a seek without reading) moved it.
// The cursor walks from the nearest known place: the start, the cursor or
// the end.
void sync_buffer_meta(VM& vm, OpenFile& f) {
  std::string_view s = content_of(vm, f);
  // Counting the characters scans the whole content, so it is done once and kept until close
  // resets the metadata.
  if (!f.buffer_meta) {
    FileBufferMeta m;
    m.content_length = f.binary ? s.size() : utf8::count_code_points(s);
    m.at_position = 0;
    m.cursor_byte = 0;
    f.buffer_meta = m;
  }
  FileBufferMeta& m = *f.buffer_meta;
  if (m.at_position == f.position) return;
  // The position may lie past the end after a seek. The cursor then stops at the end of the
  // content while f.position keeps its real value.
  const std::uint64_t want = std::min(f.position, m.content_length);
  const std::uint64_t have = std::min(m.at_position, m.content_length);
  // In binary a unit is a byte, so the cursor is the clamped position and no walk is needed.
  if (f.binary) {
    m.cursor_byte = want;
  } else if (want >= have) {
    // Compares the walk back from the end with the walk on from the cursor. With 100 characters,
    // the cursor at 10 and 90 wanted, that is 10 steps against 80, so it starts from the end.
    if (m.content_length - want < want - have) {
      m.cursor_byte = str_walk_back(s, s.size(), m.content_length - want);
    } else {
      m.cursor_byte = str_walk_forward(s, static_cast<std::size_t>(m.cursor_byte), want - have);
    }
  } else if (want < have - want) {
    // Going backwards, the start may be nearer than the cursor: from 80 to 30 takes 30 steps from
    // the start but 50 from the cursor.
    m.cursor_byte = str_walk_forward(s, 0, want);
  } else {
    m.cursor_byte = str_walk_back(s, static_cast<std::size_t>(m.cursor_byte), have - want);
  }
  // Stores the unclamped position, so the equality test at the top also holds for a position past
  // the end and the next call returns at once.
  m.at_position = f.position;
}

// Moves the position and the cursor past `taken` bytes of the content that
// start at the cursor (`taken_units` of them in the file's units, when
// known).
void advance(OpenFile& f, std::string_view taken, std::optional<std::uint64_t> taken_units = std::nullopt) {
  // Needs the metadata to exist, so sync_buffer_meta has to run before this. Position, cursor byte
  // and at_position move together, which spares the next read a walk.
  FileBufferMeta& m = *f.buffer_meta;
  f.position += taken_units ? *taken_units : units(f, taken);
  m.cursor_byte += taken.size();
  m.at_position = f.position;
}

// Serves a read-type operation from the loaded content, continuing from the
// cursor of the last read.
Result<Value, ExecError> serve(VM& vm, OpenFile& f, std::uint8_t kind, std::int64_t a, std::int64_t b) {
  // This must come first: it creates the metadata dereferenced on the next line and puts
  // cursor_byte inside the content, so the substr below is in range.
  sync_buffer_meta(vm, f);
  FileBufferMeta& m = *f.buffer_meta;
  std::string_view s = content_of(vm, f);
  std::string_view rest = s.substr(static_cast<std::size_t>(m.cursor_byte));
  // Writes through this object may have made the file longer than the
  // content loaded when it was opened.
  f.known_length = std::max(f.known_length, m.content_length);
  switch (kind) {
    case kReadAll: {
      // From the start, the content itself (no copy).
      Value whole = m.cursor_byte == 0 ? vm.heap.clone_value(Value::ref(*f.buffer)) : piece(vm, f, rest);
      // The maximum keeps a position past the end where it is. With 10 units of content and
      // position 15, the read returns nothing and the position stays 15.
      f.position = std::max(f.position, m.content_length);
      m.cursor_byte = s.size();
      m.at_position = f.position;
      return whole;
    }
    // `a` is above zero here, because call_file_method answers a size of 0 itself and sends
    // negative sizes to kReadAll.
    case kReadSize: {
      std::size_t n = f.binary ? std::min<std::size_t>(rest.size(), static_cast<std::size_t>(a))
                               : str_walk_forward(rest, 0, static_cast<std::uint64_t>(a));
      std::string_view p = rest.substr(0, n);
      Value v = piece(vm, f, p);
      // A walk that stopped short of `a` characters took the rest.
      advance(f, p, n < rest.size() ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(a)) : std::nullopt);
      return v;
    }
    case kReadLine: {
      // The newline stays part of the line, and a last line without one is taken whole. At the end
      // of the content `rest` is empty, so the result is an empty value.
      std::size_t nl = rest.find('\n');
      std::string_view p = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
      Value v = piece(vm, f, p);
      advance(f, p);
      return v;
    }
    case kReadLines: {
      std::vector<Value> lines;
      while (!rest.empty()) {
        // The time limit is checked for each line, since a large file can produce very many. The
        // lines collected so far belong to this function, so they are dropped before the error is
        // returned.
        if (auto e = vm.heap.check_time()) {
          vm.heap.drop_values(lines);
          return unexpected(e->into_exec_error());
        }
        std::size_t nl = rest.find('\n');
        std::string_view p = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
        lines.push_back(piece(vm, f, p));
        rest.remove_prefix(p.size());
      }
      f.position = std::max(f.position, m.content_length);
      m.cursor_byte = s.size();
      m.at_position = f.position;
      return vm.heap.allocate_value(make_heap_data<HeapKind::List>(ListData{std::move(lines), true}));
    }
    case kSeek: {
      // An end-relative seek measures from known_length, which can exceed the loaded content after
      // writes. On an error the position is left as it was.
      auto t = seek_target(a, b, f.position, f.known_length);
      if (!t.ok()) return unexpected(std::move(t).error());
      f.position = *t;
      sync_buffer_meta(vm, f);
      return Value::integer(static_cast<std::int64_t>(*t));
    }
  }
  return unexpected(ExecError::internal("unknown pending read"));
}

// Answers at once when the content is loaded. Otherwise it records the operation and returns a
// host call that reads the whole file; file_buffer_loaded then resumes with the recorded values.
CallOutcome start_read(VM& vm, HeapId self, OpenFile& f, std::uint8_t kind, std::int64_t a, std::int64_t b) {
  if (f.closed) return unexpected(closed_error());
  if (!readable(f)) return unexpected(unsupported("not readable"));
  if (f.buffer) {
    auto r = serve(vm, f, kind, a, b);
    if (!r.ok()) return unexpected(std::move(r).error());
    return CallResult::of(*r);
  }
  f.pending_read = std::make_pair(kind, kind == kSeek ? a : a);
  f.undo_position = static_cast<std::uint64_t>(b);  // a seek's whence rides here while the load is out
  // The pending call names this file object, so it takes its own reference to keep the object
  // alive until the result arrives.
  vm.heap.inc_ref(self);
  return CallResult::os_call_with_pending(
      OsCall::path_call(f.binary ? OsFunction::PathReadBytes : OsFunction::PathReadText, f.path),
      PendingOsResult::BufferStore, self);
}

std::optional<std::string_view> data_text(VM& vm, const Value& v, bool binary) {
  return binary ? bytes_data(v, vm.heap, vm.interner) : str_text(v, vm.heap, vm.interner);
}

// Checks the data's type before the closed state and the mode. It then prepares a host call,
// either an append or a whole-content rewrite; position and lengths are settled in
// file_write_applied once the write has landed. Outside the append modes, a file whose mirror is
// still invalid is refused.
CallOutcome write(VM& vm, HeapId self, OpenFile& f, const Value& data) {
  auto d = data_text(vm, data, f.binary);
  if (!d) {
    std::string tn = vm.type_name_of(data);
    if (f.binary) return unexpected(exc_error(ExcType::TypeError, fmt::format("a bytes-like object is required, not '{}'", tn)));
    return unexpected(exc_error(ExcType::TypeError, fmt::format("write() argument must be str, not {}", tn)));
  }
  if (f.closed) return unexpected(closed_error());
  if (!writable(f)) return unexpected(unsupported(f.binary ? "write" : "not writable"));
  // Records the state from before the write. In append mode the position part is set again below,
  // after the move to the end.
  f.undo_position = f.position;
  f.undo_length = f.known_length;
  bool append = true;
  // The payload is a copy because the caller drops `data` as soon as this function returns, while
  // the host call is still to be carried out.
  std::string payload(*d);
  if (append_kind(f)) {
    f.position = f.known_length;  // appends land at the end whatever the position
    f.undo_position = f.position;
  } else {
    // The host takes whole contents or appends, so a write that does not
    // end the file is composed here from the content this object knows.
    if (f.mirror_invalid) return unexpected(unsupported("File or stream is not seekable."));
    const std::string_view known = f.mirror;
    const std::uint64_t have = f.mirror_units;
    const std::uint64_t payload_units = units(f, payload);
    std::string next;
    // Appending is right only when the write starts exactly at the end of the mirror.
    // append_on_write must hold too, and file_write_applied sets it after a write has landed.
    if (f.position == have && f.append_on_write) {
      // Kept at once and taken back if the write fails: one copy of the
      // payload rather than one held until the write lands.
      f.mirror.append(payload);
      // Marks how many bytes at the mirror's tail belong to a write that has not landed yet.
      f.mirror_pending_bytes = payload.size();
      f.mirror_next_units = payload_units;
    } else {
      append = false;
      // Splices the payload into the known content. With "hello", position 1 and payload "XY",
      // `at` is 1, the tail is "ello", two units are skipped and the result is "hXYlo".
      const std::size_t at = offset(f, known, f.position);
      // A write past the end fills the gap with zero bytes: position 7 on five units of content
      // gives a pad of 2.
      std::string pad(f.position > have ? static_cast<std::size_t>(f.position - have) : 0, '\0');
      std::string_view tail = std::string_view(known).substr(at);
      // The overwritten part is measured in units, not bytes, so in text mode writing "e" over "é"
      // removes both bytes of the old character.
      const std::size_t skip = offset(f, tail, payload_units);
      next = std::string(known.substr(0, at)) + pad + payload + std::string(tail.substr(skip));
      f.mirror_next_units = units(f, next);
      f.rewrite_pending = true;
      // The host will report the length of the whole content, so the payload's own size is kept to
      // move the position by.
      f.rewrite_units = payload_units;
      payload = next;
    }
    // For an append `next` is still empty, as the mirror already holds the payload. For a rewrite
    // it waits here and replaces the mirror only when the write lands.
    f.mirror_next = std::move(next);
    // The content this object keeps counts against the memory limit.
    vm.heap.recharge(self);
  }
  CallOutcome out = CallResult::os_call_with_pending(f.binary ? OsCall::bytes_write(append, f.path, std::move(payload))
                                                              : OsCall::text_write(append, f.path, std::move(payload)),
                                                     PendingOsResult::WritePosition, self);
  vm.heap.inc_ref(self);
  return out;
}

}  // namespace

// An empty result means that `obj` is not a file or has no such attribute; a binary file has no
// "encoding".
std::optional<Value> file_getattr(VM& vm, const Value& obj, std::string_view name) {
  if (!obj.is_ref() || vm.heap.kind(obj.heap_id()) != HeapKind::File) return std::nullopt;
  const OpenFile& f = *heap_get<HeapKind::File>(vm.heap.get(obj.heap_id()));
  if (name == "closed") return Value::boolean(f.closed);
  if (name == "name") return make_str(vm.heap, f.path);
  if (name == "mode") {
    // The mode as the program wrote it: "r", "w", "a", with "b" in binary.
    std::string m(mode_of(f).text());
    return make_str(vm.heap, m);
  }
  if (name == "encoding" && !f.binary) return make_str(vm.heap, "utf-8");
  return std::nullopt;
}

// Settles a write the host has completed. After writing "XY" at position 1 of "hello", `count`
// arrives as 5: known_length becomes 5, `count` is replaced by 2 and the position ends at 3.
void file_write_applied(OpenFile& f, std::uint64_t count) {
  if (!f.mirror_invalid && !append_kind(f)) {
    if (f.rewrite_pending) {
      f.mirror.assign(f.mirror_next);
      // Assigning a new string, rather than only clearing, lets go of the second copy of the
      // content.
      f.mirror_next = std::string();
      f.mirror_units = f.mirror_next_units;
    } else {
      f.mirror_units += f.mirror_next_units;  // the bytes are already in mirror
    }
  }
  f.mirror_pending_bytes = 0;
  f.mirror_next.clear();
  f.mirror_next_units = 0;
  if (f.rewrite_pending) {
    // A rewrite answers with the whole content's length; the call moves
    // past its own data only.
    f.known_length = count;
    count = f.rewrite_units;
    f.rewrite_pending = false;
    f.rewrite_units = 0;
  }
  f.position += count;
  // An append past the old end lengthens the file, while a write inside it leaves the length
  // alone.
  if (f.position > f.known_length) f.known_length = f.position;
  f.append_on_write = true;
}

// Resumes the operation start_read set aside. pending_read must be set; it is copied out and reset
// before the operation runs. `content` is owned here and is either dropped or kept as the buffer.
Result<Value, ExecError> file_buffer_loaded(VM& vm, HeapId self, Value content) {
  OpenFile& f = *heap_get<HeapKind::File>(vm.heap.get(self));
  auto pending = *f.pending_read;
  f.pending_read.reset();
  // If a buffer is already in place, it stays and the new content is released, so the existing
  // metadata still describes the buffer.
  if (f.buffer) {
    vm.heap.drop_value(content);
  } else {
    // The file takes over the reference held by `content`, so there is no inc_ref; close gives it
    // back.
    f.buffer = content.heap_id();
    if (f.mirror_invalid && !append_kind(f) && writable(f)) {
      // r+: from now on this object knows the whole content (a file only
      // read never writes it back).
      f.mirror.assign(content_of(vm, f));
      f.mirror_units = units(f, f.mirror);
      f.mirror_invalid = false;
    }
  }
  // For a seek, undo_position carries the whence that start_read put there; the other operations
  // ignore this argument.
  return serve(vm, f, pending.first, pending.second, static_cast<std::int64_t>(f.undo_position));
}

CallOutcome call_file_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  OpenFile& f = *heap_get<HeapKind::File>(vm.heap.get(self));
  // Method names are compared as interned ids, so trying one costs an integer comparison rather
  // than a string comparison.
  auto is = [&](StaticStrings s) { return name == canonical_string_id(static_cast<std::uint16_t>(s)); };
  auto no = [&](std::string_view m) -> Result<void, ExecError> { return check_no_args(args, m); };
  // The reading and writing methods first: loops call them the most.
  if (is(StaticStrings::Readline)) {
    if (auto r = no("readline"); !r.ok()) return unexpected(std::move(r).error());
    return start_read(vm, self, f, kReadLine, 0, 0);
  }
  if (is(StaticStrings::Readlines)) {
    if (auto r = no("readlines"); !r.ok()) return unexpected(std::move(r).error());
    return start_read(vm, self, f, kReadLines, 0, 0);
  }
  if (is(StaticStrings::Read)) {
    if (args.pos_count() > 1 || args.has_kw()) {
      std::size_t n = args.pos_count();
      args.clear();
      return unexpected(too_many_args_error("read", 1, n));
    }
    std::int64_t size = -1;
    // An explicit None leaves the size at -1, the same as no argument, and so reads everything.
    if (args.pos_count() == 1 && !args.pos(0).is_none()) {
      auto n = to_index(vm, args.pos(0));
      args.clear();
      if (!n.ok()) return unexpected(std::move(n).error());
      size = *n;
    }
    args.clear();
    // A zero-size read needs no content, so it never triggers a load, but it still reports a
    // closed or unreadable file.
    if (size == 0) {
      if (f.closed) return unexpected(closed_error());
      if (!readable(f)) return unexpected(unsupported("not readable"));
      return CallResult::of(piece(vm, f, ""));
    }
    return start_read(vm, self, f, size < 0 ? kReadAll : kReadSize, size, 0);
  }
  if (is(StaticStrings::Write)) {
    if (args.pos_count() != 1 || args.has_kw()) {
      std::size_t n = args.pos_count();
      args.clear();
      return unexpected(exact_arg_count_error("write", 1, n));
    }
    // Takes the value out of `args`, so it survives the clear and is dropped here once write has
    // made its copy.
    Value data = args.take_pos(0);
    args.clear();
    auto r = write(vm, self, f, data);
    vm.heap.drop_value(data);
    return r;
  }
  if (is(StaticStrings::Close)) {
    if (auto r = no("close"); !r.ok()) return unexpected(std::move(r).error());
    f.closed = true;
    // The metadata describes the buffer, so both go together. Resetting the buffer after dec_ref
    // means a second close does not release it twice.
    f.buffer_meta.reset();
    if (f.buffer) vm.heap.dec_ref(*f.buffer);
    f.buffer.reset();
    return CallResult::of(Value::none());
  }
  // Shared checks for methods without arguments. An empty result means the name did not match and
  // the next one is tried; otherwise it holds an error or None, which the callers below replace
  // with their own answer.
  auto simple = [&](StaticStrings s, std::string_view m) -> std::optional<CallOutcome> {
    if (!is(s)) return std::nullopt;
    if (auto r = no(m); !r.ok()) return CallOutcome(unexpected(std::move(r).error()));
    if (f.closed) return CallOutcome(unexpected(closed_error()));
    return CallOutcome(CallResult::of(Value::none()));
  };
  if (auto r = simple(StaticStrings::Flush, "flush")) return std::move(*r);
  if (auto r = simple(StaticStrings::Readable, "readable")) return r->ok() ? CallOutcome(CallResult::of(Value::boolean(readable(f)))) : std::move(*r);
  if (auto r = simple(StaticStrings::Writable, "writable")) return r->ok() ? CallOutcome(CallResult::of(Value::boolean(writable(f)))) : std::move(*r);
  if (auto r = simple(StaticStrings::Seekable, "seekable")) return r->ok() ? CallOutcome(CallResult::of(Value::boolean(true))) : std::move(*r);
  if (auto r = simple(StaticStrings::Tell, "tell")) {
    if (!r->ok()) return std::move(*r);
    if (f.position > INT64_MAX) return unexpected(overflow());
    return CallResult::of(Value::integer(static_cast<std::int64_t>(f.position)));
  }
  if (is(StaticStrings::Seek)) {
    if (args.pos_count() < 1 || args.pos_count() > 2 || args.has_kw()) {
      std::size_t n = args.pos_count();
      args.clear();
      if (n < 1) return unexpected(exc_error(ExcType::TypeError, fmt::format("seek expected at least 1 argument, got {}", n)));
      return unexpected(too_many_args_error("seek", 2, n));
    }
    // Both arguments are converted before `args` is cleared, as they are read in place. If both
    // are bad, the offset's error is the one reported.
    auto off = to_index(vm, args.pos(0));
    Result<std::int64_t, ExecError> wh = std::int64_t{0};
    if (args.pos_count() == 2) wh = to_index(vm, args.pos(1));
    args.clear();
    if (!off.ok()) return unexpected(std::move(off).error());
    if (!wh.ok()) return unexpected(std::move(wh).error());
    // A readable file seeks through start_read, which may load the content first so that its
    // length is known. A write-only file is answered directly from known_length.
    if (readable(f)) return start_read(vm, self, f, kSeek, *off, *wh);
    if (f.closed) return unexpected(closed_error());
    auto t = seek_target(*off, *wh, f.position, f.known_length);
    if (!t.ok()) return unexpected(std::move(t).error());
    f.position = *t;
    return CallResult::of(Value::integer(static_cast<std::int64_t>(*t)));
  }
  args.clear();
  return unexpected(exc_error(ExcType::AttributeError,
                              fmt::format("'{}' object has no attribute '{}'", type_name(f), vm.str(name))));
}

}  // namespace obrix
