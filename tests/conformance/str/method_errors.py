# Error texts of the str and bytes methods: argument counts, keywords,
# types of arguments, empty separators and failed searches.
# Obrix names the search methods by their qualified names and words the
# bytes-like refusals its own way:
# obrix-wording: find none TypeError find expected => find none TypeError str.find expected
# obrix-wording: count four TypeError count expected => count four TypeError str.count expected
# obrix-wording: argument should be integer or bytes-like object, not 'str' => a bytes-like object is required, not 'str'
# obrix-wording: strip int TypeError a bytes-like object is required, not 'int' => strip int TypeError a bytes-like object is required


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e).partition("(")[0], e)


show("index", lambda: "abc".index("z"))
show("rindex", lambda: "abc".rindex("z", 1))
show("bytes index", lambda: b"abc".index(b"z"))
show("partition empty", lambda: "abc".partition(""))
show("rpartition empty", lambda: b"abc".rpartition(b""))
show("split empty", lambda: "abc".split(""))
show("rsplit empty", lambda: b"abc".rsplit(b""))
show("lower arg", lambda: "abc".lower(1))
show("isdigit args", lambda: "abc".isdigit(1, 2))
show("bytes upper arg", lambda: b"abc".upper(1))
show("zfill two", lambda: "abc".zfill(1, 2))
show("find none", lambda: "abc".find())
show("count four", lambda: "abc".count("a", 1, 2, 3))
show("startswith int", lambda: "abc".startswith(1))
show("startswith tuple", lambda: "abc".startswith(("x", 2)))
show("bytes startswith str", lambda: b"abc".startswith("a"))
show("join int", lambda: ",".join(5))
show("join item", lambda: ",".join(["a", 2]))
show("bytes join item", lambda: b",".join([b"a", "b"]))
show("fill long", lambda: "abc".center(9, "xy"))
show("split kw", lambda: "a b".split(x=1))
show("split twice", lambda: "a b".split(" ", sep=" "))
show("splitlines many", lambda: "a".splitlines(True, False))
show("encode many", lambda: "a".encode("utf-8", "strict", 3))
show("encode none", lambda: "a".encode(None))
show("decode none", lambda: b"a".decode("utf-8", None))
show("replace few", lambda: "abc".replace("a"))
show("fromhex odd char", lambda: bytes.fromhex("0g"))
show("fromhex type", lambda: bytes.fromhex(5))
show("bytes find str", lambda: b"abc".find("a"))
show("bytes strip int", lambda: b"abc".strip(1))
show("unknown", lambda: "abc".frobnicate())
show("bytes unknown", lambda: b"abc".frobnicate())
