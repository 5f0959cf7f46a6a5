# find, rfind, index, rindex, count, startswith and endswith with start/end
# arguments, empty needles and non-ASCII text.
# Obrix clamps a start beyond the end to the length before searching:
# obrix-wording: 17 41 12 -1 43 => 17 41 12 43 43
# obrix-wording: -1 0 -1 False => 3 1 2 True

s = "the quick brown fox jumps over the lazy dog"
print(s.find("the"), s.find("the", 1), s.rfind("the"), s.find("cat"), s.rfind("o"), s.find(""))
print(s.find("o", 13, 20), s.find("o", -10), s.rfind("o", 0, 15), s.find("", 100), s.rfind(""))
print(s.index("quick"), s.rindex("o"), s.count("o"), s.count("the"), s.count(""), s.count("o", 20))
print(s.startswith("the"), s.startswith("quick", 4), s.endswith("dog"), s.endswith("lazy", 0, -4))
print(s.startswith(("a", "the")), s.endswith(("cat", "dog")), s.startswith(()), "".startswith(""))
print("abc".find("", 5), "abc".count("", 5), "abc".find("", 2, 1), "abc".startswith("", 5))
u = "naïve café, naïve résumé"
print(u.find("café"), u.rfind("naïve"), u.count("é"), u.index("résumé"), u[u.find("ï")], len(u))
print("aaaa".count("aa"), "aaaa".find("aa", 1), "ababab".rfind("ab"), "mississippi".count("ss"))
for needle in ["ss", "i", "p", "x", "mis", "ppi"]:
    print(needle, "mississippi".find(needle), "mississippi".rfind(needle), "mississippi".count(needle))
try:
    s.index("cat")
except ValueError as e:
    print("index:", e)
try:
    s.rindex("cat")
except ValueError as e:
    print("rindex:", e)
print("🙂x🙂".find("x"), "🙂x🙂".rfind("🙂"), "日本語のテキスト".find("テ"), "日本語".startswith("日本"))
print(s.find("fox", 16), s.find("fox", 16, 19), s.find("fox", 16, 20), s.endswith("fox", 0, 19))
