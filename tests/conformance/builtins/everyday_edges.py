# Everyday builtins and str edge cases: split/strip/pad corners, sorted/min/max,
# any/all/sum, range, comprehensions, truthiness, str() forms and aliasing.
# obrix-wording: 0 -1 3 3 4 1 1 => 0 5 3 3 4 1 1
print("a b  c ".split(" ", 1), "  a b c  ".split(None, 1), "  a b c  ".rsplit(None, 1), "a,b,c".rsplit(",", 1), "abc".split("abc"))
print("1\n2\r3\r\n4".splitlines(), "a\r\n\r\nb".splitlines(keepends=True))
print(repr("a\tb\r\nc\td".expandtabs(3)), repr("\t".expandtabs(0)), repr("ab\tc".expandtabs(tabsize=1)))
print("x".center(4, "ab"[0]), "ab".center(6), "abc".center(6), "é".ljust(3, "€"), "-5".zfill(1), "0005".zfill(6), "-".zfill(3))
print("Hello".find(""), "Hello".find("", 10), "Hello".rfind("l"), "Hello".index("l", -2), "aaa".count(""), "aaa".count("aa"), "".count(""))
print("hello world foo".title(), "they're bill's".title(), "HELLO".istitle(), "hello_World".capitalize(), "ß".upper(), "İ".lower(), len("İ".lower()))
print("abc".strip(""), "  \t\n x \r\n".strip(), "xyxhixyx".lstrip("yx"), "a.b.c".rstrip(".c"), "www.example.com".strip("cmowz."))
print("one two three".split(maxsplit=1), "a-b-c-d".split("-", maxsplit=2), "a-b-c-d".rsplit("-", maxsplit=2), "".split("x"), "x".split("x"))
print(sorted("bcaBCA"), sorted(["a10", "a9", "a1"]), sorted([3, 1, 2], key=lambda v: -v), sorted([(1, "b"), (1, "a")], key=lambda t: t[0]))
print(sorted([0.5, -1, 3, True, False]), max("apple", "pear", key=len), min([], default="empty"), max([1, 5, 3], default=0), min((4, 2), (4, 1)))
print(any([]), all([]), any(x > 2 for x in [1, 3]), all([1, "a", [0]]), sum([], 0.0), sum([[1], [2]], []), sum(range(101)))
print(list(enumerate("ab", 1)), list(zip("abc", [1, 2])), list(zip()), list(reversed(range(5))), list(range(10, 0, -3)), range(0, 10, 2)[-1], len(range(5, 0)))
print(range(3), range(1, 5, 2), repr(range(0)), list(range(-3)), 5 in range(0, 10, 5), list(range(0, 10, 2)).index(4), range(3) == range(0, 3))
print([i * j for i in range(3) for j in range(3) if i != j], {k: len(k) for k in ["aa", "b"]}, {c for c in "hello"} == set("helo"))
print([[i] * i for i in range(3)], [x for x in [[1, 2], [3]] for x in x], [s.upper() for s in ["a"]])
print(1 if [] else 2, [] or "default", 0 and 1, None or 0 or "", "a" and "b", not "", not 0.0, bool("False"), 3 and 0 or 7)
print(type(None).__name__, type(print).__name__, type(len).__name__, type(lambda: 0).__name__, type(range(1)).__name__, type(...).__name__)
print(str(None), str(True), str([None, True]), str((1,)), str(()), str({}), str(set()), repr(""), str(b"x"), str(1.0), str(-0.0), str(1e-10))
x = [1, 2, 3]
y = x
y += [4]
z = x
z = z + [5]
print(x, y, z, x is y, x is z)
t = (1, [2])
t[1].append(3)
print(t, t.count(1), t.index([2, 3]), (1, 2) + (3,), (1,) * 3, tuple("ab"), (1, 2) < (1, 2, 3), () == ())
a, b = b"x", "y"
a, b = b, a
print(a, b)
