# str split/partition/strip/justify/case/search/replace methods on common inputs.
# obrix-wording: sstrasse hello => ßtrasse hello
t = "  Hello, World! Hello again.  "
print(t.split(), t.split(","), t.split("l", 2), t.rsplit("l", 2), t.rsplit(None, 1))
print("a,b,,c".split(","), "a b  c".split(" "), "".split(), "".split(","), " x ".split())
print("k=v=w".partition("="), "k=v=w".rpartition("="), "abc".partition("z"), "abc".rpartition("z"))
print(repr(t.strip()), repr(t.lstrip()), repr(t.rstrip()), "xxhixx".strip("x"), "abcba".strip("ab"))
print("ab".ljust(5, "-"), "ab".rjust(5), "ab".center(8, "*"), "ab".center(6, "*"), "abc".center(2))
print("42".zfill(5), "-42".zfill(6), "+7".zfill(4), "abc".zfill(2), "".zfill(3))
print(repr("a\tbc\td".expandtabs()), repr("a\tb".expandtabs(4)), repr("12345\t6".expandtabs(4)))
print("a\nb\r\nc\rd".splitlines(), "a\nb\n".splitlines(True), "".splitlines(), "x\n\n".splitlines())
print("ßTRASSE".casefold(), "HeLLo".casefold(), "ǅ".lower())
print("Hello World".swapcase(), "hello world".title(), "hello WORLD".capitalize())
print("abc".startswith(("x", "a")), "abc".endswith("bc", 1), "abcabc".count("bc"), "abcabc".find("c", 3))
print("a-b-c".replace("-", "+", 1), "aaa".replace("a", "bb"), "abc".replace("", "-"))
print(",".join(["a", "b"]), "".join([]), "x".join("abc"))
print("abc123".isalnum(), "123".isdigit(), "  ".isspace(), "Title Case".istitle(), "abc".isidentifier())
print("hello"[::-1], "hello"[1:4], "hello"[-3:], "hello"[::2], "hello"[10:], "hello"[-100:2])
print("prefix_body".removeprefix("prefix_"), "file.txt".removesuffix(".txt"), "abc".removeprefix("z"))
