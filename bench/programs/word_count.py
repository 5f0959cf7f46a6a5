# A text pipeline: lines split into words, lower-cased, stripped of
# punctuation, counted with Counter and a plain dict, then the most common
# words, bigrams and per-length statistics.
from collections import Counter

WORDS = ("The quick brown fox jumps over the lazy dog while a Curious cat watches "
         "from the old wooden fence; meanwhile, the River flows, quietly, past Mills "
         "and farms. Data moves through pipes: parsers, lexers, and Counters count words!").split()

lines = []
for i in range(15000):
    k = (i * 7) % len(WORDS)
    words = [WORDS[(k + j * 3) % len(WORDS)] for j in range(8 + i % 5)]
    lines.append(" ".join(words))

counts = Counter()
by_len = {}
bigrams = Counter()
for line in lines:
    prev = None
    for raw in line.split():
        w = raw.strip(".,;:!?").lower()
        counts[w] += 1
        n = len(w)
        by_len[n] = by_len.get(n, 0) + 1
        if prev is not None:
            bigrams[(prev, w)] += 1
        prev = w

caps = Counter(w for line in lines for w in line.split() if w[0].isupper())
print(counts.most_common(5))
print(sorted(by_len.items()))
print(bigrams.most_common(3))
print(sorted(caps.items())[:4], sum(counts.values()))
