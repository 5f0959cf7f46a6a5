// str() and bytes(): text forms, decoding and encoding, the argument
// checks in their order, and the memory pre-check of bytes(n).
#include "obrix/tests/constructors_fixture.hpp"

namespace obrix::testing {
namespace {

// Builds arguments on the fixture's heap, passes them to the str or bytes constructor and compares
// the resulting text or bytes, or the whole error line including its type name. An argument is
// handed over to the call, so a test that still needs it afterwards passes a clone and drops its
// own reference later. Messages are compared in full because, when a call breaks several rules at
// once, the message is what shows which check ran first. The last tests lower the heap's limits or
// ask for a huge size, and look at the error object and the byte counter instead.
TEST_F(CtorTest, StrForms) {
  EXPECT_EQ(text_of(ok(call(TypeKind::Str))), "");
  EXPECT_EQ(text_of(ok(call(TypeKind::Str, {Value::integer(5)}))), "5");
  Value s = str("abc");
  // The clone gives the call its own reference, so s stays valid for the id comparison and is
  // dropped separately from same.
  Value same = ok(call(TypeKind::Str, {heap.clone_value(s)}));
  EXPECT_EQ(same.heap_id(), s.heap_id());  // a str comes back unchanged
  Value b = ok(call(TypeKind::Str, {bytes("ab")}));
  EXPECT_EQ(text_of(b), "b'ab'");  // no decoding without an encoding
  Value kw = ok(call(TypeKind::Str, {}, {{"object", Value::integer(7)}}));
  EXPECT_EQ(text_of(kw), "7");
  drop({s, same, b, kw});
}

TEST_F(CtorTest, StrDecodes) {
  Value a = ok(call(TypeKind::Str, {bytes("a"), str("utf-8")}));
  EXPECT_EQ(text_of(a), "a");
  Value cafe = ok(call(TypeKind::Str, {bytes("caf\xc3\xa9"), str("UTF8")}));
  EXPECT_EQ(text_of(cafe), "caf\xc3\xa9");
  // An errors argument alone is enough to select decoding: the result is abc, not the b'abc' form
  // that a lone bytes argument gives.
  Value strict = ok(call(TypeKind::Str, {bytes("abc")}, {{"errors", str("strict")}}));
  EXPECT_EQ(text_of(strict), "abc");
  // The literal is split after \xff because b is a hex digit and would otherwise be read as part
  // of the escape. The one bad byte becomes U+FFFD, which is ef bf bd in UTF-8.
  Value replaced = ok(call(TypeKind::Str, {bytes("a\xff" "b"), str("utf-8"), str("replace")}));
  EXPECT_EQ(text_of(replaced), "a\xef\xbf\xbd" "b");
  // The codec layer's names, handlers and codecs, as bytes.decode has them.
  Value ansi = ok(call(TypeKind::Str, {bytes("ab"), str("ANSI_X3.4-1968")}));
  EXPECT_EQ(text_of(ansi), "ab");
  Value escaped = ok(call(TypeKind::Str, {bytes("a\xff"), str("utf-8"), str("backslashreplace")}));
  EXPECT_EQ(text_of(escaped), "a\\xff");
  // The length 4 is passed because the data ends in a zero byte, which a plain C string would
  // lose. ff fe marks little-endian order and is not part of the text; e9 00 is then U+00E9, or c3
  // a9 in UTF-8.
  Value wide = ok(call(TypeKind::Str, {bytes(std::string("\xff\xfe\xe9\x00", 4)), str("utf-16")}));
  EXPECT_EQ(text_of(wide), "\xc3\xa9");
  // Naming an encoding without an object gives the empty string, while bytes() refuses the same
  // call.
  EXPECT_EQ(text_of(ok(call(TypeKind::Str, {}, {{"encoding", str("utf-8")}}))), "");
  drop({a, cafe, strict, replaced, ansi, escaped, wide});
  EXPECT_EQ(fails(TypeKind::Str, {bytes("\xe9"), str("latin-1")}), "LookupError: unknown encoding: latin-1");
  EXPECT_EQ(fails(TypeKind::Str, {bytes("\xff"), str("utf-8")}),
            "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte");
  // c3 opens a two-byte sequence that the input cuts off. The reported position 2 is that of the
  // lead byte, not the end of the data at 3.
  EXPECT_EQ(fails(TypeKind::Str, {bytes("ab\xc3"), str("utf-8")}),
            "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xc3 in position 2: unexpected end of data");
  EXPECT_EQ(fails(TypeKind::Str, {bytes("\x80"), str("ascii")}),
            "UnicodeDecodeError: 'ascii' codec can't decode byte 0x80 in position 0: ordinal not in range(128)");
  EXPECT_EQ(fails(TypeKind::Str, {bytes("x")}, {{"encoding", str("nope")}}), "LookupError: unknown encoding: nope");
  EXPECT_EQ(fails(TypeKind::Str, {bytes("\xe9"), str("latin-1")}), "LookupError: unknown encoding: latin-1");
}

TEST_F(CtorTest, StrRefusalsInOrder) {
  EXPECT_EQ(fails(TypeKind::Str, {str("abc"), str("utf-8")}), "TypeError: decoding str is not supported");
  EXPECT_EQ(fails(TypeKind::Str, {Value::integer(5), str("utf-8")}),
            "TypeError: decoding to str: need a bytes-like object, int found");
  EXPECT_EQ(fails(TypeKind::Str, {bytes("a"), Value::integer(1)}),
            "TypeError: str() argument 'encoding' must be str, not int");
  // An explicit None is not the same as leaving the encoding out. This message also writes None,
  // where the conversion error of bytes() writes NoneType.
  EXPECT_EQ(fails(TypeKind::Str, {bytes("x"), Value::none()}),
            "TypeError: str() argument 'encoding' must be str, not None");
  // The encoding is checked before the errors, both before the object.
  EXPECT_EQ(fails(TypeKind::Str, {str("s"), str("utf-8"), Value::integer(2)}),
            "TypeError: str() argument 'errors' must be str, not int");
  // The second argument is an int and would fail the encoding check, so this message shows that
  // the argument count is checked first.
  EXPECT_EQ(fails(TypeKind::Str, {Value::integer(1), Value::integer(2), Value::integer(3), Value::integer(4)}),
            "TypeError: str expected at most 3 arguments, got 4");
  EXPECT_EQ(fails(TypeKind::Str, {}, {{"obj", Value::integer(1)}}),
            "TypeError: str() got an unexpected keyword argument 'obj'");
  EXPECT_EQ(fails(TypeKind::Str, {Value::integer(1)}, {{"object", Value::integer(1)}}),
            "TypeError: argument for str() given by name ('object') and position (1)");
}

TEST_F(CtorTest, BytesForms) {
  // The string is copied out before the value is dropped, since the payload belongs to the heap
  // object and may go with it.
  auto data = [&](Result<Value, ExecError> r) {
    Value v = ok(std::move(r));
    std::string d = payload<HeapKind::Bytes>(v).bytes;
    heap.drop_value(v);
    return d;
  };
  EXPECT_EQ(data(call(TypeKind::Bytes)), "");
  EXPECT_EQ(data(call(TypeKind::Bytes, {Value::integer(3)})), std::string(3, '\0'));
  EXPECT_EQ(data(call(TypeKind::Bytes, {Value::integer(0)})), "");
  EXPECT_EQ(data(call(TypeKind::Bytes, {bytes("ab")})), "ab");
  EXPECT_EQ(data(call(TypeKind::Bytes, {str("ab"), str("ascii")})), "ab");
  EXPECT_EQ(data(call(TypeKind::Bytes, {str("\xc3\xa9")}, {{"encoding", str("utf-8")}})), "\xc3\xa9");
  // The big-endian form writes no byte order mark: U+00E9 becomes 00 00 00 e9. The expected string
  // needs its length, as it starts with zero bytes.
  EXPECT_EQ(data(call(TypeKind::Bytes, {str("\xc3\xa9"), str("utf-32-be")})), std::string("\0\0\0\xe9", 4));
  // Without a stated byte order the output starts with the mark ff fe, and then a is stored low
  // byte first as 61 00.
  EXPECT_EQ(data(call(TypeKind::Bytes, {str("a"), str("utf-16")})), std::string("\xff\xfe" "a\0", 4));
  // Replacement works per character, not per byte: the two-byte and the three-byte character each
  // give one question mark.
  EXPECT_EQ(data(call(TypeKind::Bytes, {str("a\xc3\xa9\xe2\x82\xac"), str("ascii"), str("replace")})), "a??");
  EXPECT_EQ(data(call(TypeKind::Bytes, {str("ab")}, {{"encoding", str("ascii")}, {"errors", str("strict")}})), "ab");
  // bytes of bytes is a new object.
  Value b = bytes("xy");
  Value copy = ok(call(TypeKind::Bytes, {heap.clone_value(b)}));
  EXPECT_NE(copy.heap_id(), b.heap_id());
  drop({b, copy});
}

TEST_F(CtorTest, BytesRefusals) {
  EXPECT_EQ(fails(TypeKind::Bytes, {Value::integer(-1)}), "ValueError: negative count");
  EXPECT_EQ(fails(TypeKind::Bytes, {str("a")}), "TypeError: string argument without an encoding");
  EXPECT_EQ(fails(TypeKind::Bytes, {Value::integer(5), str("utf-8")}), "TypeError: encoding without a string argument");
  EXPECT_EQ(fails(TypeKind::Bytes, {}, {{"encoding", str("utf-8")}}), "TypeError: encoding without a string argument");
  EXPECT_EQ(fails(TypeKind::Bytes, {}, {{"errors", str("strict")}}), "TypeError: errors without a string argument");
  EXPECT_EQ(fails(TypeKind::Bytes, {str("a"), Value::integer(1)}),
            "TypeError: bytes() argument 'encoding' must be str, not int");
  // None is refused for errors as well, although ascii could encode this text without ever using
  // an error handler.
  EXPECT_EQ(fails(TypeKind::Bytes, {str("a"), str("ascii"), Value::none()}),
            "TypeError: bytes() argument 'errors' must be str, not None");
  EXPECT_EQ(fails(TypeKind::Bytes, {str("a"), str("nope")}), "LookupError: unknown encoding: nope");
  // Positions count characters, not UTF-8 bytes. The text has four characters in six bytes, and
  // the two neighbouring failures at 1 and 2 are reported as one range.
  EXPECT_EQ(fails(TypeKind::Bytes, {str("a\xc3\xa9\xc3\xa9" "b"), str("ascii")}),
            "UnicodeEncodeError: 'ascii' codec can't encode characters in position 1-2: ordinal not in range(128)");
  EXPECT_EQ(fails(TypeKind::Bytes, {str("\xe2\x82\xac"), str("latin-1")}), "LookupError: unknown encoding: latin-1");
  EXPECT_EQ(fails(TypeKind::Bytes, {Value::floating(1.5)}), "TypeError: cannot convert 'float' object to bytes");
  EXPECT_EQ(fails(TypeKind::Bytes, {Value::none()}), "TypeError: cannot convert 'NoneType' object to bytes");
  // Only ints and bytes make bytes: no bool, big int or iterable of ints.
  EXPECT_EQ(fails(TypeKind::Bytes, {Value::boolean(true)}), "TypeError: cannot convert 'bool' object to bytes");
  // This is 2 to the power 70, too large for 64 bits. The message still says int, because small
  // and big integers share that type name.
  EXPECT_EQ(fails(TypeKind::Bytes, {big("1180591620717411303424")}), "TypeError: cannot convert 'int' object to bytes");
  EXPECT_EQ(fails(TypeKind::Bytes, {list({Value::integer(1), Value::integer(2)})}),
            "TypeError: cannot convert 'list' object to bytes");
  EXPECT_EQ(fails(TypeKind::Bytes, {Value::integer(1), Value::integer(2), Value::integer(3), Value::integer(4)}),
            "TypeError: bytes() takes at most 3 arguments (4 given)");
}

class BytesLimitTest : public CtorTest {
 protected:
  // The first limit, 100000, is the byte limit that the refusal message below quotes.
  BytesLimitTest() : CtorTest(HeapLimits{100000, std::nullopt, 1000, std::nullopt}) {}
};

TEST_F(BytesLimitTest, SizeCheckedBeforeAllocating) {
  const std::uint64_t used = heap.used_bytes();
  auto r = call(TypeKind::Bytes, {Value::integer(200000)});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_uncatchable());
  EXPECT_EQ(*r.error().raise().exc.arg, "memory limit exceeded: 200000 bytes > 100000 bytes");
  // An unchanged counter shows that the refused request left nothing charged to the heap. The
  // 90000-byte call that follows then still fits.
  EXPECT_EQ(heap.used_bytes(), used);
  Value fits = ok(call(TypeKind::Bytes, {Value::integer(90000)}));
  EXPECT_EQ(payload<HeapKind::Bytes>(fits).bytes.size(), 90000u);
  heap.drop_value(fits);
}

TEST_F(CtorTest, HugeBytesRefusedWithoutLimit) {
  // With no small limit set, a count of 2^63 - 1 must still come back as an error result, not as a
  // C++ allocation exception.
  auto r = call(TypeKind::Bytes, {Value::integer(INT64_MAX)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().exc_type(), ExcType::MemoryError);
  EXPECT_TRUE(r.error().is_uncatchable());
}

}  // namespace
}  // namespace obrix::testing
