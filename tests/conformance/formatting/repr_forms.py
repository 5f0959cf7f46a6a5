# repr and str of builtin values: quoting rules for strings, escapes,
# nested containers, empty containers, single-element tuples, floats in
# containers, bytes, ranges, and dict views.

strings = ["plain", "it's", 'say "hi"', "both ' \"", "back\\slash", "\n\t\r", "\x00\x1f\x7f",
           "\x80\x9f\xa0", "é ü ß", "\u200b\u2028\u2029", "\ufeff", "\U0001F600", "\U000e0001", "\ud7ff"]
for s in strings:
    print(repr(s), str(s) == s, len(repr(s)))
print(repr([]), repr(()), repr({}), repr(set()), repr(frozenset()), repr([()]), repr(((),)))
print(repr((1,)), repr((1, 2)), repr([1.0, -0.0, 1e100, float("inf")]), repr({"a": [1, (2,)], 3: None}))
print(repr([True, None, False]), repr({1: {2: {}}}), repr([[[]]]), repr(("a", ["b"], {"c"})))
print(repr(b""), repr(b"\x00\xff"), repr(b"\t\n\r"), repr(b"'"), repr(b"\"'"), repr(b"\\"))
print(repr(range(0)), repr(range(2, 9)), repr(range(1, 10, 3)), repr(range(-1, -10, -2)))
print(repr({"k": 1}.keys()), repr({"k": 1}.values()), repr({"k": 1}.items()), repr({}.items()))
print(str([1, "a"]), str({"b": "c"}), str(("d",)), str([None, "None"]), str(["it's"]))
print(repr(-1), repr(2 ** 100), repr(-(2 ** 100)), repr(0.1), repr(1e-10), repr(123.0), repr(1e21))
print(repr(slice(1, 2)), repr(slice(None, 5, -1)), repr(Ellipsis), repr(...), repr(NotImplemented))
