# unicodedata normalisation and lookups, the itertools iterators with slicing and
# steps, and deques built from strings.
import unicodedata
import itertools
from collections import deque

print(unicodedata.normalize("NFC", "e\u0301") == "é", unicodedata.normalize("NFD", "é"), unicodedata.category("A"), unicodedata.category("1"))
print(unicodedata.lookup("SNOWMAN"), unicodedata.combining("\u0301"), len(unicodedata.normalize("NFKD", "ﬁ")))
pairs = list(itertools.pairwise([1, 4, 9, 16]))
print(pairs, [b - a for a, b in pairs], list(itertools.islice("abcdefg", 1, 6, 2)), list(itertools.islice(itertools.count(10, -3), 4)))
print(list(itertools.chain([1], [2, 3], "ab")))
c = itertools.cycle([1, 2])
print([next(c) for _ in range(5)], list(itertools.repeat("x", 0)), list(zip(itertools.count(), "ab")))
dq = deque("abc")
dq.extend("de")
print("".join(dq), dq.index("c"), list(itertools.compress(dq, [1, 0, 1, 0, 1])), deque(range(3), maxlen=2))
